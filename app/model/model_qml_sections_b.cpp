// What the LAYERS and SIGNATURE views call: the art-style table, the kinds
// of the active recipe's components, the one store of the layer controls
// (found by id at write time) with the effect switches and their first-use
// defaults, and the OUTLINE value text.
#include "vesk_model.h"

#include "art_styles.h"

#include <cmath>
#include <optional>
#include <string_view>
#include <utility>

namespace {

// "#" and exactly six hexadecimal digits.
bool isSixDigitHex(const QString& text) {
  if (text.size() != 7 || text[0] != QLatin1Char('#')) return false;
  for (qsizetype i = 1; i < 7; ++i) {
    const char16_t c = text[i].unicode();
    const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    if (!hex) return false;
  }
  return true;
}

const QStringList& blendNames() {
  // Built once, on the first call. setElementValue uses this list as the set of accepted blend
  // texts, matched with exact case.
  static const QStringList names = {
      QStringLiteral("source-over"), QStringLiteral("screen"),      QStringLiteral("overlay"),
      QStringLiteral("soft-light"),  QStringLiteral("multiply"),    QStringLiteral("lighten"),
      QStringLiteral("color-dodge"), QStringLiteral("difference")};
  return names;
}

// A number from QML: a real, an integer or a numeric text; absent otherwise
// and for values that are not finite.
std::optional<double> finiteNumber(const QVariant& value) {
  // Turned away before the conversion, so that an absent value cannot be taken for 0.
  if (!value.isValid() || value.isNull()) return std::nullopt;
  bool ok = false;
  const double v = value.toDouble(&ok);
  // The finite test is needed besides ok because texts such as "inf" and "nan" convert
  // successfully.
  if (!ok || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

QStringList VeskModel::artStyleIds() const {
  QStringList out;
  // A string_view need not end in a zero byte, so its length is passed along.
  for (std::string_view id : ArtStyles::ids) out.push_back(QString::fromUtf8(id.data(), qsizetype(id.size())));
  return out;
}

QStringList VeskModel::artStyleNames() const {
  QStringList out;
  for (std::string_view name : ArtStyles::names)
    out.push_back(QString::fromUtf8(name.data(), qsizetype(name.size())));
  return out;
}

QStringList VeskModel::activeComponentKinds() const {
  QStringList out;
  // Both the recipe and its component list may be absent; either case gives an empty list.
  if (!activeRecipe_ || !activeRecipe_->components) return out;
  for (const RecipeComponent& c : *activeRecipe_->components) out.push_back(c.kind);
  return out;
}

// Shared write path of the layer setters: the id is resolved to an index immediately before the
// write, so a layer that was moved or removed meanwhile is not confused with another. False means
// edit was not run, and callers then schedule nothing.
template <class F>
bool VeskModel::editElementById(const QString& id, F&& edit) {
  assertMainThread();
  const QUuid uuid(id);
  // Text that is not a UUID parses to the null one, so malformed ids stop here.
  if (uuid.isNull()) return false;
  const int i = elementIndex(uuid);
  if (i < 0) return false;
  modifyElements([&](Elements& list) { edit(list[size_t(i)]); });
  return true;
}

// The member name decides the follow-up work: blend and the placed values need only a recipe
// render, while the effects values go through scheduleElementFx for that one layer.
bool VeskModel::setElementValue(const QString& id, const QString& member, const QVariant& value) {
  static const std::pair<const char*, double ElementLayer::*> placed[] = {
      {"opacity", &ElementLayer::opacity}, {"scale", &ElementLayer::scale}, {"x", &ElementLayer::x},
      {"y", &ElementLayer::y},             {"rot", &ElementLayer::rot}};
  static const std::pair<const char*, double ElementLayer::*> effects[] = {
      {"smooth", &ElementLayer::smooth},         {"colorize", &ElementLayer::colorize},
      {"shadowDx", &ElementLayer::shadowDx},     {"shadowDy", &ElementLayer::shadowDy},
      {"shadowBlur", &ElementLayer::shadowBlur}, {"shadowOpacity", &ElementLayer::shadowOpacity}};

  // Handled before the number conversion, which would reject a blend name.
  if (member == QLatin1String("blend")) {
    const QString blend = value.toString();
    if (!blendNames().contains(blend)) return false;
    if (!editElementById(id, [&](ElementLayer& l) { l.blend = blend; })) return false;
    scheduleRecipeRender();
    return true;
  }
  const std::optional<double> number = finiteNumber(value);
  if (!number) return false;
  for (const auto& [name, field] : placed) {
    if (member != QLatin1String(name)) continue;
    // The init-capture turns the structured binding into an ordinary variable, since not every
    // language level lets a lambda capture a binding by name.
    if (!editElementById(id, [&, field = field](ElementLayer& l) { l.*field = *number; })) return false;
    scheduleRecipeRender();
    return true;
  }
  for (const auto& [name, field] : effects) {
    if (member != QLatin1String(name)) continue;
    if (!editElementById(id, [&, field = field](ElementLayer& l) { l.*field = *number; })) return false;
    scheduleElementFx(QUuid(id));
    return true;
  }
  // Reached by a valid number with a name found in neither table; nothing has been changed.
  return false;
}

bool VeskModel::toggleElementFlip(const QString& id, bool vertical) {
  if (!editElementById(id, [vertical](ElementLayer& l) {
        bool& flag = vertical ? l.flipV : l.flipH;
        flag = !flag;
      }))
    return false;
  scheduleElementFx(QUuid(id));
  return true;
}

bool VeskModel::setElementTint(const QString& id, const QString& hex) {
  if (!isSixDigitHex(hex)) return false;
  if (!editElementById(id, [&](ElementLayer& l) {
        l.colorizeHex = hex;
        // A first colour would be invisible at strength 0, so it gets 0.45; a strength already
        // set, say 0.2, is kept.
        if (l.colorize == 0) l.colorize = 0.45;
      }))
    return false;
  scheduleElementFx(QUuid(id));
  return true;
}

bool VeskModel::toggleElementShadow(const QString& id) {
  if (!editElementById(id, [](ElementLayer& l) {
        // Read before the flip. Switching on at opacity 0 sets 0.55, while an opacity of 0.3
        // survives. Switching off leaves the opacity alone, so it is there again next time.
        const bool wasOff = !l.shadowOn;
        l.shadowOn = !l.shadowOn;
        if (wasOff && l.shadowOpacity == 0) l.shadowOpacity = 0.55;
      }))
    return false;
  scheduleElementFx(QUuid(id));
  return true;
}

bool VeskModel::setElementShadowHex(const QString& id, const QString& hex) {
  if (!isSixDigitHex(hex)) return false;
  // Stores the colour only; a shadow that is off stays off.
  if (!editElementById(id, [&](ElementLayer& l) { l.shadowHex = hex; })) return false;
  scheduleElementFx(QUuid(id));
  return true;
}

void VeskModel::showAllElements() {
  assertMainThread();
  // Clearing the solo id edits no layer, so a recipe render is enough and scheduleElementFx is not
  // called.
  assignSoloElementID(std::nullopt);
  scheduleRecipeRender();
}

// asprintf ignores the locale, so the decimal sign is a point everywhere: 2 gives "2.0".
QString VeskModel::outlineText(double value) const { return QString::asprintf("%.1f", value); }
