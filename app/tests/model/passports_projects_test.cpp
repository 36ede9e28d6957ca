// Passports checked by the core with their signer named and trusted or not
// (passports signed here with libsodium keys made in the test), the three
// passport sources, and project documents: suggested names, the saved file
// (sorted keys as jq -S gives them, integers kept, doubles read back the
// same), opening with its failures, and the 16-bit export read back with
// libpng.
#include "model_fixture.h"

#include "vesk_core.h"

#include <gtest/gtest.h>

#include <png.h>
#include <sodium.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

// Drives a VeskModel through queued panel answers, stored preferences and temporary folders, then
// judges its status lines and the files it writes. Signer, passport() and sign() build the
// passport texts; Bench writes them to disk and queues their path before the model call that asks
// for one. ProjectBench adds a looks root and a photo, which a project save needs before it will
// ask for a name. ProjectModelAccess reads the model's in-memory document and render result, so
// that a saved file or an exported picture can be compared with what the model held.
struct ProjectModelAccess {
  static nlohmann::json document(const VeskModel& m) { return m.projectDocument(); }
  static const VeskModel::OptProjectResult& result(const VeskModel& m) { return m.projectResult_; }
};

using ModelFixture::Fakes;
using json = nlohmann::json;

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

// ---- passports made here ---------------------------------------------------------------------

std::string base64Url(const unsigned char* bytes, size_t n) {
  // The length macro counts the terminating zero, so sodium_bin2base64 has room for it and the
  // string built from out.data() ends there. A 32-byte key becomes 43 characters without padding.
  std::vector<char> out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_URLSAFE_NO_PADDING));
  sodium_bin2base64(out.data(), out.size(), bytes, n, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return std::string(out.data());
}

// A new random Ed25519 key pair for each object, so two signers never share a fingerprint in
// practice and the values change from run to run. Expected lines must take the key and fingerprint
// from the object, not from literals.
struct Signer {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  Signer() {
    // Must come before the key pair is made. It returns 1 when the library is already initialised,
    // which is the case from the second Signer on, so just a negative result is a failure.
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
  }
  std::string publicKey() const { return base64Url(pk, sizeof pk); }
  // First 16 hex digits of the key's SHA-256.
  QString fingerprint() const {
    unsigned char hash[crypto_hash_sha256_BYTES];
    // The hash covers the 32 raw key bytes, not their base64 text; hashing the text would give
    // another fingerprint.
    crypto_hash_sha256(hash, pk, sizeof pk);
    // Two digits for each byte and the terminating zero: 65 characters for a 32-byte hash.
    char hex[2 * crypto_hash_sha256_BYTES + 1];
    sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
    return QString::fromLatin1(hex, 16);
  }
};

// A valid passport of 24 patches whose CIE76 values have the mean 1.234 and
// the maximum 3.5; unsigned.
json passport() {
  json patches = json::array();
  for (int i = 0; i < 24; ++i) {
    // The sum is 22 × 1.1 + 1.916 + 3.5 = 29.616, and 29.616 / 24 = 1.234. A change to the patch
    // count or to one of these values also needs new figures in "delta_e" below and in kLine.
    const double d = i < 22 ? 1.1 : (i == 22 ? 1.916 : 3.5);
    char id[8];
    std::snprintf(id, sizeof id, "P%02d", i + 1);
    // Reference and measurement differ in lightness alone, so the CIE76 distance, the square root
    // of d² + 0 + 0, is d itself and agrees with the stated "delta_e".
    patches.push_back({{"id", id},
                       {"name", "patch " + std::to_string(i + 1)},
                       {"reference_lab", {50, 0, 0}},
                       {"measured_lab", {50 + d, 0, 0}},
                       {"delta_e", d}});
  }
  return {{"schema", "vesk.passport"},
          {"version", "0.1.0"},
          {"id", "01HZX3J5K6M7N8P9Q0R1S2T3V4"},
          {"created", "2024-05-01T12:00:00Z"},
          {"body", {{"make", "Halvard"}, {"model", "H2"}, {"firmware", "1.0"}}},
          {"lens", {{"model", "35/2.8"}, {"focal_length_mm", 35}, {"aperture", 2.8}}},
          {"illuminant", {{"type", "daylight"}, {"cct_k", 5600}}},
          {"patches", patches},
          {"delta_e", {{"method", "CIE76"}, {"avg", 1.234}, {"max", 3.5}}},
          {"license", {{"type", "cc0-1.0"}, {"holder", "Test"}, {"terms", "none"}}},
          {"signature", nullptr}};
}

// Signs the canonical text (the core's, as any signer would ask for it).
std::string sign(json doc, const Signer& signer) {
  // doc is a copy, so the caller's document keeps its own signature member. Setting it to null
  // here means the text given to the core carries no signature, whatever the caller passed.
  doc["signature"] = nullptr;
  const std::string text = doc.dump();
  // The first call has no buffer and asks for the length; the second fills a string of exactly
  // that size and must report the same length again. A difference would mean that the signed bytes
  // are not the whole canonical text.
  const int64_t n = vesk_passport_canonical(text.data(), text.size(), nullptr, 0);
  EXPECT_GT(n, 0);
  std::string canonical(size_t(n), '\0');
  EXPECT_EQ(vesk_passport_canonical(text.data(), text.size(), canonical.data(), canonical.size()), n);
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(canonical.data()), canonical.size(),
                       signer.sk);
  // The signature is put in after signing, so it is not part of the bytes it covers.
  doc["signature"] = {{"alg", "ed25519"}, {"public_key", signer.publicKey()}, {"value", base64Url(sig, sizeof sig)}};
  // An indent of 2 also puts a space after each colon. The duplicate-key cases search for
  // "public_key" with that space, so a compact dump here would leave them nothing to replace.
  return doc.dump(2);
}

// Replaces the first occurrence. When the text is not there the test fails and the input comes
// back unchanged, so a case cannot quietly run on a text that was never altered.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The start of the line for passport() opened under the default name of Bench::check: its 24
// patches, mean and maximum, with three decimals. The tests append the part after "signature ".
const char* const kLine = "camera.json · VALID · 24 patches · avg 1.234 · max 3.500 · signature ";
// A rejected passport shows zeros whatever the file held: the signed case with version "0.2.0" has
// 24 patches and is still expected to report 0.
const char* const kInvalid = "camera.json · INVALID · 0 patches · avg 0.000 · max 0.000 · signature NOT VERIFIED";

// Holds all that one model works on. fakes and files are declared before model, so they are built
// before it and destroyed after it; moving model up would construct it from services of a fakes
// object that does not exist yet.
struct Bench {
  Fakes fakes;
  QTemporaryDir files;
  std::unique_ptr<VeskModel> model;
  explicit Bench(const LooksRoot& root = std::nullopt) : model(std::make_unique<VeskModel>(fakes.services(root))) {}
  VeskModel& m() { return *model; }
  QString file(const QString& name) const { return files.filePath(name); }
  // Opens the bytes as a passport file of that name.
  QString check(const QByteArray& bytes, const QString& name = QStringLiteral("camera.json")) {
    const QString path = file(name);
    EXPECT_TRUE(TestSupport::writeAll(path, bytes));
    // The panel answers from a queue, so the path has to be there before openPassport asks for it.
    fakes.panels->push(path);
    m().openPassport();
    return m().passportLine();
  }
};

}  // namespace

TEST(Passports, LineNamesTheSignerAndWhetherItIsTrusted) {
  const Signer a, b;
  const std::string signedA = sign(passport(), a);
  const std::string signedB = sign(passport(), b);
  const std::string keyA = a.publicKey(), keyB = b.publicKey();
  // The change is made after signing and keeps the document valid, so the expected line still says
  // VALID with 24 patches and just the signature part turns to NOT VERIFIED.
  json tampered = json::parse(signedA);
  tampered["patches"][0]["name"] = "changed";
  // Here the version is changed before signing, so the signature matches the broken document. The
  // expected line is INVALID all the same: a good signature does not make up for a failed schema
  // check.
  json broken = passport();
  broken["version"] = "0.2.0";

  struct Case {
    const char* what;
    std::optional<json> trusted;  // the preference; absent: not stored
    std::string text;
    QString line;
  };
  // Trust may be stored as a list, where the position of the key does not matter, or as one text;
  // a number does not make A trusted. For the doubled member the text is B's signature. With B
  // last it holds, but B is not in the list, so the signer is named as not trusted. With A last
  // the signature is checked against A's key and fails, although A is trusted.
  const Case cases[] = {
      {"trusted", json::array({keyB, keyA}), signedA, kLine + QStringLiteral("VERIFIED · key ") + a.fingerprint()},
      {"trusted as one text", json(keyA), signedA, kLine + QStringLiteral("VERIFIED · key ") + a.fingerprint()},
      {"untrusted", std::nullopt, signedA, kLine + QStringLiteral("valid, signer not trusted · key ") + a.fingerprint()},
      {"other signer trusted", json::array({keyB}), signedA,
       kLine + QStringLiteral("valid, signer not trusted · key ") + a.fingerprint()},
      {"setting of another type", json(5), signedA,
       kLine + QStringLiteral("valid, signer not trusted · key ") + a.fingerprint()},
      {"tampered", json::array({keyA}), tampered.dump(), kLine + QStringLiteral("NOT VERIFIED")},
      {"unsigned", json::array({keyA}), passport().dump(), kLine + QStringLiteral("NOT VERIFIED")},
      // The last of two "public_key" members is the one that counts.
      {"two keys, signer last", json::array({keyA}),
       replaced(signedB, "\"public_key\": \"" + keyB + "\"",
                "\"public_key\": \"" + keyA + "\", \"public_key\": \"" + keyB + "\""),
       kLine + QStringLiteral("valid, signer not trusted · key ") + b.fingerprint()},
      {"two keys, signer first", json::array({keyA}),
       replaced(signedB, "\"public_key\": \"" + keyB + "\"",
                "\"public_key\": \"" + keyB + "\", \"public_key\": \"" + keyA + "\""),
       kLine + QStringLiteral("NOT VERIFIED")},
      {"signed, breaks the schema", json::array({keyA}), sign(broken, a), kInvalid},
      {"not JSON", json::array({keyA}), "{ this is not json", kInvalid},
  };
  for (const Case& c : cases) {
    // A new Bench for each row, so that a setting stored for one case does not reach the next.
    Bench bench;
    if (c.trusted) bench.fakes.prefs->setValue("vesk.passport.trustedKeys", *c.trusted);
    EXPECT_EQ(bench.check(QByteArray::fromStdString(c.text)), c.line) << c.what;
  }
}

TEST(Passports, DefaultTrustIsTheBundledSigner) {
  const Signer a;
  Bench bench;
  // The key file is written after the model was constructed, so the expected line needs the model
  // to read it when a passport is checked. The line break at its end must not count as part of the
  // key.
  ModelFixture::put(bench.fakes.resources.path(), "passports/demo-signer.pub",
                    QByteArray::fromStdString(a.publicKey() + "\n"));
  EXPECT_EQ(bench.check(QByteArray::fromStdString(sign(passport(), a))),
            kLine + QStringLiteral("VERIFIED · key ") + a.fingerprint());
  // A stored setting replaces the default.
  bench.fakes.prefs->setValue("vesk.passport.trustedKeys", json::array());
  EXPECT_EQ(bench.check(QByteArray::fromStdString(sign(passport(), a))),
            kLine + QStringLiteral("valid, signer not trusted · key ") + a.fingerprint());
}

TEST(Passports, UnreadableFilesAndCancelledPanel) {
  Bench bench;
  // The bytes 0xFF and 0xFE never occur in UTF-8, so the file counts as unreadable. That is
  // another result than INVALID, which a readable text that is not JSON gets.
  EXPECT_EQ(bench.check(QByteArray("{\"schema\": \"vesk.passport\", \"x\": \"\xff\xfe\"}"), "bad.json"),
            "Could not read bad.json.");
  bench.fakes.panels->push(bench.file("missing.json"));
  bench.m().openPassport();
  EXPECT_EQ(bench.m().passportLine(), "Could not read missing.json.");
  // A cancelled panel leaves the line as it was, so the message about missing.json is still
  // expected afterwards.
  bench.fakes.panels->pushCancel();
  bench.m().openPassport();
  EXPECT_EQ(bench.m().passportLine(), "Could not read missing.json.");
}

TEST(Passports, BundledPassportsVerifyWithTheBundledSigner) {
  ModelFixture::ScopedCwd cwd;
  Fakes fakes;
  ModelServices services = fakes.services(QStringLiteral(VESK_ASSETS_DIR));
  // Replaces the fake resources folder, so that the signer's key is the one shipped with the
  // assets and not a file made by the fixture.
  services.resourcesFolder = QStringLiteral(VESK_ASSETS_DIR);
  VeskModel m(services);
  // The oracle: libsodium's SHA-256 of the published key.
  const QByteArray keyText = TestSupport::readAll(QStringLiteral(VESK_ASSETS_DIR "/passports/demo-signer.pub")).trimmed();
  // Larger than a key needs, so a key that is too long still decodes and is caught by the length
  // check of 32 instead.
  std::vector<unsigned char> key(64);
  size_t keyLen = 0;
  ASSERT_EQ(sodium_base642bin(key.data(), key.size(), keyText.constData(), size_t(keyText.size()), nullptr, &keyLen,
                              nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING),
            0);
  ASSERT_EQ(keyLen, 32u);
  unsigned char hash[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(hash, key.data(), keyLen);
  char hex[2 * crypto_hash_sha256_BYTES + 1];
  sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
  const QString tail = QStringLiteral(" · signature VERIFIED · key ") + QString::fromLatin1(hex, 16);

  m.demoPassport();
  EXPECT_TRUE(m.passportLine().startsWith("demo · VALID · ")) << m.passportLine().toStdString();
  EXPECT_TRUE(m.passportLine().endsWith(tail)) << m.passportLine().toStdString();
  // The number of shipped passports is fixed here, so adding or removing one needs a change to
  // this line. The loop then expects the same signer for all of them, so a passport edited without
  // being signed again fails.
  ASSERT_EQ(m.builtinPassports().size(), 3u);
  for (const BuiltinPassport& p : m.builtinPassports()) {
    m.openBuiltinPassport(p);
    EXPECT_TRUE(m.passportLine().startsWith(p.name + " · VALID · ")) << m.passportLine().toStdString();
    EXPECT_TRUE(m.passportLine().endsWith(tail)) << m.passportLine().toStdString();
  }
}

TEST(Passports, MissingBundledAndBuiltinPassports) {
  ModelFixture::ScopedCwd cwd;
  QTemporaryDir top;
  Bench bench(ModelFixture::buildLooksRoot(top.path()));
  bench.m().demoPassport();
  EXPECT_EQ(bench.m().passportLine(), "Bundled demo passport missing.");
  // The looks root lists one passport whose file does not exist yet. The list keeps such an entry,
  // and opening it reports the missing file by name.
  ASSERT_EQ(bench.m().builtinPassports().size(), 1u);
  bench.m().openBuiltinPassport(bench.m().builtinPassports().front());
  EXPECT_EQ(bench.m().passportLine(), "Built-in passport missing: p1.json");
  const Signer a;
  // The same model finds the file once it is there, so a missing file must not be remembered from
  // the first attempt. The line then begins with the entry's name "P1", not with the file name.
  ModelFixture::put(top.path(), "passports/p1.json", QByteArray::fromStdString(sign(passport(), a)));
  bench.m().openBuiltinPassport(bench.m().builtinPassports().front());
  EXPECT_EQ(bench.m().passportLine(), "P1 · VALID · 24 patches · avg 1.234 · max 3.500 · signature valid, signer not "
                                      "trusted · key " + a.fingerprint());
}

// ---- project documents ---------------------------------------------------------------------------

namespace {

// The name "Film" differs from the ids the tests pass, so a suggested file name such as
// film-1.vesk.json shows that it was made from the id.
Recipe recipe(const QString& id) {
  Recipe r;
  r.id = id;
  r.name = QStringLiteral("Film");
  r.sub = QStringLiteral("s");
  return r;
}

// The folders come first: the model starts over them.
struct ProjectFolders {
  ModelFixture::ScopedCwd cwd;
  QTemporaryDir top;
};

// Bases are built in the order they are listed, so top exists when its path goes to buildLooksRoot
// for the Bench base. As a member of ProjectBench the folder would be built too late for that.
struct ProjectBench : ProjectFolders, Bench {
  ProjectBench() : ProjectFolders(), Bench(ModelFixture::buildLooksRoot(top.path())) {}
  void openPhoto() {
    ASSERT_TRUE(TestSupport::gradientImage(96, 64).save(file("photo.png"), "PNG"));
    m().load(file("photo.png"));
    // The size takes 7 characters, as "×" is one QChar; what follows it in the status is not
    // compared. A failed assertion leaves this helper but not the test that called it.
    ASSERT_EQ(m().status().left(7), "96 × 64");
  }
  // Saves to `name` in the files folder; the path.
  QString save(const QString& name) {
    // The path is returned whether or not the save worked, so callers check recipeStatus before
    // they rely on the file.
    const QString path = file(name);
    fakes.panels->push(path);
    m().saveProject();
    return path;
  }
};

// True when both trees have the same shape, member order aside, the same
// number types, and bit-equal doubles.
void expectSame(const json& a, const json& b, const std::string& where = "") {
  // The parser stores 5 as unsigned while the model may hold it as signed, so the exact types are
  // not compared for integers. An integer against a double, such as 1 against 1.0, still fails.
  if (a.is_number_integer() || b.is_number_integer()) {  // signed or unsigned alike
    ASSERT_TRUE(a.is_number_integer() && b.is_number_integer()) << where;
    EXPECT_EQ(a, b) << where;
    return;
  }
  ASSERT_EQ(a.type(), b.type()) << where;
  if (a.is_object()) {
    // Equal sizes and each key of a found in b together mean equal key sets, so a member that b
    // has in excess is caught without a second loop.
    ASSERT_EQ(a.size(), b.size()) << where;
    for (auto it = a.begin(); it != a.end(); ++it) {
      ASSERT_TRUE(b.contains(it.key())) << where + "/" + it.key();
      expectSame(it.value(), b.at(it.key()), where + "/" + it.key());
    }
  } else if (a.is_array()) {
    ASSERT_EQ(a.size(), b.size()) << where;
    for (size_t i = 0; i < a.size(); ++i) expectSame(a[i], b[i], where + "/" + std::to_string(i));
  } else if (a.is_number_float()) {
    const double x = a.get<double>(), y = b.get<double>();
    // Comparing the bytes allows no rounding and tells 0.0 from -0.0, which == would not.
    EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0) << where << " " << x << " vs " << y;
  } else {
    EXPECT_EQ(a, b) << where;
  }
}

// Every object's members in ascending byte order; every "id" and "version"
// an integer.
void expectSortedWithIntegerIds(const nlohmann::ordered_json& v, const std::string& where = "") {
  if (v.is_object()) {
    std::string last;
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      // There is no previous key at the first member. From then on each key must be strictly
      // greater than the one before; std::string compares its characters as unsigned bytes, which
      // gives the byte order wanted here.
      if (!first) {
        EXPECT_LT(last, it.key()) << where;
      }
      first = false;
      last = it.key();
      if (it.key() == "id" || it.key() == "version") {
        EXPECT_TRUE(it.value().is_number_integer()) << where + "/" + it.key();
      }
      expectSortedWithIntegerIds(it.value(), where + "/" + it.key());
    }
  } else if (v.is_array()) {
    for (size_t i = 0; i < v.size(); ++i) expectSortedWithIntegerIds(v[i], where + "/" + std::to_string(i));
  }
}

ElementLayer layer(const QString& name, QColor colour) {
  const QImage image = ModelFixture::solid(12, 8, colour);
  ElementLayer l = ElementLayer::make(name, image, Platform::pngDataURL(image));
  l.opacity = 0.35;
  // The sum is 0.30000000000000004. A writer that kept 15 digits would bring back 0.3, which has
  // other bits and fails in expectSame.
  l.scale = 0.1 + 0.2;  // a double with no short decimal form
  l.rot = 12.5;
  return l;
}

}  // namespace

TEST(Projects, SuggestedNames) {
  struct Case {
    std::optional<QString> recipe;
    QString name;
  };
  // The three cases are no recipe, which gives the fixed name, an id used as it is, and an id with
  // a slash. The slash has to become an underscore, or the suggestion would read as a file in a
  // folder "zalu".
  for (const Case& c : {Case{std::nullopt, "vesk-tolv.vesk.json"}, Case{QStringLiteral("film-1"), "film-1.vesk.json"},
                        Case{QStringLiteral("zalu/soft"), "zalu_soft.vesk.json"}}) {
    ProjectBench b;
    b.openPhoto();
    if (c.recipe) b.m().assignActiveRecipe(recipe(*c.recipe));
    b.fakes.panels->pushCancel();
    // Taken after the photo and the recipe are set, as those steps may write the line too; what is
    // compared below is the effect of the cancelled save alone.
    const QString status = b.m().recipeStatus();
    b.m().saveProject();
    ASSERT_FALSE(b.fakes.panels->requests().empty());
    EXPECT_EQ(b.fakes.panels->requests().back().kind, ScriptedPanels::Kind::SaveFile);
    EXPECT_EQ(b.fakes.panels->requests().back().suggestedName, c.name);
    EXPECT_EQ(b.m().recipeStatus(), status);  // cancelled: nothing
  }
}

TEST(Projects, SaveNeedsAPhoto) {
  ProjectBench b;
  b.m().saveProject();
  EXPECT_EQ(b.m().recipeStatus(), "Open a photo first.");
  // The photo is checked before the panel opens, so the user is not asked for a name that could
  // not be used.
  EXPECT_TRUE(b.fakes.panels->requests().empty());
}

TEST(Projects, SavedFileRoundTrip) {
  ProjectBench b;
  b.openPhoto();
  b.m().assignActiveRecipe(recipe("film-1"));
  // The overlay in the middle has the amount 0 and must not become a layer. With the photo, two
  // overlays and three elements the file has 1 + 2 + 3 = 6 layers.
  b.m().modifyParams([](RecipeParams& p) {
    p.grain = 0.25;
    p.vignette = 0.1;
    p.overlays = {OverlayParam{.filter = "none", .amount = 0.5, .blend = "screen", .opacity = 0.4, .label = "A"},
                  OverlayParam{.filter = "none", .amount = 0, .blend = "screen", .opacity = 0.4, .label = "off"},
                  OverlayParam{.filter = "none", .amount = 0.7, .blend = "multiply", .opacity = 0.3, .label = "B"}};
  });
  b.m().assignRecipeLut(QStringLiteral("l1"));
  b.m().assignElements({layer("one", Qt::red), layer("two", Qt::green), layer("three", Qt::blue)});
  const QString path = b.save("film-1.vesk.json");
  EXPECT_EQ(b.m().recipeStatus(), "Saved film-1.vesk.json · 6 layer(s) · opens on desktop + Android");

  const QByteArray bytes = TestSupport::readAll(path);
  // ordered_json keeps the members as they stand in the file. Plain json sorts its keys while
  // parsing, so the order check would pass on it for a file in any order.
  const nlohmann::ordered_json inFileOrder = nlohmann::ordered_json::parse(bytes.toStdString());
  expectSortedWithIntegerIds(inFileOrder);
  EXPECT_TRUE(bytes.contains("\n  \"global\": {\n"));  // pretty-printed
  const json saved = json::parse(bytes.toStdString());
  // Nothing has changed the model since the save, so its document built now must equal the saved
  // one, doubles to the last bit.
  expectSame(saved, ProjectModelAccess::document(b.m()));
  ASSERT_EQ(saved["layers"].size(), 6u);
  std::vector<int> ids;
  for (const json& l : saved["layers"]) ids.push_back(l["id"].get<int>());
  // The left-out overlay still uses up its number: the overlays count from 2, so the first and
  // third get 2 and 4 and there is no 3. The elements count from 1000.
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 4, 1000, 1001, 1002}));
  EXPECT_EQ(saved["global"]["grain"], 0.25);
  EXPECT_EQ(saved["layers"][0]["lut"], "l1");

  // jq -S as the independent judge of the key order.
  const QString jq = QStandardPaths::findExecutable("jq");
  // Without jq installed this part is skipped; expectSortedWithIntegerIds above has already
  // checked the order at all depths.
  if (!jq.isEmpty()) {
    QProcess process;
    process.start(jq, {"-S", ".", path});
    ASSERT_TRUE(process.waitForFinished(60000));
    const nlohmann::ordered_json sorted = nlohmann::ordered_json::parse(process.readAllStandardOutput().toStdString());
    EXPECT_EQ(sorted, inFileOrder);
    std::vector<std::string> keys, jqKeys;
    for (auto it = inFileOrder.begin(); it != inFileOrder.end(); ++it) keys.push_back(it.key());
    for (auto it = sorted.begin(); it != sorted.end(); ++it) jqKeys.push_back(it.key());
    EXPECT_EQ(keys, jqKeys);
  }

  // Opened again, the project renders and replaces the preview.
  b.fakes.panels->push(path);
  b.m().openProject();
  // Opening a project leaves the recipe that was active during the save, and the 820 × 820 render
  // takes the place of the 96 × 64 photo.
  EXPECT_FALSE(b.m().activeRecipe());
  EXPECT_TRUE(b.m().projectOpen());
  ASSERT_TRUE(b.m().preview());
  EXPECT_EQ(b.m().preview()->size(), QSize(820, 820));
  EXPECT_EQ(b.m().status(), "820 × 820 · PROJECT");
  EXPECT_TRUE(b.m().projectLine().startsWith("film-1.vesk.json · project · ")) << b.m().projectLine().toStdString();
  // The number of images stands before the compared part and is left open; the one LUT is "l1",
  // assigned before the save.
  EXPECT_TRUE(b.m().projectLine().endsWith(" image(s) · 1 LUT(s)")) << b.m().projectLine().toStdString();
}

TEST(Projects, SaveWithoutRecipeWritesThePlainPhoto) {
  ProjectBench b;
  b.openPhoto();
  // With no active recipe these settings must stay out of the file: a grain of 0.9 in it would
  // mean that they leaked into the plain photo's project.
  b.m().modifyParams([](RecipeParams& p) { p.grain = 0.9; });  // not the recipe road's
  const QString path = b.save("plain.vesk.json");
  EXPECT_EQ(b.m().recipeStatus(), "Saved plain.vesk.json · 1 layer(s) · opens on desktop + Android");
  const json saved = json::parse(TestSupport::readAll(path).toStdString());
  for (const char* key : {"grain", "vignette", "letterbox"}) {
    ASSERT_TRUE(saved["global"][key].is_number()) << key;
    EXPECT_EQ(saved["global"][key].get<double>(), 0) << key;
  }
  EXPECT_EQ(saved["version"], 1);
  // The photo is embedded as a data URL, so the project does not depend on where photo.png lies.
  EXPECT_TRUE(saved["layers"][0]["imgSrc"].get<std::string>().starts_with("data:image/jpeg;base64,"));
}

TEST(Projects, FailedSaveKeepsTheOldFile) {
  ProjectBench b;
  b.openPhoto();
  const QString path = b.file("keep.vesk.json");
  ASSERT_TRUE(TestSupport::writeAll(path, "old project"));
  b.m().assignSignScale(std::numeric_limits<double>::quiet_NaN());  // JSON has no text for it
  b.fakes.panels->push(path);
  b.m().saveProject();
  EXPECT_TRUE(b.m().recipeStatus().startsWith("Save failed: ")) << b.m().recipeStatus().toStdString();
  EXPECT_EQ(TestSupport::readAll(path), QByteArray("old project"));

  // Back to a finite scale, so that the next failure comes from the missing folder and not from
  // the NaN again.
  b.m().assignSignScale(1);
  b.fakes.panels->push(b.file("no/such/folder/x.vesk.json"));
  b.m().saveProject();
  EXPECT_TRUE(b.m().recipeStatus().startsWith("Save failed: ")) << b.m().recipeStatus().toStdString();
}

TEST(Projects, OpenFailuresKeepThePreview) {
  ProjectBench b;
  b.openPhoto();
  // The cache key identifies the image data, so an equal key later means that the same preview is
  // still in place, not a new render that looks alike.
  const qint64 shown = b.m().preview()->cacheKey();

  b.m().assignActiveRecipe(recipe("film-1"));
  b.fakes.panels->pushCancel();
  b.m().openProject();
  EXPECT_FALSE(b.m().activeRecipe());  // left before asking
  EXPECT_EQ(b.m().preview()->cacheKey(), shown);

  struct Case {
    const char* name;
    QByteArray bytes;  // empty: no file
    const char* line;  // the start of the project line
  };
  const Case cases[] = {
      {"notjson.vesk.json", "this is { not json", "Project failed: "},
      {"bad.vesk.json", R"({"version": 0, "layers": "none"})", "Project failed: "},
      {"missing.vesk.json", QByteArray(), "Could not read missing.vesk.json."},
  };
  for (const Case& c : cases) {
    // The row without bytes writes no file, so its panel answer points to a path that does not
    // exist.
    if (!c.bytes.isEmpty()) {
      ASSERT_TRUE(TestSupport::writeAll(b.file(c.name), c.bytes));
    }
    b.fakes.panels->push(b.file(c.name));
    b.m().openProject();
    EXPECT_TRUE(b.m().projectLine().startsWith(c.line)) << c.name << ": " << b.m().projectLine().toStdString();
    // The unreadable file has a fixed message and is compared whole. For the other two the text
    // after the prefix comes from the renderer, so the test asks just that there is some.
    if (c.bytes.isEmpty()) {
      EXPECT_EQ(b.m().projectLine(), c.line);
    } else {
      EXPECT_GT(b.m().projectLine().size(), QString(c.line).size()) << c.name;  // the renderer's message
    }
    EXPECT_FALSE(b.m().projectOpen()) << c.name;
    EXPECT_EQ(b.m().preview()->cacheKey(), shown) << c.name;
  }
}

TEST(Projects, SixteenBitExportReadsBackWithLibpng) {
  ProjectBench b;
  b.m().exportProjectPNG();  // nothing open: no panel
  EXPECT_TRUE(b.fakes.panels->requests().empty());

  b.openPhoto();
  const QString project = b.save("p.vesk.json");
  b.fakes.panels->push(project);
  b.m().openProject();
  ASSERT_TRUE(b.m().projectOpen());

  const QString out = b.file("out.png");
  b.fakes.panels->push(out);
  b.m().exportProjectPNG();
  EXPECT_EQ(b.fakes.panels->requests().back().suggestedName, "vesk-project-16bit.png");
  EXPECT_EQ(b.m().projectLine(), "Saved out.png · 820 × 820 · 16-bit");

  FILE* fp = std::fopen(QFile::encodeName(out).constData(), "rb");
  ASSERT_TRUE(fp);
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back to this point with a value other than 0, which then
  // fails the assertion. It has to be set before the first read, or an error would abort the whole
  // test program.
  ASSERT_EQ(setjmp(png_jmpbuf(png)), 0);
  png_init_io(png, fp);
  png_read_info(png, info);
  ASSERT_EQ(png_get_image_width(png, info), 820u);
  ASSERT_EQ(png_get_image_height(png, info), 820u);
  ASSERT_EQ(png_get_bit_depth(png, info), 16);
  ASSERT_EQ(png_get_color_type(png, info), PNG_COLOR_TYPE_RGBA);
  // Four channels of two bytes make 8 bytes for a pixel, 6560 for a row. The size, depth and
  // colour type asserted above are what make this buffer large enough for png_read_row.
  std::vector<uint8_t> row(820 * 8);
  const std::vector<uint16_t>& want = ProjectModelAccess::result(b.m())->rgba16;
  // Differences are counted and checked once at the end, since there are 820 × 820 × 4 = 2,689,600
  // samples and a wrong export would otherwise print a message for each.
  size_t mismatches = 0;
  for (int y = 0; y < 820; ++y) {
    png_read_row(png, row.data(), nullptr);
    for (int i = 0; i < 820 * 4; ++i) {
      // The bytes 0x12 0x34 give 0x1234, whatever the byte order of the machine.
      const uint16_t v = uint16_t(row[2 * i] << 8 | row[2 * i + 1]);  // big-endian samples
      // Row y starts at y × 3280 in the model's buffer, which has no padding between rows.
      if (v != want[size_t(y) * 820 * 4 + size_t(i)]) ++mismatches;
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(fp);
  EXPECT_EQ(mismatches, 0u);

  b.fakes.panels->push(b.file("no/such/folder/out.png"));
  b.m().exportProjectPNG();
  EXPECT_TRUE(b.m().projectLine().startsWith("Save failed: ")) << b.m().projectLine().toStdString();
  // Cancelling after the failure keeps the failure line, just as a cancelled passport panel keeps
  // its line.
  b.fakes.panels->pushCancel();
  b.m().exportProjectPNG();
  EXPECT_TRUE(b.m().projectLine().startsWith("Save failed: "));
}
