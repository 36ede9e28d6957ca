/*
 * Checks which look manifests decode, and what the catalogue returns for a root folder on disk.
 * The decoding tests work in memory, by breaking one member at a time in a complete manifest or by
 * listing small documents. The others fill a LookRoot with a manifest and look files, then call
 * load or text, often changing a file between calls to show that nothing is remembered. A failure
 * of any kind is expected to come back as an absent value.
 */
#include "look_catalog.h"

#include "test_support.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

#include <sys/stat.h>
#include <string>

namespace {

using Json = nlohmann::json;

// Goes through serialised bytes, so the tests exercise the parser as well as the checks on
// members.
std::optional<LookManifest> decodeJson(const Json& json) {
  return LookManifest::decode(QByteArray::fromStdString(json.dump()));
}

// Has every member present and every array filled, so each one can be broken in turn. "missing"
// names no look in the list and must still be accepted.
const char* const kFull = R"({
  "brands": [{"id": "b1", "name": "Brand", "description": "about", "looks": ["l1", "missing"]}],
  "luts": [{"id": "l1", "name": "Look", "brand": "b1", "file": "looks/builtin/l1.cube", "description": "d"}]
})";

// Holds JSON pointers into kFull. A tested member not listed here, which means the two
// descriptions, counts as optional, so a new required member must be added here too.
const std::set<std::string> kRequired = {"/brands", "/luts", "/brands/0/id", "/brands/0/name", "/brands/0/looks",
                                         "/luts/0/id", "/luts/0/name", "/luts/0/brand", "/luts/0/file"};

// Gives replacements that must be refused for a string or an array. Other types give an empty list
// and so would go untested. null is left out because it is fine for an optional member; the test
// handles it separately.
std::vector<Json> wrongTypes(const Json& v) {
  if (v.is_string()) return {Json(1), Json(true), Json::object(), Json::array()};
  if (v.is_array()) {
    Json badElement = v;
    // Needs a non-empty array, since the first element decides what counts as wrong: a number
    // among strings, a text among objects. The good elements stay in front, so a decoder that
    // checks only the first one is caught.
    badElement.push_back(v[0].is_string() ? Json(1) : Json("x"));
    Json nullElement = v;
    // null may stand for an absent member but never for an element of a list.
    nullElement.push_back(nullptr);
    return {Json::object(), Json("x"), Json(1), badElement, nullElement};
  }
  return {};
}

class LookRoot {
 public:
  // EXPECT, because ASSERT contains a return and can't be used in a constructor.
  LookRoot() { EXPECT_TRUE(dir_.isValid()); }
  QString path() const { return dir_.path(); }
  // A failed ASSERT here leaves only this function; the calling test carries on.
  void write(const QString& relative, const QByteArray& bytes) const {
    ASSERT_TRUE(TestSupport::writeAll(dir_.filePath(relative), bytes));
  }
  void manifest(const Json& json) const { write("looks/builtin/manifest.json", QByteArray::fromStdString(json.dump())); }

 private:
  QTemporaryDir dir_;
};

// Takes pairs of id and file in order and allows repeated ids. Each look names a brand "b" that is
// not in the empty brand list, so loading must not insist on a match.
Json lookManifest(std::initializer_list<std::pair<const char*, const char*>> looks) {
  Json luts = Json::array();
  for (const auto& [id, file] : looks) luts.push_back({{"id", id}, {"name", id}, {"brand", "b"}, {"file", file}});
  // nlohmann reads a braced list as an object when each element is a pair starting with a string,
  // as here.
  return {{"brands", Json::array()}, {"luts", luts}};
}

}  // namespace

TEST(LookCatalog, DecodesEveryMember) {
  auto m = LookManifest::decode(QByteArray(kFull));
  ASSERT_TRUE(m);
  ASSERT_EQ(m->brands.size(), 1u);
  EXPECT_EQ(m->brands[0], LookBrand("b1", "Brand", QString("about"), {"l1", "missing"}));
  ASSERT_EQ(m->luts.size(), 1u);
  EXPECT_EQ(m->luts[0], LookLut("l1", "Look", "b1", "looks/builtin/l1.cube", QString("d")));
}

TEST(LookCatalog, MutationTable) {
  const Json full = Json::parse(kFull);
  const auto base = decodeJson(full);
  ASSERT_TRUE(base);
  const std::vector<std::pair<std::string, std::string>> members = {
      {"", "brands"},          {"", "luts"},           {"/brands/0", "id"},  {"/brands/0", "name"},
      {"/brands/0", "description"}, {"/brands/0", "looks"}, {"/luts/0", "id"}, {"/luts/0", "name"},
      {"/luts/0", "brand"},    {"/luts/0", "file"},    {"/luts/0", "description"}};
  for (const auto& [parent, key] : members) {
    const std::string pointer = parent + "/" + key;
    SCOPED_TRACE(pointer);
    const Json::json_pointer ptr(pointer), parentPtr(parent);
    const bool required = kRequired.count(pointer) > 0;
    // A wrong type is refused for optional members too, not treated as absent.
    for (const Json& bad : wrongTypes(full.at(ptr))) {
      Json mutated = full;
      mutated[ptr] = bad;
      EXPECT_FALSE(decodeJson(mutated)) << "accepted " << bad.dump();
    }
    Json nulled = full;
    nulled[ptr] = nullptr;
    Json deleted = full;
    deleted[parentPtr].erase(key);
    const auto withNull = decodeJson(nulled), withoutIt = decodeJson(deleted);
    EXPECT_EQ(withNull.has_value(), !required);
    EXPECT_EQ(withoutIt.has_value(), !required);
    // Only the optional members get this far. null and a missing member must mean the same, and
    // the result must differ from the full one, which shows that the member is really read.
    if (withNull && withoutIt) {
      EXPECT_EQ(*withNull, *withoutIt);
      EXPECT_FALSE(*withNull == *base) << "member ignored";
    }
    Json extra = full;
    extra[parentPtr]["unlisted"] = Json::array({nullptr});
    // Key names are case-sensitive: if "ID" were taken for "id", the number would make decoding
    // fail.
    extra[parentPtr]["ID"] = 1;
    const auto withExtra = decodeJson(extra);
    ASSERT_TRUE(withExtra);
    EXPECT_EQ(*withExtra, *base);
  }
}

TEST(LookCatalog, EdgeCases) {
  struct Case {
    const char* name;
    const char* json;
    bool ok;
  };
  // An empty list is accepted where a missing or null one is not, and ids are not checked against
  // each other.
  const Case cases[] = {
      {"empty", R"({"brands": [], "luts": []})", true},
      {"brand without looks", R"({"brands": [{"id": "b", "name": "B"}], "luts": []})", false},
      {"looks null", R"({"brands": [{"id": "b", "name": "B", "looks": null}], "luts": []})", false},
      {"looks empty", R"({"brands": [{"id": "b", "name": "B", "looks": []}], "luts": []})", true},
      {"looks names an unknown id", R"({"brands": [{"id": "b", "name": "B", "looks": ["x"]}], "luts": []})", true},
      {"description null", R"({"brands": [], "luts": [{"id": "l", "name": "L", "brand": "b", "file": "f", "description": null}]})", true},
      {"look without brand", R"({"brands": [], "luts": [{"id": "l", "name": "L", "file": "f"}]})", false},
      {"no brands", R"({"luts": []})", false},
      {"top level array", R"([])", false},
  };
  for (const Case& c : cases) EXPECT_EQ(LookManifest::decode(QByteArray(c.json)).has_value(), c.ok) << c.name;
}

TEST(LookCatalog, LoadReadsTheManifestUnderTheRoot) {
  EXPECT_FALSE(LookCatalog::load(std::nullopt));
  LookRoot root;
  // The root exists here but holds no manifest yet.
  EXPECT_FALSE(LookCatalog::load(root.path()));
  root.manifest(lookManifest({{"a", "a.cube"}}));
  auto m = LookCatalog::load(root.path());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->luts.size(), 1u);
  // Read afresh on every call.
  root.manifest(lookManifest({{"a", "a.cube"}, {"b", "b.cube"}}));
  m = LookCatalog::load(root.path());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->luts.size(), 2u);
  // The text is cut off inside the array. load must return absent and not fall back on the
  // manifest it read before.
  root.write("looks/builtin/manifest.json", "{\"brands\": [], \"luts\": [");
  EXPECT_FALSE(LookCatalog::load(root.path()));
}

TEST(LookCatalog, TextReturnsTheBytesUnchanged) {
  LookRoot root;
  root.manifest(lookManifest({{"dup", "first.cube"},
                              {"dup", "second.cube"},
                              {"crlf", "sub/crlf.cube"},
                              {"ff", "ff.cube"},
                              {"overlong", "overlong.cube"},
                              {"surrogate", "surrogate.cube"},
                              {"truncated", "truncated.cube"},
                              {"above", "above.cube"},
                              {"up", "../x.cube"},
                              {"inner-up", "sub/../first.cube"},
                              {"absolute", "/etc/hostname"},
                              {"gone", "gone.cube"},
                              {"folder", "sub"}}));
  // Mixed line ends, blank lines and trailing spaces would reveal any trimming or newline
  // conversion.
  const QByteArray crlf = "TITLE \"x\"\r\nLUT_3D_SIZE 2\r\n0 0 0\r\n\r\n\n\n  ";
  root.write("first.cube", "first");
  root.write("second.cube", "second");
  root.write("sub/crlf.cube", crlf);
  // The literal is split because "\xffb" would be read as one longer hex escape.
  root.write("ff.cube", QByteArray("a\xff" "b"));
  // Malformed UTF-8, one kind per file: an overlong form of "/", then the surrogate U+D800, a
  // three-byte sequence without its last byte, and U+110000, just past the highest code point.
  root.write("overlong.cube", QByteArray("a\xc0\xaf"));
  root.write("surrogate.cube", QByteArray("a\xed\xa0\x80"));
  root.write("truncated.cube", QByteArray("a\xe2\x82"));
  root.write("above.cube", QByteArray("\xf4\x90\x80\x80"));
  // The file outside really exists, so "up" has to be refused for its path and not because nothing
  // is there.
  ASSERT_TRUE(TestSupport::writeAll(QDir(root.path()).absoluteFilePath("../x.cube"), "outside"));

  // With a repeated id the first entry wins.
  EXPECT_EQ(LookCatalog::text("dup", root.path()), QString("first"));
  EXPECT_EQ(LookCatalog::text("crlf", root.path()), QString::fromUtf8(crlf));
  // "inner-up" leads back to first.cube inside the root and is still refused, so a ".." part is
  // enough. "folder" names a directory that exists because sub/crlf.cube was written.
  for (const char* id : {"ff", "overlong", "surrogate", "truncated", "above", "up", "inner-up", "absolute", "gone",
                         "folder", "unknown", ""}) {
    EXPECT_FALSE(LookCatalog::text(id, root.path())) << id;
  }
  EXPECT_FALSE(LookCatalog::text("dup", std::nullopt));
  // An edit between two calls shows in the second.
  root.write("first.cube", "edited\n");
  EXPECT_EQ(LookCatalog::text("dup", root.path()), QString("edited\n"));
  // Multi-byte text comes back as written.
  root.write("first.cube", "TITLE \"Café 漢字 🎞\"\n");
  EXPECT_EQ(LookCatalog::text("dup", root.path()), QString::fromUtf8("TITLE \"Café 漢字 🎞\"\n"));
  // A manifest that no longer decodes gives absent.
  root.write("looks/builtin/manifest.json", "{}");
  EXPECT_FALSE(LookCatalog::text("dup", root.path()));
}

TEST(LookCatalog, PipesAreNotRead) {
  LookRoot root;
  root.manifest(lookManifest({{"pipe", "pipe.cube"}}));
  // Opening a pipe for reading normally waits for a writer, and there is none here, so code that
  // opened it would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(QFile::encodeName(QDir(root.path()).filePath("pipe.cube")).constData(), 0600), 0);
  EXPECT_FALSE(LookCatalog::text("pipe", root.path()));
  const QString manifest = QDir(root.path()).filePath("looks/builtin/manifest.json");
  // mkfifo fails if the path exists, so the real manifest has to go first. The look check above
  // needed it to find pipe.cube, hence this order.
  ASSERT_TRUE(QFile::remove(manifest));
  ASSERT_EQ(::mkfifo(QFile::encodeName(manifest).constData(), 0600), 0);
  EXPECT_FALSE(LookCatalog::load(root.path()));
}
