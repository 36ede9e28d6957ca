/*
 * Checks how signature logos are described, found and merged, using real files in a temporary
 * folder per test. Small builders produce manifest JSON, a fixture writes it or PNG pictures under
 * root, user and resources folders, and the loaders are then called with those folders. The record
 * tests work on bytes alone: strict decoding, exact encoding and text-to-enum mapping. The store
 * tests add files step by step and reload after each step, so the order of writes within a test
 * matters. The remaining tests cover slugs, the user folder path, owner-only folders and the rules
 * for accepting user entries.
 */
#include "signature_assets.h"
#include "signature_internal.h"

#include "test_support.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using Json = nlohmann::json;

// Builds a manifest with every required member, so a test can break one thing at a time. Each id
// doubles as the name and the file stem: "a" gives assets/signatures/a.png. Tests pass different
// ids, or another margin, to tell which manifest was loaded.
QByteArray builtinManifest(std::initializer_list<const char*> ids, double margin = 0.04) {
  Json sigs = Json::array();
  for (const char* id : ids) {
    sigs.push_back({{"id", id}, {"name", id}, {"file", std::string("assets/signatures/") + id + ".png"},
                    {"kind", "mark"}});
  }
  // The extra brace level around the placement and the size makes each a one-element array of
  // objects. With one level fewer the JSON library would build a plain object, which the decoder
  // refuses.
  Json m = {{"margin", margin},
            {"signatures", sigs},
            {"placements", {{{"id", "br"}, {"name", "Bottom right"}, {"h", "right"}, {"v", "bottom"}}}},
            {"sizes", {{{"id", "m"}, {"name", "M"}, {"markHeight", 0.1}, {"wordWidth", 0.3}}}}};
  return QByteArray::fromStdString(m.dump());
}

// Takes id and file separately so that either can be malformed alone. The entries go into an
// array, so repeated ids survive into the JSON.
QByteArray userManifest(std::initializer_list<std::pair<const char*, const char*>> entries) {
  Json sigs = Json::array();
  for (const auto& [id, file] : entries) sigs.push_back({{"id", id}, {"name", "n"}, {"file", file}, {"kind", "mark"}});
  return QByteArray::fromStdString(Json({{"signatures", sigs}}).dump());
}

QStringList ids(const SignatureManifest& m) {
  QStringList out;
  for (const SignatureAsset& a : m.signatures) out << a.id;
  return out;
}

// Owns a temporary tree that is deleted with the fixture. The three subfolders don't exist until
// something is written into them, which lets tests cover missing folders too. A failed ASSERT in a
// helper leaves only that helper; the test body carries on.
struct Folders {
  QTemporaryDir dir;
  QString root() const { return dir.filePath("root"); }
  QString resources() const { return dir.filePath("resources"); }
  QString user() const { return dir.filePath("user"); }
  void write(const QString& path, const QByteArray& bytes) const { ASSERT_TRUE(TestSupport::writeAll(path, bytes)); }
  // Picture size serves as the identity of a file: tests give each candidate its own dimensions
  // and read them back to see which was chosen.
  void png(const QString& path, QColor colour, int w = 3, int h = 2) const {
    QImage img(w, h, QImage::Format_RGBA8888);
    img.fill(colour);
    // QImage::save doesn't create missing folders, so the parent has to exist first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    ASSERT_TRUE(img.save(path, "PNG"));
  }
};

}  // namespace

TEST(SignatureRecords, InkIsCaseExact) {
  EXPECT_EQ(signInkFromText("AUTO"), SignInk::Auto);
  EXPECT_EQ(signInkFromText("WHITE"), SignInk::White);
  EXPECT_EQ(signInkFromText("BLACK"), SignInk::Black);
  EXPECT_EQ(signInkFromText("ADAPT"), SignInk::Adapt);
  for (const char* bad : {"auto", "Auto", " AUTO", "AUTO ", "", "GREY"}) EXPECT_FALSE(signInkFromText(bad)) << bad;
  // Going through text and back for all four values ties the two functions together, so changing a
  // spelling in one of them fails here.
  for (SignInk ink : {SignInk::White, SignInk::Black, SignInk::Auto, SignInk::Adapt}) {
    EXPECT_EQ(signInkFromText(signInkText(ink)), ink);
  }
}

TEST(SignatureRecords, ManifestDecodingIsStrict) {
  const QByteArray good = builtinManifest({"a"});
  auto m = SignatureManifest::decode(good);
  ASSERT_TRUE(m);
  // Exact comparison of doubles works because the JSON library writes enough digits for 0.04 to
  // parse back to the same value.
  EXPECT_EQ(m->margin, 0.04);
  EXPECT_EQ(m->signatures, std::vector<SignatureAsset>{SignatureAsset("a", "a", "assets/signatures/a.png", "mark")});
  EXPECT_EQ(m->placements, std::vector<SignaturePlacement>{SignaturePlacement("br", "Bottom right", "right", "bottom")});
  EXPECT_EQ(m->sizes, std::vector<SignatureSize>{SignatureSize("m", "M", 0.1, 0.3)});

  // Every member is required; wrong types, nulls and deletions fail.
  const Json full = Json::parse(good.toStdString());
  const std::vector<std::string> pointers = {"/margin", "/signatures", "/placements", "/sizes",
                                             "/signatures/0/id", "/signatures/0/name", "/signatures/0/file",
                                             "/signatures/0/kind", "/placements/0/id", "/placements/0/name",
                                             "/placements/0/h", "/placements/0/v", "/sizes/0/id", "/sizes/0/name",
                                             "/sizes/0/markHeight", "/sizes/0/wordWidth"};
  for (const std::string& p : pointers) {
    SCOPED_TRACE(p);
    const Json::json_pointer ptr(p);
    // Const at() throws on a path that doesn't exist, so a mistyped pointer fails the test. The
    // non-const operator[] below could instead add a new member and test nothing useful.
    const Json& v = full.at(ptr);
    std::vector<Json> bad = {nullptr};
    if (v.is_string()) bad.insert(bad.end(), {Json(1), Json(true), Json::array()});
    // Numeric text such as "0.1" is among the bad values: the decoder must not convert strings to
    // numbers, nor booleans.
    if (v.is_number()) bad.insert(bad.end(), {Json("0.1"), Json(true), Json::object()});
    // The last two values are proper arrays with a bad element, so a list is refused as a whole
    // when one entry can't be decoded.
    if (v.is_array()) bad.insert(bad.end(), {Json::object(), Json::array({nullptr}), Json::array({"x"})});
    for (const Json& b : bad) {
      Json mutated = full;
      mutated[ptr] = b;
      EXPECT_FALSE(SignatureManifest::decode(QByteArray::fromStdString(mutated.dump()))) << b.dump();
    }
    Json deleted = full;
    // Erasing needs the container and the key apart: "/sizes/0/id" splits into "/sizes/0" and
    // "id", and "/margin" into the document itself and "margin".
    deleted[ptr.parent_pointer()].erase(ptr.back());
    EXPECT_FALSE(SignatureManifest::decode(QByteArray::fromStdString(deleted.dump())));
  }
  // Unknown members are ignored at the top level and inside entries, and the result equals the
  // plain decode.
  Json extra = full;
  extra["extra"] = 1;
  extra["signatures"][0]["more"] = Json::object();
  EXPECT_EQ(SignatureManifest::decode(QByteArray::fromStdString(extra.dump())), m);
}

TEST(SignatureRecords, UserFileRoundTripsCompactInMemberOrder) {
  const UserSignatureFile file({SignatureAsset("my-logo", "ROWNEL MY LOGO", "assets/signatures/my-logo.png", "mark"),
                                SignatureAsset("品牌", "品牌", "assets/signatures/品牌.png", "wordmark")});
  const QByteArray bytes = file.encode();
  EXPECT_EQ(bytes, QByteArray("{\"signatures\":[{\"id\":\"my-logo\",\"name\":\"ROWNEL MY LOGO\",\"file\":"
                              "\"assets/signatures/my-logo.png\",\"kind\":\"mark\"},{\"id\":\"") +
                       QString("品牌").toUtf8() + "\",\"name\":\"" + QString("品牌").toUtf8() +
                       "\",\"file\":\"assets/signatures/" + QString("品牌").toUtf8() +
                       ".png\",\"kind\":\"wordmark\"}]}");
  EXPECT_EQ(UserSignatureFile::decode(bytes), file);
  // An empty list is still written out, and it has to be: "{}" without the member is refused
  // below.
  EXPECT_EQ(UserSignatureFile().encode(), QByteArray("{\"signatures\":[]}"));
  EXPECT_FALSE(UserSignatureFile::decode("{\"signatures\":[{\"id\":\"x\",\"name\":\"x\",\"file\":\"x\"}]}"));
  EXPECT_FALSE(UserSignatureFile::decode("{}"));
}

// Files are added from the weakest candidate to the strongest, so each new one must take over from
// the last. The order is root/assets/signatures, root/signatures, resources/signatures,
// resources/assets/signatures. Writing the strongest first would hide the others.
TEST(SignatureStore, LoadCandidatesInOrder) {
  Folders f;
  // Nothing anywhere: absent.
  EXPECT_FALSE(SignatureAssets::load(f.root(), f.user(), f.resources()));
  // Only the fourth candidate.
  f.write(f.resources() + "/assets/signatures/manifest.json", builtinManifest({"fourth"}));
  auto m = SignatureAssets::load(f.root(), f.user(), f.resources());
  ASSERT_TRUE(m);
  EXPECT_EQ(ids(*m), QStringList{"fourth"});
  f.write(f.resources() + "/signatures/manifest.json", builtinManifest({"third"}));
  EXPECT_EQ(ids(*SignatureAssets::load(f.root(), f.user(), f.resources())), QStringList{"third"});
  // Without a root the root's candidates are not consulted.
  f.write(f.root() + "/signatures/manifest.json", builtinManifest({"second"}));
  EXPECT_EQ(ids(*SignatureAssets::load(std::nullopt, f.user(), f.resources())), QStringList{"third"});
  EXPECT_EQ(ids(*SignatureAssets::load(f.root(), f.user(), f.resources())), QStringList{"second"});
  // The first candidate lacks "margin": skipped.
  Json noMargin = Json::parse(builtinManifest({"first"}).toStdString());
  noMargin.erase("margin");
  f.write(f.root() + "/assets/signatures/manifest.json", QByteArray::fromStdString(noMargin.dump()));
  // An undecodable candidate doesn't end the search; the next one is used.
  EXPECT_EQ(ids(*SignatureAssets::load(f.root(), f.user(), f.resources())), QStringList{"second"});
  f.write(f.root() + "/assets/signatures/manifest.json", builtinManifest({"first"}));
  EXPECT_EQ(ids(*SignatureAssets::load(f.root(), f.user(), f.resources())), QStringList{"first"});
  // A missing resources folder is no candidate.
  EXPECT_EQ(ids(*SignatureAssets::load(f.root(), f.user(), f.dir.filePath("nowhere"))), QStringList{"first"});
}

TEST(SignatureStore, UserSignaturesMerge) {
  Folders f;
  f.write(f.user() + "/manifest.json", userManifest({{"mine", "assets/signatures/mine.png"}}));
  // No built-in manifest: absent even with user logos.
  EXPECT_FALSE(SignatureAssets::load(f.root(), f.user(), f.resources()));

  f.write(f.root() + "/signatures/manifest.json", builtinManifest({"a", "b"}, 0.05));
  // Of twelve entries three survive. "b" collides with a built-in id and adds nothing, while both
  // "new" entries stay, so duplicates are dropped only against built-ins. "c" shows that a bare
  // file name is enough. The other eight fail on the id (a slash, a backslash, ".." even inside
  // "x..y", or empty) or on the path: "assets/../../x.png" goes down one level and up two, ending
  // above the root.
  f.write(f.user() + "/manifest.json",
          userManifest({{"b", "assets/signatures/b.png"},
                        {"new", "assets/signatures/new.png"},
                        {"new", "assets/signatures/new-again.png"},
                        {"c", "c.png"},
                        {"../up", "assets/signatures/up.png"},
                        {"a/b", "assets/signatures/ab.png"},
                        {"a\\b", "assets/signatures/ab.png"},
                        {"x..y", "assets/signatures/xy.png"},
                        {"climb", "../x.png"},
                        {"inner", "assets/../../x.png"},
                        {"abs", "/etc/x.png"},
                        {"", "assets/signatures/empty.png"}}));
  auto m = SignatureAssets::load(f.root(), f.user(), f.resources());
  ASSERT_TRUE(m);
  EXPECT_EQ(ids(*m), (QStringList{"a", "b", "new", "new", "c"}));
  // Margin and placements come from the built-in manifest; the user file contributes signatures
  // only.
  EXPECT_EQ(m->margin, 0.05);
  EXPECT_EQ(m->placements.size(), 1u);

  // A user file that is not JSON (or does not decode) leaves the built-ins.
  for (const QByteArray& bad : {QByteArray("{not json"), QByteArray("{\"signatures\": [{\"id\": 1}]}")}) {
    f.write(f.user() + "/manifest.json", bad);
    m = SignatureAssets::load(f.root(), f.user(), f.resources());
    ASSERT_TRUE(m);
    EXPECT_EQ(ids(*m), (QStringList{"a", "b"}));
  }
  // An empty user folder text means no store.
  EXPECT_EQ(ids(*SignatureAssets::load(f.root(), QString(), f.resources())), (QStringList{"a", "b"}));
}

// Again works from weakest to strongest, but here the user folder comes last, after the resources
// folder and both root folders. The sizes 4x5, 6x6, 7x7 and 8x8 show which file won.
TEST(SignatureStore, ImageCandidates) {
  Folders f;
  const SignatureAsset logo("logo-2", "L", "assets/signatures/logo-2.png", "mark");
  EXPECT_TRUE(SignatureAssets::image(logo, f.root(), f.user(), f.resources()).isNull());
  f.png(f.user() + "/logo-2.png", QColor(255, 255, 255, 100), 4, 5);
  QImage img = SignatureAssets::image(logo, f.root(), f.user(), f.resources());
  ASSERT_FALSE(img.isNull());
  EXPECT_EQ(img.size(), QSize(4, 5));
  f.png(f.resources() + "/signatures/logo-2.png", Qt::red, 6, 6);
  EXPECT_EQ(SignatureAssets::image(logo, f.root(), f.user(), f.resources()).size(), QSize(6, 6));
  f.png(f.root() + "/signatures/logo-2.png", Qt::red, 7, 7);
  EXPECT_EQ(SignatureAssets::image(logo, f.root(), f.user(), f.resources()).size(), QSize(7, 7));
  // Without a root the root's candidates are passed over.
  EXPECT_EQ(SignatureAssets::image(logo, std::nullopt, f.user(), f.resources()).size(), QSize(6, 6));
  f.png(f.root() + "/assets/signatures/logo-2.png", Qt::red, 8, 8);
  EXPECT_EQ(SignatureAssets::image(logo, f.root(), f.user(), f.resources()).size(), QSize(8, 8));
  // A file that is not a picture is passed over.
  f.write(f.root() + "/assets/signatures/logo-2.png", "not a picture");
  EXPECT_EQ(SignatureAssets::image(logo, f.root(), f.user(), f.resources()).size(), QSize(7, 7));

  // Paths that climb out of the root are never read; the last component is
  // still looked up in the signature folders.
  f.png(f.dir.filePath("x.png"), Qt::blue, 9, 9);
  const SignatureAsset climbing("c", "C", "../x.png", "mark");
  EXPECT_TRUE(SignatureAssets::image(climbing, f.root(), f.user(), f.resources()).isNull());
  const SignatureAsset absolute("c", "C", f.dir.filePath("x.png"), "mark");
  EXPECT_TRUE(SignatureAssets::image(absolute, f.root(), f.user(), f.resources()).isNull());
  // The last component here is "..", which names a folder in any place it is looked up, so no
  // picture may come back.
  const SignatureAsset dotdot("c", "C", "assets/..", "mark");
  EXPECT_TRUE(SignatureAssets::image(dotdot, f.root(), f.dir.filePath("user/sub"), f.resources()).isNull());
  // The same climbing entry now succeeds through its last component, x.png, found in the user
  // folder. The 2x2 size tells it apart from the 9x9 picture outside.
  f.png(f.user() + "/x.png", Qt::blue, 2, 2);
  EXPECT_EQ(SignatureAssets::image(climbing, f.root(), f.user(), f.resources()).size(), QSize(2, 2));
  EXPECT_TRUE(SignatureAssets::image(SignatureAsset("n", "n", "nothing.png", "mark"), f.root(), f.user(),
                                     f.resources()).isNull());
}

TEST(SignatureStore, Slug) {
  // Text is lower-cased, each run of characters that are neither letters nor numbers becomes one
  // hyphen, and hyphens at the ends go: "My Logo (Gold)" gives "my-logo-gold". Nothing is
  // normalised first, so "e" plus a combining accent loses the accent while the single character é
  // keeps it. Fractions and Roman numerals count as numbers. Input without letters or numbers
  // gives an empty slug, which the entry check refuses as an id.
  const std::pair<QString, QString> cases[] = {
      {"My Logo (Gold)", "my-logo-gold"},
      {"  --  ", ""},
      {QString::fromUtf8("品牌 标志"), QString::fromUtf8("品牌-标志")},
      {QString::fromUtf8("Cafe\u0301"), "cafe"},
      {QString::fromUtf8("Caf\u00e9"), QString::fromUtf8("caf\u00e9")},
      {QString::fromUtf8("Logo \u0661\u0662\u0663"), QString::fromUtf8("logo-\u0661\u0662\u0663")},
      {QString::fromUtf8("\u00bd Moon \u2167"), QString::fromUtf8("\u00bd-moon-\u2177")},
      // Full lower-casing: U+0130 becomes "i" + U+0307, and the combining dot
      // is neither a letter nor a number.
      {QString::fromUtf8("\u0130stanbul"), "i-stanbul"},
      {"a__b..c", "a-b-c"},
      {"ROWNEL", "rownel"},
      {QString::fromUtf8("🎞 Film 🎞"), "film"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(SignatureAssets::slug(in), want) << in.toStdString();
}

TEST(SignatureStore, UserDirUnderTheDataFolder) {
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  ASSERT_FALSE(data.isEmpty());
  EXPECT_EQ(SignatureAssets::userDir(), QDir(data).filePath("VESK TOLV/signatures"));
  // Asking for the path must not create the folder. This holds only while nothing else has created
  // it in the data location the tests run with.
  EXPECT_FALSE(QFileInfo::exists(SignatureAssets::userDir()));
}

TEST(SignatureStore, PrivateFallbackFolder) {
  QTemporaryDir dir;
  auto made = SignatureDetail::privateFolder(dir.path(), "own");
  ASSERT_TRUE(made);
  struct stat st {};
  // lstat looks at the entry itself, where stat would follow a link and report its target.
  ASSERT_EQ(::lstat(QFile::encodeName(*made).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A second call accepts the existing folder and returns the same path.
  EXPECT_EQ(SignatureDetail::privateFolder(dir.path(), "own"), made);
  // Shared permissions, a link or a plain file are refused.
  ASSERT_EQ(::chmod(QFile::encodeName(*made).constData(), 0777), 0);
  EXPECT_FALSE(SignatureDetail::privateFolder(dir.path(), "own"));
  // The target gets owner-only permissions so that it would pass on its own; the refusal below is
  // then due to the link alone.
  ASSERT_TRUE(QDir().mkdir(dir.filePath("target"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  ASSERT_TRUE(QFile::link(dir.filePath("target"), dir.filePath("link")));
  EXPECT_FALSE(SignatureDetail::privateFolder(dir.path(), "link"));
  ASSERT_TRUE(TestSupport::writeAll(dir.filePath("file"), "x"));
  EXPECT_FALSE(SignatureDetail::privateFolder(dir.path(), "file"));
  // Missing parent folders are not created; the call fails instead.
  EXPECT_FALSE(SignatureDetail::privateFolder(dir.filePath("missing/deeper"), "x"));
}

TEST(SignatureStore, SafeUserEntries) {
  // Each refused row breaks one rule while its other field stays valid, so a failure points to
  // that rule. Empty names and kinds pass, as they play no part in the decision.
  const std::pair<SignatureAsset, bool> cases[] = {
      {SignatureAsset("ok", "", "assets/signatures/ok.png", ""), true},
      {SignatureAsset("品牌-2", "", "assets/signatures/品牌-2.png", ""), true},
      {SignatureAsset("a/b", "", "x.png", ""), false},
      {SignatureAsset("a\\b", "", "x.png", ""), false},
      {SignatureAsset("..", "", "x.png", ""), false},
      {SignatureAsset("", "", "x.png", ""), false},
      {SignatureAsset("ok", "", "../x.png", ""), false},
      {SignatureAsset("ok", "", "a/../../x.png", ""), false},
      {SignatureAsset("ok", "", "/abs/x.png", ""), false},
      {SignatureAsset("ok", "", "", ""), false},
  };
  for (const auto& [asset, safe] : cases) {
    EXPECT_EQ(SignatureDetail::isSafeUserEntry(asset), safe) << asset.id.toStdString() << " " << asset.file.toStdString();
  }
}
