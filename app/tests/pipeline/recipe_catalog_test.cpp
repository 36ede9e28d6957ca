/*
 * Feeds JSON text to RecipeManifest::decode and checks which texts give a manifest, what the
 * decoded tree holds, and what its helper methods return. Decoding is all or nothing: a wrong type
 * or a missing required member anywhere leaves an empty optional, while unknown members are
 * ignored. The table tests start from one full fixture, change a single spot in a fresh copy,
 * serialise it again and compare the outcome with the untouched decode. Later tests cover the
 * order of flattened recipes, the choice of a filter's kind, constructor defaults and the nesting
 * limit.
 */
#include "recipe_catalog.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <QStringList>

#include <functional>
#include <set>
#include <string>

namespace {

using Json = nlohmann::json;

// The byte array takes its length from the string rather than from a terminator, so malformed
// bytes such as 0xff reach the decoder unchanged.
std::optional<RecipeManifest> decodeText(const std::string& text) {
  return RecipeManifest::decode(QByteArray::fromStdString(text));
}
// dump() throws on strings that are not valid UTF-8, so cases with bad bytes have to go through
// decodeText instead.
std::optional<RecipeManifest> decodeJson(const Json& json) { return decodeText(json.dump()); }

// One manifest that uses every member of every record.
const char* const kFull = R"({
  "luts": [{"id": "l1", "name": "Look one", "file": "looks/l1.cube"}],
  "groups": [{
    "id": "g", "name": "Group", "sub": "group sub",
    "recipes": [{
      "id": "r", "name": "Recipe", "sub": "recipe sub", "ref": "ref text", "lut": "l1",
      "grade": {"exposure": 0.1, "contrast": 0.2, "saturation": 1.1, "temp": 3, "tint": -2,
                "highlights": -0.3, "shadows": 0.4},
      "filter": "bloom", "amount": 0.7,
      "fx": [{"type": "grain", "filter": "halation", "amount": 0.3, "blend": "screen",
              "opacity": 0.6, "mask": "ellipse", "tol": 0.25}],
      "overlays": [{"type": "t2", "filter": "f2", "amount": 0.5, "blend": "multiply",
                    "opacity": 0.9, "mask": "strip", "tol": 0.1}],
      "global": {"grain": 0.2, "vignette": 0.3, "letterbox": 0.1, "bg": "#101010"},
      "brush": {"overlays": [{"type": "t3", "filter": "f3", "amount": 0.4, "blend": "overlay",
                              "opacity": 0.8, "mask": "torn", "tol": 0.5}],
                "tint": "#ff6a2a", "tintOpacity": 0.5, "tintBlend": "screen"},
      "components": [{"kind": "bokeh", "opacity": 0.5, "scale": 1.2, "blend": "screen",
                      "filter": "none", "amount": 0.3}]
    }],
    "children": [{"id": "h", "name": "Child", "sub": "child sub",
                  "recipes": [{"id": "r2", "name": "Two", "sub": "s2"}], "children": []}]
  }]
})";

// Members whose absence fails the file, as JSON pointers into kFull.
const std::set<std::string> kRequired = {
    "/luts", "/groups", "/luts/0/id", "/luts/0/name", "/luts/0/file", "/groups/0/id", "/groups/0/name",
    "/groups/0/recipes/0/id", "/groups/0/recipes/0/name", "/groups/0/recipes/0/sub",
    "/groups/0/recipes/0/components/0/kind", "/groups/0/children/0/id", "/groups/0/children/0/name",
    "/groups/0/children/0/recipes/0/id", "/groups/0/children/0/recipes/0/name",
    "/groups/0/children/0/recipes/0/sub"};

// Every member of every object in the tree: (pointer of the object, key).
void collectMembers(const Json& value, const std::string& pointer,
                    std::vector<std::pair<std::string, std::string>>& out) {
  // The root has the empty pointer, so its members are recorded as ("", "luts") and ("",
  // "groups"). Keys are appended without JSON pointer escaping, which works because no fixture key
  // contains a slash or a tilde.
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      out.emplace_back(pointer, it.key());
      collectMembers(it.value(), pointer + "/" + it.key(), out);
    }
  } else if (value.is_array()) {
    // Array elements are not members themselves; the index only extends the pointer, so the first
    // look's id is recorded as ("/luts/0", "id").
    for (size_t i = 0; i < value.size(); ++i) collectMembers(value[i], pointer + "/" + std::to_string(i), out);
  }
}

// Values of the wrong JSON type for a member whose fixture value is `v`.
std::vector<Json> wrongTypes(const Json& v) {
  // Null is left out of these lists because it means "absent" for optional members; the mutation
  // test handles it separately.
  if (v.is_string()) return {Json(1), Json(true), Json::object(), Json::array()};
  // The text "0.5" and the two booleans catch a decoder that converts to a number instead of
  // checking the type.
  if (v.is_number()) return {Json("0.5"), Json(true), Json(false), Json::object(), Json::array()};
  if (v.is_object()) return {Json::array(), Json("x"), Json(1)};
  if (v.is_array()) {
    // The last entry is an array whose only element is null, so the container has the right type
    // and just its content is wrong.
    std::vector<Json> out = {Json::object(), Json("x"), Json(1), Json::array({nullptr})};
    // An element of the wrong type, after the good ones.
    Json bad = v;
    // The emptiness test must come first, since v[0] does not exist for an empty array such as the
    // inner "children".
    const bool ofStrings = !v.empty() && v[0].is_string();
    // The added element must differ in type from the good ones: a number among strings, otherwise
    // a string. The fixture's arrays hold objects or nothing, so they get "x".
    bad.push_back(ofStrings ? Json(1) : Json("x"));
    out.push_back(bad);
    Json withNull = v;
    withNull.push_back(nullptr);
    out.push_back(withNull);
    return out;
  }
  // Booleans and null have no list of wrong values. The fixture contains neither, so each of its
  // members gets at least one bad value.
  return {};
}

}  // namespace

// Values within a record mostly differ from each other, so two members read into each other's
// place would show up as a mismatch.
TEST(RecipeCatalog, FullFixtureDecodesEveryMember) {
  auto m = decodeText(kFull);
  // ASSERT stops the test here; the lines below dereference the optional.
  ASSERT_TRUE(m.has_value());
  ASSERT_EQ(m->luts.size(), 1u);
  EXPECT_EQ(m->luts[0], RecipeLut("l1", "Look one", "looks/l1.cube"));
  ASSERT_EQ(m->groups.size(), 1u);
  const RecipeGroup& g = m->groups[0];
  EXPECT_EQ(g.id, "g");
  EXPECT_EQ(g.sub, QString("group sub"));
  // Presence is tested before size, because recipes may be absent and must not be dereferenced
  // then.
  ASSERT_TRUE(g.recipes && g.recipes->size() == 1);
  const Recipe& r = (*g.recipes)[0];
  EXPECT_EQ(r.ref, QString("ref text"));
  EXPECT_EQ(r.lut, QString("l1"));
  EXPECT_EQ(r.grade, RecipeGrade(0.1, 0.2, 1.1, 3.0, -2.0, -0.3, 0.4));
  EXPECT_EQ(r.filter, QString("bloom"));
  // Exact comparison is fine here: the JSON text 0.7 and the C++ literal 0.7 both round to the
  // same nearest double.
  EXPECT_EQ(r.amount, 0.7);
  ASSERT_TRUE(r.fx.has_value());
  // The constructor takes type, filter, amount, blend, opacity, mask and tol, in the same order as
  // the fixture writes them.
  EXPECT_EQ(*r.fx, std::vector<RecipeFilter>{RecipeFilter("grain", "halation", 0.3, "screen", 0.6, "ellipse", 0.25)});
  EXPECT_EQ(r.global, RecipeGlobal(0.2, 0.3, 0.1, "#101010"));
  ASSERT_TRUE(r.brush.has_value());
  EXPECT_EQ(r.brush->tint, QString("#ff6a2a"));
  EXPECT_EQ(r.brush->tintOpacity, 0.5);
  EXPECT_EQ(r.brush->tintBlend, QString("screen"));
  ASSERT_TRUE(r.components.has_value());
  EXPECT_EQ(*r.components, std::vector<RecipeComponent>{RecipeComponent("bokeh", 0.5, 1.2, "screen", "none", 0.3)});
  ASSERT_TRUE(g.children && g.children->size() == 1);
  EXPECT_EQ((*g.children)[0].children, std::vector<RecipeGroup>{});
}

// Every member of the fixture: wrong types fail the file; null is absent for
// optional members and fails for required ones; deleting behaves like null;
// an unknown sibling changes nothing.
TEST(RecipeCatalog, MutationTable) {
  const Json full = Json::parse(kFull);
  const auto base = decodeJson(full);
  ASSERT_TRUE(base.has_value());
  std::vector<std::pair<std::string, std::string>> members;
  collectMembers(full, "", members);
  // Guards against a walk that silently finds too little and makes the loop pass without testing
  // much. The fixture currently has 73 members; removing more than a dozen would trip this check.
  ASSERT_GT(members.size(), 60u);
  for (const auto& [parent, key] : members) {
    // This spelling must match the entries of kRequired exactly: parent "" and key "luts" give
    // "/luts".
    const std::string pointer = parent + "/" + key;
    SCOPED_TRACE(pointer);
    const Json::json_pointer ptr(pointer);
    // An empty pointer addresses the whole document, so the top-level members need no special case
    // below.
    const Json::json_pointer parentPtr(parent);
    const bool required = kRequired.count(pointer) > 0;

    for (const Json& bad : wrongTypes(full.at(ptr))) {
      // Each bad value goes into a fresh copy, so exactly one thing is wrong and a rejection can
      // be pinned on it.
      Json mutated = full;
      mutated[ptr] = bad;
      EXPECT_FALSE(decodeJson(mutated).has_value()) << "accepted " << bad.dump();
    }

    Json nulled = full;
    nulled[ptr] = nullptr;
    Json deleted = full;
    // The key is erased from its parent object, which leaves no trace of the member, unlike the
    // null written above.
    deleted[parentPtr].erase(key);
    const auto withNull = decodeJson(nulled);
    const auto withoutIt = decodeJson(deleted);
    EXPECT_EQ(withNull.has_value(), !required);
    EXPECT_EQ(withoutIt.has_value(), !required);
    // EXPECT does not end the test, so both optionals are checked again before they are
    // dereferenced.
    if (!required && withNull && withoutIt) {
      EXPECT_EQ(*withNull, *withoutIt);
      // The member was actually read: dropping it changes the result, except
      // for an empty array whose absence gives the same tree shape.
      const Json& v = full.at(ptr);
      // In this fixture the exception applies to one member only, the empty "children" of group
      // "h".
      if (!(v.is_array() && v.empty())) {
        EXPECT_FALSE(*withNull == *base) << "member ignored";
      }
    }

    Json extra = full;
    // The unknown member holds a null inside an object, so its content must not be judged by the
    // rules for known members.
    extra[parentPtr]["unlistedMember"] = Json::object({{"x", nullptr}});
    // "Id" differs from "id" only in case and holds a number. A decoder that matched names without
    // regard to case would reject it or take the wrong value.
    extra[parentPtr]["Id"] = 5;
    const auto withExtra = decodeJson(extra);
    ASSERT_TRUE(withExtra.has_value());
    EXPECT_EQ(*withExtra, *base);
  }
}

TEST(RecipeCatalog, EdgeCases) {
  struct Case {
    const char* name;
    const char* json;
    bool ok;
  };
  // Rows are whole documents, so they can break the syntax as well as the content. 1e400 lies
  // beyond the largest double, about 1.8e308, and must fail rather than become infinity. The bad
  // UTF-8 row uses an ordinary literal because a raw one would keep \xff as four characters.
  const Case cases[] = {
      {"empty catalog", R"({"luts": [], "groups": []})", true},
      {"no luts", R"({"groups": []})", false},
      {"null luts", R"({"luts": null, "groups": []})", false},
      {"no groups", R"({"luts": []})", false},
      {"top level array", R"([{"luts": [], "groups": []}])", false},
      {"top level string", R"("x")", false},
      {"trailing garbage", R"({"luts": [], "groups": []} x)", false},
      {"two values", R"({"luts": [], "groups": []}{})", false},
      {"empty file", "", false},
      {"recipe without sub", R"({"luts": [], "groups": [{"id": "g", "name": "G", "recipes": [{"id": "a", "name": "A"}]}]})", false},
      {"recipe sub null", R"({"luts": [], "groups": [{"id": "g", "name": "G", "recipes": [{"id": "a", "name": "A", "sub": null}]}]})", false},
      {"group without sub", R"({"luts": [], "groups": [{"id": "g", "name": "G"}]})", true},
      {"group sub null", R"({"luts": [], "groups": [{"id": "g", "name": "G", "sub": null}]})", true},
      {"case of names", R"({"Luts": [], "groups": []})", false},
      {"null group", R"({"luts": [], "groups": [null]})", false},
      {"amount as text", R"({"luts": [], "groups": [{"id": "g", "name": "G", "recipes": [{"id": "a", "name": "A", "sub": "", "amount": "0.5"}]}]})", false},
      {"amount huge", R"({"luts": [], "groups": [{"id": "g", "name": "G", "recipes": [{"id": "a", "name": "A", "sub": "", "amount": 1e400}]}]})", false},
      {"bad utf-8 in a string", "{\"luts\": [], \"groups\": [{\"id\": \"\xff\", \"name\": \"G\"}]}", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodeText(c.json).has_value(), c.ok) << c.name;
  }
  auto empty = decodeText(R"({"luts": [], "groups": []})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->luts.empty());
  EXPECT_TRUE(empty->groups.empty());
  // A null sub is accepted and reads as absent, not as an empty string. The group also has no
  // recipes member, and allRecipes() must still return an empty list.
  auto g = decodeText(R"({"luts": [], "groups": [{"id": "g", "name": "G", "sub": null}]})");
  ASSERT_TRUE(g);
  EXPECT_FALSE(g->groups[0].sub.has_value());
  EXPECT_TRUE(g->groups[0].allRecipes().empty());
}

TEST(RecipeCatalog, NumbersAreDoubles) {
  // 18446744073709551616 is 2 to the power 64, one more than an unsigned 64-bit integer can hold,
  // yet exact as a double. For "-0" the comparison treats both zeros as equal, so the sign is not
  // checked.
  const std::pair<const char*, double> cases[] = {{"1", 1.0}, {"0.5", 0.5}, {"5e-1", 0.5}, {"-0", -0.0},
                                                  {"1E2", 100.0}, {"18446744073709551616", 18446744073709551616.0}};
  for (const auto& [text, want] : cases) {
    // The number is spliced in as raw text; building it through Json would rewrite forms such as
    // 5e-1 or 1E2 before the decoder saw them.
    const std::string json = std::string(R"({"luts": [], "groups": [{"id": "g", "name": "G", "recipes": [{"id": "a", "name": "A", "sub": "", "amount": )") +
                             text + "}]}]}";
    auto m = decodeText(json);
    ASSERT_TRUE(m) << text;
    EXPECT_EQ((*m->groups[0].recipes)[0].amount, want) << text;
  }
  auto nulled = decodeText(R"({"luts": [], "groups": [{"id": "g", "name": "G", "recipes": [{"id": "a", "name": "A", "sub": "", "amount": null}]}]})");
  ASSERT_TRUE(nulled);
  EXPECT_FALSE((*nulled->groups[0].recipes)[0].amount.has_value());
}

// A group's own recipes come first, then each child's whole subtree in file order. That is why d,
// from the grandchild I, precedes e from J, and why the second "a" is kept at the end.
TEST(RecipeCatalog, AllRecipesIsPreOrderWithDuplicates) {
  // G: recipes [a, b], children [H: recipes [c], child I: recipes [d]; J: recipes [e]]; plus a
  // duplicate id "a" in J.
  const char* json = R"({"luts": [], "groups": [{"id": "G", "name": "G",
    "recipes": [{"id": "a", "name": "", "sub": ""}, {"id": "b", "name": "", "sub": ""}],
    "children": [
      {"id": "H", "name": "H", "recipes": [{"id": "c", "name": "", "sub": ""}],
       "children": [{"id": "I", "name": "I", "recipes": [{"id": "d", "name": "", "sub": ""}]}]},
      {"id": "J", "name": "J", "recipes": [{"id": "e", "name": "", "sub": ""}, {"id": "a", "name": "again", "sub": ""}]},
      {"id": "K", "name": "K", "children": []}]}]})";
  auto m = decodeText(json);
  ASSERT_TRUE(m);
  auto ids = [](const std::vector<Recipe>& recipes) {
    QStringList out;
    for (const Recipe& r : recipes) out << r.id;
    return out.join(",");
  };
  const RecipeGroup& g = m->groups[0];
  EXPECT_EQ(ids(g.allRecipes()), "a,b,c,d,e,a");
  EXPECT_EQ(ids((*g.children)[0].allRecipes()), "c,d");
  // K has an empty children list and no recipes member; both count as nothing to add.
  EXPECT_EQ(ids((*g.children)[2].allRecipes()), "");
  EXPECT_EQ(ids(RecipeGroup("x", "x").allRecipes()), "");
  // Built anew on each call: editing the tree shows in the next call.
  RecipeGroup copy = g;
  (*copy.recipes)[0].id = "z";
  // Only the recipe edited in G changes; the other "a", in J, is a separate record and keeps its
  // id.
  EXPECT_EQ(ids(copy.allRecipes()), "z,b,c,d,e,a");
  EXPECT_EQ(ids(g.allRecipes()), "a,b,c,d,e,a");
}

// An explicit filter wins over type wherever it stands in the object, null falls back to type, and
// "none" is used when both are absent. An empty string counts as present, so it is returned as it
// is.
TEST(RecipeCatalog, FilterKind) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"type": "grain"})", "grain"},
      {R"({"filter": "bloom", "type": "grain"})", "bloom"},
      {R"({"filter": null, "type": "grain"})", "grain"},
      {R"({"filter": ""})", ""},
      {R"({})", "none"},
  };
  for (const auto& [filterJson, want] : cases) {
    const std::string json = std::string(R"({"luts": [], "groups": [{"id": "g", "name": "G", "recipes": [{"id": "a", "name": "A", "sub": "", "fx": [)") +
                             filterJson + "]}]}]}";
    auto m = decodeText(json);
    ASSERT_TRUE(m) << filterJson;
    EXPECT_EQ((*(*m->groups[0].recipes)[0].fx)[0].kind(), QString(want)) << filterJson;
  }
  EXPECT_EQ(RecipeFilter().kind(), "none");
}

TEST(RecipeCatalog, Constructors) {
  const RecipeComponent byKind("grain");
  EXPECT_EQ(byKind.kind, "grain");
  // The chain is false only if all five optionals are unset; it tests presence, so a stored 0
  // would also make it fail.
  EXPECT_FALSE(byKind.opacity || byKind.scale || byKind.blend || byKind.filter || byKind.amount);
  const RecipeGrade grade;
  EXPECT_FALSE(grade.exposure || grade.shadows);
  const RecipeGlobal global;
  EXPECT_FALSE(global.grain || global.bg);
  const RecipeBrush brush;
  EXPECT_FALSE(brush.overlays || brush.tint);
  // The fourth argument is skipped with nullopt so that the fifth can be seen to land in lut.
  const Recipe r("id", "name", "sub", std::nullopt, QString("lut"));
  EXPECT_EQ(r.lut, QString("lut"));
  EXPECT_FALSE(r.components.has_value());
}

// A bad member three groups deep fails the whole file.
TEST(RecipeCatalog, DeepFailureIsTotal) {
  // Group 1 carries a valid recipe and group 3 the one under test, so a decoder that kept the good
  // parts would still return a manifest and be caught.
  auto nest = [](const std::string& recipe) {
    return std::string(R"({"luts": [], "groups": [{"id": "1", "name": "", "recipes": [{"id": "ok", "name": "", "sub": ""}],
      "children": [{"id": "2", "name": "", "children": [{"id": "3", "name": "", "recipes": [)") +
           recipe + "]}]}]}]}";
  };
  // Shows that the surrounding text is valid, so the failures below come from the recipe alone.
  EXPECT_TRUE(decodeText(nest(R"({"id": "x", "name": "", "sub": "", "grade": {"tint": 1}})")));
  const char* bad[] = {
      R"({"id": "x", "name": "", "sub": "", "grade": {"tint": true}})",
      R"({"id": "x", "name": "", "sub": "", "brush": {"overlays": [{"tol": "0.1"}]}})",
      R"({"id": "x", "name": "", "sub": "", "components": [{"opacity": 1}]})",
      R"({"id": "x", "name": "", "sub": "", "fx": {}})",
      R"({"id": "x", "name": 3, "sub": ""})",
      R"(null)",
  };
  for (const char* recipe : bad) EXPECT_FALSE(decodeText(nest(recipe))) << recipe;
}

TEST(RecipeCatalog, NestingDepthIsBounded) {
  // Each step adds one group inside the previous one's children. The text opens two brackets per
  // group plus two for the document, so 64 groups make 130 levels of JSON nesting.
  auto chain = [](int depth) {
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
      open += R"({"id": "g", "name": "g", "children": [)";
      close += "]}";
    }
    return std::string(R"({"luts": [], "groups": [)") + open + close + "]}";
  };
  // 64 nested groups are the deepest accepted chain and 65 the first rejected one; these two lines
  // fix the boundary on both sides.
  auto ok = decodeText(chain(64));
  ASSERT_TRUE(ok);
  EXPECT_FALSE(decodeText(chain(65)));
  EXPECT_FALSE(decodeText(chain(5000)));
  // Raw nesting far past any bound fails without exhausting the stack.
  EXPECT_FALSE(decodeText(std::string(1'000'000, '[')));
  // The brackets are balanced and sit under an unknown member, which is otherwise ignored, so the
  // depth limit has to cover skipped values too.
  EXPECT_FALSE(decodeText(R"({"luts": [], "groups": [], "x": )" + std::string(100'000, '[') +
                          std::string(100'000, ']') + "}"));
  // Brackets inside strings do not count.
  EXPECT_TRUE(decodeText(R"({"luts": [], "groups": [], "x": ")" + std::string(10'000, '[') + "\\\"\"}"));
}
