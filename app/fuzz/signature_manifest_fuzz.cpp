// The signatures manifest and the user signature file on any bytes: both
// decoders are deterministic and never throw; a user file that decodes
// encodes to bytes that decode to the same file; and SignatureAssets::load
// with the bytes as the user's manifest appends only entries whose id and
// file stay inside their folders, after the built-in ones, never twice an id
// of the built-in manifest. image() of an appended entry reads nothing
// outside the root and the user folder.
#include "app_fuzz.h"
#include "platform.h"
#include "signature_assets.h"

#include <QDir>

namespace {

QString root() { return appfuzz::scratch() + QStringLiteral("/root"); }
QString user() { return appfuzz::scratch() + QStringLiteral("/user"); }

const QByteArray kBuiltin =
    R"({"margin":0.04,"signatures":[{"id":"vizedir","name":"V","file":"assets/signatures/v.png","kind":"mark"}],)"
    R"("placements":[{"id":"br","name":"BR","h":"right","v":"bottom"}],)"
    R"("sizes":[{"id":"m","name":"M","markHeight":0.05,"wordWidth":0.2}]})";

bool safe(const SignatureAsset& a) {
  if (a.id.isEmpty() || a.id.contains(u'/') || a.id.contains(u'\\') || a.id.contains(QStringLiteral("..")) ||
      a.id.contains(QChar(0)))
    return false;
  if (a.file.isEmpty() || a.file.startsWith(u'/') || a.file.startsWith(u'\\') || a.file.contains(QChar(0)))
    return false;
  for (const QString& part : a.file.split(u'/'))
    if (part == QStringLiteral("..")) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  appfuzz::startGuiApp();
  QDir().mkpath(root() + QStringLiteral("/assets/signatures"));
  QDir().mkpath(user());
  appfuzz::writeFile(root() + QStringLiteral("/assets/signatures/manifest.json"), kBuiltin);
  // A picture beside the root that no entry may reach.
  QImage outside(2, 2, QImage::Format_RGBA8888_Premultiplied);
  outside.fill(Qt::red);
  appfuzz::writeFile(appfuzz::scratch() + QStringLiteral("/outside.png"), Platform::encodePNG(outside));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  const auto manifest = SignatureManifest::decode(bytes);
  appfuzz::require(SignatureManifest::decode(bytes) == manifest);
  const auto file = UserSignatureFile::decode(bytes);
  appfuzz::require(UserSignatureFile::decode(bytes) == file);
  if (!file) return 0;
  const QByteArray encoded = file->encode();
  appfuzz::require(!encoded.isEmpty());
  appfuzz::require(UserSignatureFile::decode(encoded) == file);

  appfuzz::writeFile(user() + QStringLiteral("/manifest.json"), bytes);
  const auto loaded = SignatureAssets::load(root(), user(), QString());
  appfuzz::require(loaded.has_value());
  appfuzz::require(!loaded->signatures.empty() && loaded->signatures[0].id == QStringLiteral("vizedir"));
  size_t pictures = 0;
  for (size_t i = 1; i < loaded->signatures.size(); ++i) {
    const SignatureAsset& a = loaded->signatures[i];
    appfuzz::require(a.id != QStringLiteral("vizedir"));
    appfuzz::require(safe(a));
    if (++pictures <= 4) appfuzz::require(SignatureAssets::image(a, root(), user(), QString()).isNull());
  }
  return 0;
}
