// Passports and project documents: the passport check with its signer, and
// saving, opening and exporting the layered project document.
#include "vesk_model.h"

#include "vesk_core.h"

#include <QCryptographicHash>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <cmath>
#include <vector>

namespace {

// A passport holds at most 64 patches; anything this large is not one.
constexpr qint64 kMaxPassportBytes = qint64(16) << 20;
// A project carries its pictures as data URLs.
constexpr qint64 kMaxProjectBytes = qint64(1) << 30;

// Holds one key as a string or several as an array of strings; trustedPassportKeys reads both
// forms.
const char* const kPrefTrustedKeys = "vesk.passport.trustedKeys";

// The bytes of a regular file (a FIFO would block the read).
std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes) {
  // An empty result covers a missing path, something that is not a regular file and a failed read
  // alike.
  if (path.isEmpty() || !QFileInfo(path).isFile()) return std::nullopt;
  return Platform::readFile(path, maxBytes);
}

// Unpadded base64url, strictly: the URL alphabet only, no "=", and the bits
// left over at the end all zero (as the passport reader decodes keys).
std::optional<QByteArray> base64UrlDecode(const QByteArray& text) {
  QByteArray out;
  uint32_t bits = 0;
  int count = 0;
  for (const char ch : text) {
    int v;
    if (ch >= 'A' && ch <= 'Z') v = ch - 'A';
    else if (ch >= 'a' && ch <= 'z') v = ch - 'a' + 26;
    else if (ch >= '0' && ch <= '9') v = ch - '0' + 52;
    else if (ch == '-') v = 62;
    else if (ch == '_') v = 63;
    else return std::nullopt;
    // Each character adds six bits, and a byte is taken out as soon as eight are waiting. For
    // "QUI" the values 16, 20 and 8 give the bytes 65 and 66 with two zero bits left over. Older
    // bits shifted out at the top do no harm, since no more than twelve are ever pending.
    bits = (bits << 6) | uint32_t(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.append(char((bits >> count) & 0xFF));
    }
  }
  // "QUJ" would decode to the same two bytes as "QUI" but leaves the bits 01, so it is refused.
  // This keeps one spelling for each value.
  if (count > 0 && (bits & ((1u << count) - 1)) != 0) return std::nullopt;
  return out;
}

// The 32 key bytes of a base64url Ed25519 public key text.
std::optional<QByteArray> publicKeyBytes(const QString& text) {
  // Trimming allows for a line end around a key kept in a file or preference. Thirty-two bytes
  // take 43 characters, so a padded key of 44 fails on its "=".
  std::optional<QByteArray> key = base64UrlDecode(text.trimmed().toUtf8());
  if (!key || key->size() != 32) return std::nullopt;
  return key;
}

// "signature"."public_key" of a passport text; a name given twice keeps its
// last value, as the core reads it.
std::optional<QString> passportKeyText(const QByteArray& text) {
  // Parsing without exceptions turns malformed text into a discarded value. Every step down checks
  // the type first, so a passport of another shape gives no key instead of throwing.
  const nlohmann::json root = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (root.is_discarded() || !root.is_object()) return std::nullopt;
  const auto signature = root.find("signature");
  if (signature == root.end() || !signature->is_object()) return std::nullopt;
  const auto key = signature->find("public_key");
  if (key == signature->end() || !key->is_string()) return std::nullopt;
  return QString::fromStdString(key->get<std::string>());
}

// True when a number in the tree is NaN or infinite: JSON has no text for
// it, and the writer would put null in its place.
bool holdsNonFinite(const nlohmann::json& value) {
  // Only floating-point values can be non-finite, so integers, strings and the other scalars pass.
  // Containers are searched to any depth, and the search stops at the first hit.
  if (value.is_number_float()) return !std::isfinite(value.get<double>());
  if (value.is_object() || value.is_array()) {
    for (const nlohmann::json& item : value)
      if (holdsNonFinite(item)) return true;
  }
  return false;
}

}  // namespace

// ---- passports -----------------------------------------------------------------------------------

void VeskModel::showPassport(const QString& text, const QString& label) {
  const QByteArray bytes = text.toUtf8();
  double summary[3] = {0, 0, 0};
  // Validation and signature check are independent, and the line reports both: a passport can be
  // INVALID and still carry a good signature.
  const int32_t c = vesk_passport_validate(bytes.constData(), size_t(bytes.size()), summary);
  const int32_t e = vesk_passport_verify(bytes.constData(), size_t(bytes.size()));
  // A failed validation may have filled part of the summary, so the numbers are zeroed rather than
  // shown.
  if (c != 0) summary[0] = summary[1] = summary[2] = 0;

  // Any key can sign a passport: a signature that verifies names its signer,
  // and only a signer the user trusts makes the passport verified.
  QString signature = QStringLiteral("NOT VERIFIED");
  // The signature text is replaced only when the check passes and the key can be read as 32 bytes.
  // A good signature whose key cannot be extracted still shows as NOT VERIFIED, because no signer
  // could be named.
  if (e == 0) {
    const std::optional<QString> keyText = passportKeyText(bytes);
    const std::optional<QByteArray> key = keyText ? publicKeyBytes(*keyText) : std::nullopt;
    if (key) {
      // The fingerprint is the first 16 hex digits, that is 8 bytes, of the key's SHA-256. It is
      // for display only; trust is decided on the whole key below.
      const QString fingerprint = QString::fromLatin1(
          QCryptographicHash::hash(*key, QCryptographicHash::Sha256).toHex().left(16));
      bool trusted = false;
      for (const QString& entry : trustedPassportKeys()) {
        // Decoded bytes are compared, not text, so spaces around a stored key do not matter. An
        // entry that is not a valid key is skipped.
        const std::optional<QByteArray> candidate = publicKeyBytes(entry);
        if (candidate && *candidate == *key) trusted = true;
      }
      signature = (trusted ? QStringLiteral("VERIFIED · key ") : QStringLiteral("valid, signer not trusted · key ")) +
                  fingerprint;
    }
  }
  const double patches = summary[0];
  // Converting a double outside the range of int is undefined, so the range is tested first. NaN
  // fails both comparisons and also gives 0; 24.0 gives 24.
  const int count = patches >= 0 && patches < 1e9 ? int(std::trunc(patches)) : 0;
  assignPassportLine(label + QStringLiteral(" · ") + (c == 0 ? QStringLiteral("VALID") : QStringLiteral("INVALID")) +
                     QString::asprintf(" · %d patches · avg %.3f · max %.3f · signature ", count, summary[1],
                                       summary[2]) +
                     signature);
}

QStringList VeskModel::trustedPassportKeys() const {
  // A missing preference and an empty one differ: missing falls back to the bundled signer, while
  // a stored empty list trusts nobody. A value that is neither string nor array also gives no
  // keys.
  const std::optional<nlohmann::json> stored = services_.preferences->value(kPrefTrustedKeys);
  QStringList keys;
  if (!stored) {
    // The signer of the bundled demo passports.
    if (!resources_.isEmpty()) {
      const std::optional<QByteArray> bytes =
          readRegularFile(resources_ + QStringLiteral("/passports/demo-signer.pub"), 4096);
      if (bytes) {
        if (const std::optional<QString> text = Platform::decodeUtf8(*bytes)) keys << text->trimmed();
      }
    }
    return keys;
  }
  if (stored->is_string()) {
    keys << QString::fromStdString(stored->get<std::string>());
  } else if (stored->is_array()) {
    for (const nlohmann::json& item : *stored)
      if (item.is_string()) keys << QString::fromStdString(item.get<std::string>());
  }
  return keys;
}

// Cancelling leaves the passport line as it was. An unreadable file and text that is not UTF-8
// share one message, and neither reaches showPassport.
void VeskModel::openPassport() {
  const std::optional<QString> path = services_.panels->openFile(
      QStringLiteral("Open Passport"), {QStringLiteral("Passports (*.json *.txt *.JSON *.TXT)")});
  if (!path || path->isEmpty()) return;
  const QString name = QFileInfo(*path).fileName();
  const std::optional<QByteArray> bytes = readRegularFile(*path, kMaxPassportBytes);
  const std::optional<QString> text = bytes ? Platform::decodeUtf8(*bytes) : std::nullopt;
  if (!text) {
    assignPassportLine(QStringLiteral("Could not read ") + name + QLatin1Char('.'));
    return;
  }
  showPassport(*text, name);
}

// Runs the same path as an opened passport, so the demo gets its VALID and signature results from
// the real checks.
void VeskModel::demoPassport() {
  const std::optional<QByteArray> bytes =
      resources_.isEmpty() ? std::nullopt
                           : readRegularFile(resources_ + QStringLiteral("/passport-signed.json"), kMaxPassportBytes);
  const std::optional<QString> text = bytes ? Platform::decodeUtf8(*bytes) : std::nullopt;
  if (!text) {
    assignPassportLine(QStringLiteral("Bundled demo passport missing."));
    return;
  }
  showPassport(*text, QStringLiteral("demo"));
}

void VeskModel::openBuiltinPassport(const BuiltinPassport& given) {
  const BuiltinPassport passport = given;  // the list may change meanwhile
  const std::optional<QString> text = PassportCatalog::text(passport, looksRoot_, resources_);
  if (!text) {
    assignPassportLine(QStringLiteral("Built-in passport missing: ") + passport.file);
    return;
  }
  showPassport(*text, passport.name);
}

// ---- project documents ---------------------------------------------------------------------------

QString VeskModel::suggestedProjectName() const {
  // A recipe id may contain a slash, which would be taken for a folder in a file name: "film/warm"
  // becomes "film_warm.vesk.json".
  QString base = activeRecipe_ ? activeRecipe_->id : QStringLiteral("vesk-tolv");
  base.replace(QLatin1Char('/'), QLatin1Char('_'));
  return base + QStringLiteral(".vesk.json");
}

// Builds the document from the current photo, recipe, signature and elements, and changes no
// state. An override in recipeLut_ wins over the recipe's own LUT.
nlohmann::json VeskModel::projectDocument() const {
  RecipeParams params;
  std::optional<QString> lut;
  if (activeRecipe_) {
    params = params_;
    lut = recipeLut_ ? recipeLut_ : activeRecipe_->lut;
  } else {
    // With no recipe the parameters are the defaults of RecipeParams, and these three are set to
    // zero so the document adds no such effect to the photo.
    params.grain = 0;
    params.vignette = 0;
    params.letterbox = 0;
  }
  // The custom mark is passed only in custom mode, so one chosen earlier does not travel along
  // with another signature mode.
  const std::optional<QString> mark =
      signatureMode_ == SignatureMode::custom ? customSignDataURL_ : std::optional<QString>();
  return RecipeRenderer::document(sourceDataURL_.value_or(QString()), RecipeRenderer::photoScale(width_, height_),
                                  params, lut, signatureMode_, mark, signScale_, signOpacity_, signX_, signY_,
                                  std::nullopt, 0, QStringLiteral("screen"), elementSpecs());
}

// Throws instead of writing a file that would read back differently: a NaN would silently become
// null. dump also throws on a string that is not valid UTF-8, so callers must catch std::exception
// around the call.
QByteArray VeskModel::projectFileBytes(const nlohmann::json& document) {
  if (holdsNonFinite(document)) throw std::runtime_error("the project holds a number that is not finite");
  // nlohmann's objects keep their members sorted by name.
  const std::string text = document.dump(2);
  return QByteArray::fromStdString(text + "\n");
}

void VeskModel::saveProject() {
  if (!sourceDataURL_) {
    assignRecipeStatus(QStringLiteral("Open a photo first."));
    return;
  }
  // The document is built before the panel opens, so the file holds the state at the moment of the
  // request, whatever changes while the user picks a name.
  const nlohmann::json document = projectDocument();
  const std::optional<QString> path = services_.panels->saveFile(
      QStringLiteral("Save Project"), suggestedProjectName(), {QStringLiteral("Project (*.json)")},
      QStringLiteral("json"));
  if (!path || path->isEmpty()) return;
  QByteArray bytes;
  try {
    bytes = projectFileBytes(document);
  } catch (const std::exception& e) {
    assignRecipeStatus(QStringLiteral("Save failed: ") + QString::fromUtf8(e.what()));
    return;
  }
  // An empty string means success. The write is atomic, so a failure does not leave half a project
  // in place of an older file.
  const QString error = Platform::writeFileAtomic(*path, bytes);
  if (!error.isEmpty()) {
    assignRecipeStatus(QStringLiteral("Save failed: ") + error);
    return;
  }
  // Counted from the document that was written and not from the live elements, which may have
  // changed since.
  const auto layers = document.find("layers");
  const int n = layers != document.end() && layers->is_array() ? int(layers->size()) : 0;
  assignRecipeStatus(QStringLiteral("Saved ") + QFileInfo(*path).fileName() +
                     QString::asprintf(" · %d layer(s) · opens on desktop + Android", n));
}

void VeskModel::openProject() {
  // A project takes over the preview from a recipe, so the recipe, its result and the variants are
  // dropped first. This happens before the panel opens, so they stay cleared after a cancel too.
  assignActiveRecipe(std::nullopt);
  assignRecipeResult(std::nullopt);
  assignVariants({});
  const std::optional<QString> path =
      services_.panels->openFile(QStringLiteral("Open Project"), {QStringLiteral("Project (*.json *.JSON)")});
  if (!path || path->isEmpty()) return;
  const QString name = QFileInfo(*path).fileName();
  const std::optional<QByteArray> bytes = readRegularFile(*path, kMaxProjectBytes);
  if (!bytes) {
    assignProjectLine(QStringLiteral("Could not read ") + name + QLatin1Char('.'));
    return;
  }
  // The looks root is looked up afresh, unless the services fix it.
  const LooksRoot root = services_.looksRoot ? looksRoot_ : ProjectRenderer::defaultLooksRoot();
  // Rendering fills a local result, and the members are assigned only after it succeeds. A failed
  // project therefore leaves projectResult_ and the preview alone and only changes the project
  // line.
  ProjectResult result;
  try {
    result = ProjectRenderer::render(*bytes, root);
  } catch (const ProjectRenderError& e) {
    assignProjectLine(QStringLiteral("Project failed: ") + e.message());
    return;
  } catch (const std::exception& e) {
    assignProjectLine(QStringLiteral("Project failed: ") + QString::fromUtf8(e.what()));
    return;
  }
  assignProjectOpen(true);
  projectResult_ = result;
  assignPreview(result.image);
  assignStatus(QString::asprintf("%d × %d · PROJECT", result.image.width(), result.image.height()));
  assignProjectLine(name + QStringLiteral(" · ") + result.summary);
}

// Needs an opened project; load resets projectResult_, after which this does nothing. The PNG is
// encoded from the stored result, so the project file is not read again.
void VeskModel::exportProjectPNG() {
  if (!projectResult_) return;
  const std::optional<QString> path =
      services_.panels->saveFile(QStringLiteral("Export 16-bit PNG"), QStringLiteral("vesk-project-16bit.png"),
                                 {QStringLiteral("PNG image (*.png)")}, QStringLiteral("png"));
  if (!path || path->isEmpty()) return;
  QByteArray png;
  try {
    // Encoding finishes before the file is touched, so an error here leaves an existing file as it
    // was.
    png = ProjectRenderer::png16(*projectResult_);
  } catch (const ProjectRenderError& e) {
    assignProjectLine(QStringLiteral("Save failed: ") + e.message());
    return;
  } catch (const std::exception& e) {
    assignProjectLine(QStringLiteral("Save failed: ") + QString::fromUtf8(e.what()));
    return;
  }
  const QString error = Platform::writeFileAtomic(*path, png);
  if (!error.isEmpty()) {
    assignProjectLine(QStringLiteral("Save failed: ") + error);
    return;
  }
  assignProjectLine(QStringLiteral("Saved ") + QFileInfo(*path).fileName() +
                    QString::asprintf(" · %d × %d · 16-bit", projectResult_->width, projectResult_->height));
}
