// The preference file on any bytes. The store reads it without throwing and
// the same way twice; each typed read agrees with Qt's own JSON reader (a
// second, independent parser) where both read the file; a model started on
// the file takes its four preferences from those reads (or their defaults)
// and writes nothing; and after one write the file reads back as an object
// holding the new value and every member the old file held.
// Input: 8 header bytes (a little-endian double for the write; byte 0 bit 0
// also starts a model on the file), then the file's bytes.
#include "model_fuzz.h"
#include "strict_json.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <cstring>

namespace {

const char* const kKeys[] = {"vesk.sign.ink", "vesk.sign.outline", "vesk.uiScale", "vesk.ui.theme",
                             "vesk.passport.trustedKeys"};

QString path() { return appfuzz::folder(QStringLiteral("config/VeskTolv")) + QStringLiteral("/preferences.json"); }

QByteArray readBack() {
  QFile f(path());
  appfuzz::require(f.open(QIODevice::ReadOnly));
  return f.readAll();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  appfuzz::startGuiApp();
  appfuzz::enterScratchCwd();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  appfuzz::Input in(data, size, 8, 1);
  const QByteArray& bytes = in.parts[0];
  double written = 0;
  std::memcpy(&written, in.head.data(), sizeof written);
  QFile::remove(path());
  appfuzz::writeFile(path(), bytes);

  auto store = std::make_shared<JsonFilePreferences>(path());
  const JsonFilePreferences twice(path());
  const std::optional<QJsonDocument> qt = [&]() -> std::optional<QJsonDocument> {
    QJsonParseError error{};
    QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (doc.isNull()) return std::nullopt;
    return doc;
  }();
  bool storeHasAny = false;
  for (const char* key : kKeys) {
    const std::optional<nlohmann::json> v = store->value(key);
    appfuzz::require(v == twice.value(key));
    storeHasAny = storeHasAny || v.has_value();
    const std::optional<QString> s = store->string(key);
    const std::optional<double> n = store->number(key);
    appfuzz::require(!(s && n));
    if (n) appfuzz::require(std::isfinite(*n));
    if (qt && qt->isObject() && (s || n)) {
      const QJsonValue q = qt->object().value(QLatin1String(key));
      if (s) appfuzz::require(q.isString() && q.toString() == *s);
      if (n) appfuzz::require(q.isDouble() && q.toDouble() == *n);
    }
  }
  // Whatever the store holds came from a file that is one JSON object.
  if (storeHasAny) appfuzz::require(!qt || qt->isObject());

  if (in.head[0] & 1) {
    appfuzz::ModelFakes fakes;
    ModelServices services = fakes.services(std::nullopt, appfuzz::folder(QStringLiteral("resources")),
                                            appfuzz::folder(QStringLiteral("support")));
    services.preferences = store;
    {
      VeskModel model(services);
      appfuzz::require(model.signInk() == store->string("vesk.sign.ink").value_or(QStringLiteral("AUTO")));
      appfuzz::require(model.signOutline() == store->number("vesk.sign.outline").value_or(0));
      appfuzz::require(model.uiScale() == store->number("vesk.uiScale").value_or(1.18));
      appfuzz::require((model.theme() == TolvTheme::white) ==
                       (store->string("vesk.ui.theme") == std::optional<QString>(QStringLiteral("white"))));
      fakes.drain();
    }
    appfuzz::require(readBack() == bytes);
  }

  // One write: the old members stay, the new value reads back.
  const std::optional<nlohmann::json> old = StrictJson::parse(bytes);
  store->setNumber("vesk.uiScale", written);
  appfuzz::require(store->lastError().isEmpty());
  const JsonFilePreferences after(path());
  const std::optional<nlohmann::json> fresh = StrictJson::parse(readBack());
  appfuzz::require(fresh && fresh->is_object());
  if (std::isfinite(written)) {
    appfuzz::require(after.number("vesk.uiScale") == std::optional<double>(written));
  } else {
    appfuzz::require(!after.number("vesk.uiScale"));
  }
  if (old && old->is_object()) {
    for (auto it = old->begin(); it != old->end(); ++it) {
      if (it.key() == "vesk.uiScale") continue;
      appfuzz::require(fresh->contains(it.key()) && (*fresh)[it.key()] == it.value());
    }
  }
  return 0;
}
