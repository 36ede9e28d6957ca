// Opening a passport file in the model ("Import .passport…") on any bytes,
// with any trusted-signer preference. The core's validation and signature
// check are fuzzed on their own; this target covers what the model adds: the
// strict UTF-8 read, its own reading of the signer's key, the trusted keys
// from the preferences and the line it shows.
// Input: "@@\n"-separated parts:
//   0  the passport file's bytes
//   1  the stored "vesk.passport.trustedKeys" as JSON (text that is not JSON
//      is stored as a string; empty: nothing stored)
// The line is "Could not read p.json." for bytes that are not UTF-8, else
// "p.json · VALID|INVALID · N patches · avg A · max M · signature S" where
// VALID and N follow the core's validation (N in 1..64, all zero when
// invalid) and S is "NOT VERIFIED" unless the core verifies the signature; a
// "VERIFIED" signer's fingerprint is one of the trusted keys'.
#include "model_fuzz.h"

#include "vesk_core.h"

#include <QCryptographicHash>
#include <QRegularExpression>

namespace {

VeskModel* model = nullptr;
appfuzz::ModelFakes* fakes = nullptr;

QString filePath() { return appfuzz::folder(QStringLiteral("open")) + QStringLiteral("/p.json"); }

// The fingerprints of the trusted key texts that decode to 32 bytes.
QStringList trustedFingerprints(const std::optional<nlohmann::json>& stored) {
  QStringList texts;
  if (stored && stored->is_string()) texts << QString::fromStdString(stored->get<std::string>());
  if (stored && stored->is_array())
    for (const nlohmann::json& item : *stored)
      if (item.is_string()) texts << QString::fromStdString(item.get<std::string>());
  QStringList out;
  for (const QString& t : texts) {
    const auto decoded = QByteArray::fromBase64Encoding(
        t.trimmed().toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray key = decoded.decoded;
    if (decoded && key.size() == 32)
      out << QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  appfuzz::startGuiApp();
  appfuzz::enterScratchCwd();
  fakes = new appfuzz::ModelFakes();
  model = new VeskModel(fakes->services(std::nullopt, appfuzz::folder(QStringLiteral("resources")),
                                        appfuzz::folder(QStringLiteral("support"))));
  fakes->drain();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  appfuzz::Input in(data, size, 0, 2);
  const QByteArray& bytes = in.parts[0];
  fakes->prefs->values.clear();
  if (!in.parts[1].isEmpty()) {
    const nlohmann::json parsed = nlohmann::json::parse(in.parts[1].begin(), in.parts[1].end(), nullptr, false);
    fakes->prefs->values["vesk.passport.trustedKeys"] =
        parsed.is_discarded() ? nlohmann::json(in.parts[1].toStdString()) : parsed;
  }
  appfuzz::writeFile(filePath(), bytes);
  fakes->panels->answer = filePath();
  model->openPassport();
  const QString line = model->passportLine();

  if (!Platform::isStrictUtf8(bytes)) {
    appfuzz::require(line == QStringLiteral("Could not read p.json."));
    return 0;
  }
  double summary[3] = {0, 0, 0};
  const int32_t valid = vesk_passport_validate(bytes.constData(), size_t(bytes.size()), summary);
  const int32_t verified = vesk_passport_verify(bytes.constData(), size_t(bytes.size()));
  static const QRegularExpression shape(QStringLiteral(
      "^p\\.json · (VALID|INVALID) · (\\d+) patches · avg (-?[0-9.]+|nan|-?inf) · max (-?[0-9.]+|nan|-?inf) · "
      "signature (NOT VERIFIED|VERIFIED · key ([0-9a-f]{16})|valid, signer not trusted · key ([0-9a-f]{16}))$"));
  const QRegularExpressionMatch m = shape.match(line);
  appfuzz::require(m.hasMatch());
  appfuzz::require((m.captured(1) == QStringLiteral("VALID")) == (valid == 0));
  const int patches = m.captured(2).toInt();
  if (valid == 0) {
    appfuzz::require(patches >= 1 && patches <= 64 && patches == int(summary[0]));
  } else {
    appfuzz::require(patches == 0 && m.captured(3) == QStringLiteral("0.000") &&
                     m.captured(4) == QStringLiteral("0.000"));
  }
  if (verified != 0) appfuzz::require(m.captured(5) == QStringLiteral("NOT VERIFIED"));
  if (!m.captured(6).isEmpty())
    appfuzz::require(trustedFingerprints(fakes->prefs->value("vesk.passport.trustedKeys")).contains(m.captured(6)));
  return 0;
}
