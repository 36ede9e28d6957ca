// What the views see of the model: the list models, the QML forms of the
// published values and the pictures behind the image URLs.
#include "vesk_model.h"

#include <QUrl>

namespace {

// An empty optional becomes an invalid QVariant, which QML sees as undefined, so a view can tell
// "not set" from an empty text or a zero.
QVariant opt(const std::optional<QString>& v) { return v ? QVariant(*v) : QVariant(); }
QVariant opt(const std::optional<double>& v) { return v ? QVariant(*v) : QVariant(); }

QVariantList rgbList(const LutLab::Rgb& c) { return {c[0], c[1], c[2]}; }

// The one text form of an id for the views: it serves as element row key, as overlay id and in
// image URLs. QUuid parses it back without the braces, which image() and editOverlays rely on.
QString uuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces); }

// A flat summary for the views. The components are given only as a count, and absent ones count as
// 0.
QVariantMap recipeMap(const Recipe& r) {
  return {{QStringLiteral("id"), r.id}, {QStringLiteral("name"), r.name}, {QStringLiteral("sub"), r.sub},
          {QStringLiteral("ref"), opt(r.ref)}, {QStringLiteral("lut"), opt(r.lut)},
          {QStringLiteral("componentCount"), r.components ? int(r.components->size()) : 0}};
}

// Absent and empty recipes both give an empty list, so a view can loop over it without a check.
QVariantList recipeList(const std::optional<std::vector<Recipe>>& recipes) {
  QVariantList out;
  if (recipes)
    for (const Recipe& r : *recipes) out.push_back(recipeMap(r));
  return out;
}

// Builds the whole tree below a group as nested maps. The depth starts at 0, and a group at
// kMaxRecipeGroupDepth is still listed but with no children, which bounds the recursion.
QVariantMap groupMap(const RecipeGroup& g, int depth = 0) {
  QVariantList children;
  if (g.children && depth < kMaxRecipeGroupDepth)
    for (const RecipeGroup& c : *g.children) children.push_back(groupMap(c, depth + 1));
  return {{QStringLiteral("id"), g.id},
          {QStringLiteral("name"), g.name},
          {QStringLiteral("sub"), opt(g.sub)},
          {QStringLiteral("recipes"), recipeList(g.recipes)},
          {QStringLiteral("children"), children},
          {QStringLiteral("recipeCount"), int(g.allRecipes().size())}};
}

// The id has to go along, because editOverlays uses it to find the overlay an edit belongs to.
QVariantMap overlayMap(const OverlayParam& o) {
  return {{QStringLiteral("id"), uuidText(o.id)}, {QStringLiteral("filter"), o.filter},
          {QStringLiteral("amount"), o.amount},   {QStringLiteral("blend"), o.blend},
          {QStringLiteral("opacity"), o.opacity}, {QStringLiteral("label"), o.label},
          {QStringLiteral("mask"), o.mask},       {QStringLiteral("tol"), o.tol}};
}

// Keeps the order of the vector, so row i in a view is overlay i in the model.
QVariantList overlayList(const std::vector<OverlayParam>& list) {
  QVariantList out;
  for (const OverlayParam& o : list) out.push_back(overlayMap(o));
  return out;
}

// Edits of overlays from the views: each map names an existing overlay by
// id and changes the members it carries.
bool editOverlays(const QVariant& value, std::vector<OverlayParam>& list) {
  // Changes the list in place and may stop halfway, so the caller must pass a copy and drop it on
  // false, as fromQml for RecipeParams does. Overlays are only edited here, never added, removed
  // or reordered.
  if (!value.canConvert<QVariantList>()) return false;
  for (const QVariant& entry : value.toList()) {
    const QVariantMap m = entry.toMap();
    const QUuid id(m.value(QStringLiteral("id")).toString());
    // A missing or malformed id parses as a null QUuid and rejects the whole edit. A well-formed
    // id that matches no overlay is passed over without an error.
    if (id.isNull()) return false;
    for (OverlayParam& o : list) {
      if (o.id != id) continue;
      for (auto it = m.begin(); it != m.end(); ++it) {
        bool ok = true;
        const QString& k = it.key();
        // A map such as {id, opacity: 0.5} changes only the opacity. Numbers must convert or the
        // edit fails, and members with other names, the id among them, are skipped.
        if (k == QLatin1String("amount")) o.amount = it.value().toDouble(&ok);
        else if (k == QLatin1String("opacity")) o.opacity = it.value().toDouble(&ok);
        else if (k == QLatin1String("tol")) o.tol = it.value().toDouble(&ok);
        else if (k == QLatin1String("filter")) o.filter = it.value().toString();
        else if (k == QLatin1String("blend")) o.blend = it.value().toString();
        else if (k == QLatin1String("label")) o.label = it.value().toString();
        else if (k == QLatin1String("mask")) o.mask = it.value().toString();
        if (!ok) return false;
      }
    }
  }
  return true;
}

// The cast is unchecked: T must be the record type the model was created with in setUpListModels,
// or the behaviour is undefined.
template <class T>
RecordListModel<T>* typed(QAbstractListModel* model) {
  return static_cast<RecordListModel<T>*>(model);
}

// Lets the role tables below name only the record type; each entry pairs a role name with a
// function that reads the value from a record.
template <class T>
using Roles = std::vector<typename RecordListModel<T>::Role>;

}  // namespace

// ---- list models ------------------------------------------------------------------------

void VeskModel::setUpListModels() {
  // In each model the first function gives the text key of a row and the table gives its roles.
  // The record type chosen here must match the one used for the same Prop in stored(). The "group"
  // role carries the whole nested tree, so a delegate needs no further model for the children.
  listModels_[Prop::recipes] = new RecordListModel<RecipeGroup>(
      [](const RecipeGroup& g) { return g.id; },
      Roles<RecipeGroup>{{"id", [](const RecipeGroup& g) { return QVariant(g.id); }},
                         {"name", [](const RecipeGroup& g) { return QVariant(g.name); }},
                         {"sub", [](const RecipeGroup& g) { return opt(g.sub); }},
                         {"group", [](const RecipeGroup& g) { return QVariant(groupMap(g)); }}},
      this);
  // The note is optional and is undefined in QML when a passport has none.
  listModels_[Prop::builtinPassports] = new RecordListModel<BuiltinPassport>(
      [](const BuiltinPassport& p) { return p.id; },
      Roles<BuiltinPassport>{{"id", [](const BuiltinPassport& p) { return QVariant(p.id); }},
                             {"name", [](const BuiltinPassport& p) { return QVariant(p.name); }},
                             {"note", [](const BuiltinPassport& p) { return opt(p.note); }},
                             {"file", [](const BuiltinPassport& p) { return QVariant(p.file); }}},
      this);
  // Blend, opacity and scale are optional too: undefined tells the view that the category sets no
  // value, which is not the same as 0.
  listModels_[Prop::materialCategories] = new RecordListModel<MaterialCategory>(
      [](const MaterialCategory& c) { return c.id; },
      Roles<MaterialCategory>{{"id", [](const MaterialCategory& c) { return QVariant(c.id); }},
                              {"name", [](const MaterialCategory& c) { return QVariant(c.name); }},
                              {"kind", [](const MaterialCategory& c) { return QVariant(c.kind); }},
                              {"blend", [](const MaterialCategory& c) { return opt(c.blend); }},
                              {"opacity", [](const MaterialCategory& c) { return opt(c.opacity); }},
                              {"scale", [](const MaterialCategory& c) { return opt(c.scale); }}},
      this);
  // The record keeps a local path, which is turned into a file URL here, since a plain path is not
  // a URL that QML can load reliably.
  listModels_[Prop::userMaterials] = new RecordListModel<UserMaterial>(
      [](const UserMaterial& m) { return m.id; },
      Roles<UserMaterial>{{"id", [](const UserMaterial& m) { return QVariant(m.id); }},
                          {"url", [](const UserMaterial& m) { return QVariant(QUrl::fromLocalFile(m.url)); }},
                          {"name", [](const UserMaterial& m) { return QVariant(m.name); }}},
      this);
  listModels_[Prop::materialItems] = new RecordListModel<MaterialItem>(
      [](const MaterialItem& i) { return i.id; },
      Roles<MaterialItem>{{"id", [](const MaterialItem& i) { return QVariant(i.id); }},
                          {"name", [](const MaterialItem& i) { return QVariant(i.name); }},
                          {"category", [](const MaterialItem& i) { return QVariant(i.category); }},
                          {"kind", [](const MaterialItem& i) { return QVariant(i.kind); }},
                          {"file", [](const MaterialItem& i) { return QVariant(i.file); }}},
      this);
  // Row keys are text, so the number is written in decimal. The id role stays a number, while the
  // image URL uses the same decimal text that image() compares with.
  listModels_[Prop::variants] = new RecordListModel<VariantThumb>(
      [](const VariantThumb& v) { return QString::number(v.id); },
      Roles<VariantThumb>{{"id", [](const VariantThumb& v) { return QVariant(v.id); }},
                          {"image",
                           [](const VariantThumb& v) {
                             // The URL carries the image's cache key, so a new thumbnail under an
                             // old id gets a new URL and is loaded again.
                             return QVariant(imageUrl(QStringLiteral("variants/") + QString::number(v.id), v.image));
                           }}},
      this);
  // Keyed by UUID and not by position, so a layer keeps its key when the order changes.
  listModels_[Prop::elements] = new RecordListModel<ElementLayer>(
      [](const ElementLayer& e) { return uuidText(e.id); },
      Roles<ElementLayer>{
          {"id", [](const ElementLayer& e) { return QVariant(uuidText(e.id)); }},
          {"name", [](const ElementLayer& e) { return QVariant(e.name); }},
          {"visible", [](const ElementLayer& e) { return QVariant(e.visible); }},
          {"image",
           [](const ElementLayer& e) {
             // The key "elements/" plus the UUID is what image() takes apart to find the layer, so
             // the two have to change together.
             return QVariant(imageUrl(QStringLiteral("elements/") + uuidText(e.id), e.image));
           }},
          {"blend", [](const ElementLayer& e) { return QVariant(e.blend); }},
          {"opacity", [](const ElementLayer& e) { return QVariant(e.opacity); }},
          {"scale", [](const ElementLayer& e) { return QVariant(e.scale); }},
          {"x", [](const ElementLayer& e) { return QVariant(e.x); }},
          {"y", [](const ElementLayer& e) { return QVariant(e.y); }},
          {"rot", [](const ElementLayer& e) { return QVariant(e.rot); }},
          {"filter", [](const ElementLayer& e) { return QVariant(e.filter); }},
          {"amount", [](const ElementLayer& e) { return QVariant(e.amount); }},
          {"flipH", [](const ElementLayer& e) { return QVariant(e.flipH); }},
          {"flipV", [](const ElementLayer& e) { return QVariant(e.flipV); }},
          {"colorizeHex", [](const ElementLayer& e) { return QVariant(e.colorizeHex); }},
          {"colorize", [](const ElementLayer& e) { return QVariant(e.colorize); }},
          {"smooth", [](const ElementLayer& e) { return QVariant(e.smooth); }},
          {"shadowOn", [](const ElementLayer& e) { return QVariant(e.shadowOn); }},
          {"shadowDx", [](const ElementLayer& e) { return QVariant(e.shadowDx); }},
          {"shadowDy", [](const ElementLayer& e) { return QVariant(e.shadowDy); }},
          {"shadowBlur", [](const ElementLayer& e) { return QVariant(e.shadowBlur); }},
          {"shadowOpacity", [](const ElementLayer& e) { return QVariant(e.shadowOpacity); }},
          {"shadowHex", [](const ElementLayer& e) { return QVariant(e.shadowHex); }}},
      this);
  // The two colour differences go out as plain numbers; rounding them for display is left to the
  // view.
  listModels_[Prop::labCompare] = new RecordListModel<LutLab::LabCompareRow>(
      [](const LutLab::LabCompareRow& r) { return r.id; },
      Roles<LutLab::LabCompareRow>{
          {"id", [](const LutLab::LabCompareRow& r) { return QVariant(r.id); }},
          {"name", [](const LutLab::LabCompareRow& r) { return QVariant(r.name); }},
          {"group", [](const LutLab::LabCompareRow& r) { return QVariant(r.group); }},
          {"meanDE2000", [](const LutLab::LabCompareRow& r) { return QVariant(r.meanDE2000); }},
          {"maxDE2000", [](const LutLab::LabCompareRow& r) { return QVariant(r.maxDE2000); }}},
      this);
}

void VeskModel::stored(Prop prop) {
  // The converted cube text has to be dropped as soon as a new one is stored, or toQml for OptCube
  // would keep handing out the old text. This comes before the lookup, because labCubeText has no
  // list model and would return there.
  if (prop == Prop::labCubeText) labCubeTextQml_.reset();
  // A property without a list model ends here, and so does any property stored before
  // setUpListModels has run.
  const auto it = listModels_.find(prop);
  if (it == listModels_.end()) return;
  // Hands the current vector to the model that the views already hold. A new list needs its entry
  // here, in setUpListModels and in the VESK_LIST_TO_QML lines; without this one its rows would
  // never be updated.
  switch (prop) {
    case Prop::recipes: typed<RecipeGroup>(it->second)->publish(recipes_); break;
    case Prop::builtinPassports: typed<BuiltinPassport>(it->second)->publish(builtinPassports_); break;
    case Prop::materialCategories: typed<MaterialCategory>(it->second)->publish(materialCategories_); break;
    case Prop::userMaterials: typed<UserMaterial>(it->second)->publish(userMaterials_); break;
    case Prop::materialItems: typed<MaterialItem>(it->second)->publish(materialItems_); break;
    case Prop::variants: typed<VariantThumb>(it->second)->publish(variants_); break;
    case Prop::elements: typed<ElementLayer>(it->second)->publish(elements_); break;
    case Prop::labCompare: typed<LutLab::LabCompareRow>(it->second)->publish(labCompare_); break;
    default: break;
  }
}

// ---- images ------------------------------------------------------------------------------

QString VeskModel::imageUrl(const QString& key, const QImage& image) {
  // A null image gives an empty URL, so the view shows nothing instead of asking the provider for
  // a picture that is not there.
  if (image.isNull()) return {};
  const qsizetype slash = key.indexOf(QLatin1Char('/'));
  QString path = key;
  // Only the first slash separates kind and id. The rest is percent-encoded as one piece, so the
  // key "lookThumbs/a/b" becomes "lookThumbs/a%2Fb". A "?" inside an id is encoded as well, which
  // lets image() cut the query at the first one.
  if (slash >= 0) {
    path = key.left(slash + 1) +
           QString::fromLatin1(QUrl::toPercentEncoding(key.mid(slash + 1)));
  }
  // QML caches pictures by URL. The cache key of a QImage changes with its content, so a changed
  // picture gets a new URL and the stale one is not shown.
  return QStringLiteral("image://vesk/") + path + QStringLiteral("?r=") + QString::number(image.cacheKey());
}

// Looks the picture up first, so the URL carries the cache key of the current image and is empty
// when the key names none.
QString VeskModel::imageUrl(const QString& key) const { return imageUrl(key, image(key)); }

// The reverse of imageUrl: accepts a full URL or a bare key, with or without the query, and gives
// a null image for anything it does not know.
QImage VeskModel::image(const QString& key) const {
  QString k = key;
  // The query only serves to make URLs differ and says nothing about which picture is meant. It
  // must be cut before decoding, since a decoded id may itself contain a "?".
  const qsizetype query = k.indexOf(QLatin1Char('?'));
  if (query >= 0) k.truncate(query);
  if (k.startsWith(QLatin1String("image://vesk/"))) k = k.mid(13);
  const qsizetype slash = k.indexOf(QLatin1Char('/'));
  const QString kind = slash >= 0 ? k.left(slash) : k;
  // Decoded after the split, so an encoded slash in the id cannot be mistaken for the separator.
  const QString id = slash >= 0 ? QUrl::fromPercentEncoding(k.mid(slash + 1).toUtf8()) : QString();
  // Looks up with find, because an unknown id must give a null image and must not add an entry.
  const auto fromMap = [&](const ImageMap& map) {
    const auto it = map.find(id);
    return it == map.end() ? QImage() : it->second;
  };
  // Keys without a slash name single pictures. The names have to equal the property names, as
  // toQml for OptImage builds its key from propertyName.
  if (slash < 0) {
    if (kind == QLatin1String("preview")) return preview_.value_or(QImage());
    if (kind == QLatin1String("brushMaskImage")) return brushMaskImage_.value_or(QImage());
    if (kind == QLatin1String("recipeResult")) return recipeResult_ ? recipeResult_->image : QImage();
    return {};
  }
  if (kind == QLatin1String("lookThumbs")) return fromMap(lookThumbs_);
  if (kind == QLatin1String("signatureThumbs")) return fromMap(signatureThumbs_);
  if (kind == QLatin1String("materialThumbs")) return fromMap(materialThumbs_);
  if (kind == QLatin1String("userMaterials")) return userMaterialThumb(id);
  if (kind == QLatin1String("variants")) {
    // Compares as text, so an id such as "03" or "x" matches nothing and needs no parsing of its
    // own.
    for (const VariantThumb& v : variants_)
      if (QString::number(v.id) == id) return v.image;
    return {};
  }
  if (kind == QLatin1String("elements")) {
    // Text that is no UUID gives a null id, and the search then ends in the null image below
    // unless a layer itself has a null id.
    const QUuid uuid(id);
    for (const ElementLayer& e : elements_)
      if (e.id == uuid) return e.image;
  }
  return {};
}

// ---- to QML -----------------------------------------------------------------------------

void VeskModel::toQml(Prop p, const OptImage& value, QString& out) const {
  // Only a URL goes to QML; the pixels are fetched later through image(). An unset value and a
  // null image both give an empty string.
  out = value ? imageUrl(QString::fromLatin1(propertyName(p)), *value) : QString();
}
// Enums cross to QML as their raw text, and the fromQml overloads turn the same text back, so each
// pair must use matching tables.
void VeskModel::toQml(Prop, FrameMode value, QString& out) const { out = rawValue(value); }
void VeskModel::toQml(Prop, FrameColor value, QString& out) const { out = rawValue(value); }
void VeskModel::toQml(Prop, Ratio value, QString& out) const { out = rawValue(value); }
void VeskModel::toQml(Prop, TolvTheme value, QString& out) const { out = rawValue(value); }
void VeskModel::toQml(Prop, SignatureMode value, QString& out) const { out = SignatureModes::rawValue(value); }

// The value itself is ignored: QML gets the pointer to the lasting list model, whose rows stored()
// keeps up to date. The pointer stays the same when the data changes, so views keep their binding.
// Before setUpListModels has run it is null.
#define VESK_LIST_TO_QML(Type)                                                 \
  void VeskModel::toQml(Prop p, const Type&, ListModel& out) const {          \
    const auto it = listModels_.find(p);                                      \
    out = it == listModels_.end() ? nullptr : it->second;                     \
  }
// Each name is a distinct container type, and that type alone selects the overload; two lists of
// the same type would collide here.
VESK_LIST_TO_QML(RecipeGroups)
VESK_LIST_TO_QML(Passports)
VESK_LIST_TO_QML(MaterialCategories)
VESK_LIST_TO_QML(UserMaterials)
VESK_LIST_TO_QML(MaterialItems)
VESK_LIST_TO_QML(Variants)
VESK_LIST_TO_QML(Elements)
VESK_LIST_TO_QML(CompareRows)
#undef VESK_LIST_TO_QML

void VeskModel::toQml(Prop, const OptLookManifest& value, QVariant& out) const {
  // No manifest gives undefined, which a view can tell from a manifest with empty lists.
  if (!value) {
    out = QVariant();
    return;
  }
  QVariantList brands, luts;
  // A brand lists its looks as ids only. The details are in "luts", each under its own id, so a
  // look named by a brand is not repeated there.
  for (const LookBrand& b : value->brands) {
    QVariantList looks;
    for (const QString& id : b.looks) looks.push_back(id);
    brands.push_back(QVariantMap{{QStringLiteral("id"), b.id},
                                 {QStringLiteral("name"), b.name},
                                 {QStringLiteral("description"), opt(b.description)},
                                 {QStringLiteral("looks"), looks}});
  }
  for (const LookLut& l : value->luts) {
    luts.push_back(QVariantMap{{QStringLiteral("id"), l.id},
                               {QStringLiteral("name"), l.name},
                               {QStringLiteral("brand"), l.brand},
                               {QStringLiteral("file"), l.file},
                               {QStringLiteral("description"), opt(l.description)}});
  }
  out = QVariantMap{{QStringLiteral("brands"), brands}, {QStringLiteral("luts"), luts}};
}

void VeskModel::toQml(Prop, const SwatchMap& value, QVariantMap& out) const {
  // The target may still hold earlier values, and insert alone would leave entries whose id is
  // gone.
  out.clear();
  // Each id maps to a list of colours, and each colour is a list of three numbers.
  for (const auto& [id, colours] : value) {
    QVariantList list;
    for (const LutLab::Rgb& c : colours) list.push_back(rgbList(c));
    out.insert(id, list);
  }
}

void VeskModel::toQml(Prop p, const ImageMap& value, QVariantMap& out) const {
  out.clear();
  // The property name is the first part of the key, so the entry "warm" of lookThumbs is published
  // under "lookThumbs/warm", which image() resolves in the same map.
  const QString prefix = QString::fromLatin1(propertyName(p)) + QLatin1Char('/');
  // The map key stays the plain id; only the URL has it percent-encoded.
  for (const auto& [id, img] : value) out.insert(id, imageUrl(prefix + id, img));
}

void VeskModel::toQml(Prop, const OptText& value, QVariant& out) const { out = opt(value); }

void VeskModel::toQml(Prop, const OptRecipe& value, QVariant& out) const {
  // An absent recipe gives undefined, not a map of empty fields, so a view can test the value
  // directly.
  out = value ? QVariant(recipeMap(*value)) : QVariant();
}

void VeskModel::toQml(Prop, const RecipeParams& v, QVariantMap& out) const {
  // Has the same keys as fromQml for RecipeParams, so a view can read the map, change a member and
  // send it back. The exception is hasBrush, which is computed here and ignored on the way in. A
  // new parameter needs a line in both.
  out = QVariantMap{{QStringLiteral("exposure"), v.exposure},
                    {QStringLiteral("contrast"), v.contrast},
                    {QStringLiteral("saturation"), v.saturation},
                    {QStringLiteral("temp"), v.temp},
                    {QStringLiteral("tint"), v.tint},
                    {QStringLiteral("highlights"), v.highlights},
                    {QStringLiteral("shadows"), v.shadows},
                    {QStringLiteral("filter"), v.filter},
                    {QStringLiteral("amount"), v.amount},
                    {QStringLiteral("grain"), v.grain},
                    {QStringLiteral("vignette"), v.vignette},
                    {QStringLiteral("letterbox"), v.letterbox},
                    {QStringLiteral("bg"), v.bg},
                    {QStringLiteral("overlays"), overlayList(v.overlays)},
                    {QStringLiteral("brushOverlays"), overlayList(v.brushOverlays)},
                    {QStringLiteral("brushAmount"), v.brushAmount},
                    {QStringLiteral("burnTint"), v.burnTint},
                    {QStringLiteral("burnOpacity"), v.burnOpacity},
                    {QStringLiteral("burnBlend"), v.burnBlend},
                    {QStringLiteral("hasBrush"), v.hasBrush()}};
}

void VeskModel::toQml(Prop, const OptProjectResult& value, QVariant& out) const {
  // With no project result the value is undefined; otherwise the view gets the size and summary of
  // the last successful render.
  if (!value) {
    out = QVariant();
    return;
  }
  out = QVariantMap{{QStringLiteral("width"), value->width},
                    {QStringLiteral("height"), value->height},
                    {QStringLiteral("summary"), value->summary},
                    {QStringLiteral("image"), imageUrl(QStringLiteral("recipeResult"), value->image)}};
}

void VeskModel::toQml(Prop, const OptSignatureManifest& value, QVariant& out) const {
  if (!value) {
    out = QVariant();
    return;
  }
  // The three lists are independent and keep the manifest's order. Placements and sizes are given
  // as stored, with no conversion to pixels.
  QVariantList signatures, placements, sizes;
  for (const SignatureAsset& a : value->signatures)
    signatures.push_back(QVariantMap{{QStringLiteral("id"), a.id},
                                     {QStringLiteral("name"), a.name},
                                     {QStringLiteral("file"), a.file},
                                     {QStringLiteral("kind"), a.kind}});
  for (const SignaturePlacement& pl : value->placements)
    placements.push_back(QVariantMap{{QStringLiteral("id"), pl.id},
                                     {QStringLiteral("name"), pl.name},
                                     {QStringLiteral("h"), pl.h},
                                     {QStringLiteral("v"), pl.v}});
  for (const SignatureSize& sz : value->sizes)
    sizes.push_back(QVariantMap{{QStringLiteral("id"), sz.id},
                                {QStringLiteral("name"), sz.name},
                                {QStringLiteral("markHeight"), sz.markHeight},
                                {QStringLiteral("wordWidth"), sz.wordWidth}});
  out = QVariantMap{{QStringLiteral("margin"), value->margin},
                    {QStringLiteral("signatures"), signatures},
                    {QStringLiteral("placements"), placements},
                    {QStringLiteral("sizes"), sizes}};
}

void VeskModel::toQml(Prop, const OptUuid& value, QVariant& out) const {
  // Undefined means that no element is selected; otherwise this is the same text as the "id" role
  // of the elements model, so a delegate can compare the two.
  out = value ? QVariant(uuidText(*value)) : QVariant();
}

void VeskModel::toQml(Prop, const OptRect& value, QVariant& out) const {
  // No selection stays distinct from an empty rectangle, which is a value of its own.
  out = value ? QVariant(*value) : QVariant();
}

void VeskModel::toQml(Prop, const StringSet& value, QStringList& out) const {
  out.clear();
  for (const QString& s : value) out.push_back(s);  // std::set order: sorted
}

void VeskModel::toQml(Prop, const OptLabReport& value, QVariant& out) const {
  // The report is copied into plain maps, with each patch holding its input, target and fitted
  // colours as lists of three.
  if (!value) {
    out = QVariant();
    return;
  }
  QVariantList patches;
  for (const LutLab::LabPatch& p : value->patches)
    patches.push_back(QVariantMap{{QStringLiteral("id"), p.id},
                                  {QStringLiteral("name"), p.name},
                                  {QStringLiteral("input"), rgbList(p.input)},
                                  {QStringLiteral("target"), rgbList(p.target)},
                                  {QStringLiteral("fitted"), rgbList(p.fitted)},
                                  {QStringLiteral("de2000"), p.de2000}});
  out = QVariantMap{{QStringLiteral("meanDE2000"), value->meanDE2000},
                    {QStringLiteral("maxDE2000"), value->maxDE2000},
                    {QStringLiteral("meanDE76"), value->meanDE76},
                    {QStringLiteral("maxDE76"), value->maxDE76},
                    {QStringLiteral("patches"), patches},
                    {QStringLiteral("fittedSize"), value->fittedSize},
                    {QStringLiteral("pairs"), value->pairs},
                    {QStringLiteral("smoothness"), value->smoothness}};
}

void VeskModel::toQml(Prop, const OptCube& value, QVariant& out) const {
  // The cube text can be long, so it is converted once and kept. The outer optional tells "not
  // converted yet" from a converted "no text", which is an invalid QVariant. While the cache is
  // filled the value is not looked at, so this is correct only because stored() resets the cache
  // on every change.
  if (!labCubeTextQml_) labCubeTextQml_ = value ? QVariant(QString::fromStdString(*value)) : QVariant();
  out = *labCubeTextQml_;  // shares the converted text
}

void VeskModel::toQml(Prop, const LabCurves& value, QVariantList& out) const {
  out.clear();
  // One list for each curve, in stored order, with its points as {x, y} maps.
  for (const auto& curve : value) {
    QVariantList points;
    for (const LutLab::LabCurvePoint& pt : curve)
      points.push_back(QVariantMap{{QStringLiteral("x"), pt.x}, {QStringLiteral("y"), pt.y}});
    out.push_back(points);
  }
}

void VeskModel::toQml(Prop, const Reals& value, QVariantList& out) const {
  // Cleared first, because the loop appends and would otherwise extend the previous values.
  out.clear();
  for (double v : value) out.push_back(v);
}

void VeskModel::toQml(Prop, const OptLabScope& value, QVariant& out) const {
  if (!value) {
    out = QVariant();
    return;
  }
  QVariantList histogram, wave, vectors;
  // Histogram and wave become lists of lists: the outer index is the channel or the row, the inner
  // one the bin.
  for (const auto& channel : value->histogram) {
    QVariantList bins;
    for (double b : channel) bins.push_back(b);
    histogram.push_back(bins);
  }
  for (const auto& row : value->wave) {
    QVariantList bins;
    for (double b : row) bins.push_back(b);
    wave.push_back(bins);
  }
  // Each vector is a two-element list with cb first and cr second; the views have to read them by
  // position.
  for (const auto& [cb, cr] : value->vectors) vectors.push_back(QVariantList{cb, cr});
  out = QVariantMap{{QStringLiteral("histogram"), histogram},
                    {QStringLiteral("wave"), wave},
                    {QStringLiteral("vectors"), vectors},
                    {QStringLiteral("vectorRadius"), value->vectorRadius},
                    {QStringLiteral("vectorMeanChroma"), value->vectorMeanChroma}};
}

// ---- from QML --------------------------------------------------------------------------------

bool VeskModel::fromQml(const QString& in, FrameMode& out) {
  // An unknown text returns false and leaves the target as it was, so a mistyped value from a view
  // cannot reset the setting. The four overloads below follow the same rule.
  const auto v = frameModeFromRaw(in);
  if (v) out = *v;
  return v.has_value();
}
bool VeskModel::fromQml(const QString& in, FrameColor& out) {
  const auto v = frameColorFromRaw(in);
  if (v) out = *v;
  return v.has_value();
}
bool VeskModel::fromQml(const QString& in, Ratio& out) {
  const auto v = ratioFromRaw(in);
  if (v) out = *v;
  return v.has_value();
}
bool VeskModel::fromQml(const QString& in, TolvTheme& out) {
  const auto v = tolvThemeFromRaw(in);
  if (v) out = *v;
  return v.has_value();
}
bool VeskModel::fromQml(const QString& in, SignatureMode& out) {
  const auto v = SignatureModes::fromRawValue(in);
  if (v) out = *v;
  return v.has_value();
}

bool VeskModel::fromQml(const QVariant& in, OptText& out) {
  // Undefined and null both clear the value and count as success, which is how a view unsets it.
  // An empty string is a text and is kept as one.
  if (!in.isValid() || in.isNull()) {
    out.reset();
    return true;
  }
  if (!in.canConvert<QString>()) return false;
  out = in.toString();
  return true;
}

bool VeskModel::fromQml(const QVariant& in, OptUuid& out) {
  if (!in.isValid() || in.isNull()) {
    out.reset();
    return true;
  }
  // Accepts a real QUuid or its text, with or without braces, so the output of uuidText can come
  // straight back.
  const QUuid id = in.metaType() == QMetaType::fromType<QUuid>() ? in.value<QUuid>() : QUuid(in.toString());
  // Malformed text parses as a null id. It is refused instead of clearing the value, since
  // clearing takes an explicit null or undefined.
  if (id.isNull()) return false;
  out = id;
  return true;
}

bool VeskModel::fromQml(const QVariant& in, OptRect& out) {
  if (!in.isValid() || in.isNull()) {
    out.reset();
    return true;
  }
  // Tested first, because toRectF on an unsuitable value would quietly give an empty rectangle.
  if (!in.canConvert<QRectF>()) return false;
  out = in.toRectF();
  return true;
}

bool VeskModel::fromQml(const QStringList& in, StringSet& out) {
  // Repeated entries collapse into one and the order of the list is lost, so reading the property
  // back can give a shorter, sorted list.
  out = StringSet(in.begin(), in.end());
  return true;
}

bool VeskModel::fromQml(const QVariantList& in, Reals& out) {
  // Collected apart, so the target changes only when every entry converts: [0.5, "x"] is refused
  // and the old values stay.
  Reals values;
  for (const QVariant& v : in) {
    bool ok = false;
    const double d = v.toDouble(&ok);
    if (!ok) return false;
    values.push_back(d);
  }
  out = std::move(values);
  return true;
}

bool VeskModel::fromQml(const QVariantMap& in, RecipeParams& out) {
  // Starts from the current values, so the map may be partial: {"exposure": 0.5} changes the
  // exposure and keeps everything else. Working on a copy also makes the edit all or nothing.
  RecipeParams p = out;
  for (auto it = in.begin(); it != in.end(); ++it) {
    const QString& k = it.key();
    const QVariant& v = it.value();
    bool ok = true;
    const auto real = [&](double& field) { field = v.toDouble(&ok); };
    // A key with no branch here is ignored without an error, which lets a view send back the whole
    // map from toQml, hasBrush included. The text fields take whatever toString gives and cannot
    // fail.
    if (k == QLatin1String("exposure")) real(p.exposure);
    else if (k == QLatin1String("contrast")) real(p.contrast);
    else if (k == QLatin1String("saturation")) real(p.saturation);
    else if (k == QLatin1String("temp")) real(p.temp);
    else if (k == QLatin1String("tint")) real(p.tint);
    else if (k == QLatin1String("highlights")) real(p.highlights);
    else if (k == QLatin1String("shadows")) real(p.shadows);
    else if (k == QLatin1String("amount")) real(p.amount);
    else if (k == QLatin1String("grain")) real(p.grain);
    else if (k == QLatin1String("vignette")) real(p.vignette);
    else if (k == QLatin1String("letterbox")) real(p.letterbox);
    else if (k == QLatin1String("brushAmount")) real(p.brushAmount);
    else if (k == QLatin1String("burnOpacity")) real(p.burnOpacity);
    else if (k == QLatin1String("filter")) p.filter = v.toString();
    else if (k == QLatin1String("bg")) p.bg = v.toString();
    else if (k == QLatin1String("burnTint")) p.burnTint = v.toString();
    else if (k == QLatin1String("burnBlend")) p.burnBlend = v.toString();
    else if (k == QLatin1String("overlays")) ok = editOverlays(v, p.overlays);
    else if (k == QLatin1String("brushOverlays")) ok = editOverlays(v, p.brushOverlays);
    if (!ok) return false;
  }
  // Reached only when every member was accepted, so the target never holds half an edit.
  out = std::move(p);
  return true;
}
