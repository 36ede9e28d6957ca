/*
 * Checks a layered document on its way from JSON text to a tree of nodes, through validation and
 * counting, and back to compact JSON. Reading and validation are separate steps: a text can be
 * readable and still break the rules of the tree, and the small helpers at the top keep the two
 * kinds of failure apart. Expected texts are spelled out by hand, so a change in member order,
 * number format or error wording shows up as a failed comparison. The last part runs one shared
 * table of inputs through the C functions, whose result codes and buffer handling must agree with
 * the C++ side.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "document.h"
#include "json.h"
#include "vesk_core.h"

using vesk::Document;
using vesk::Node;

namespace {

// Written out by hand from the member tables of the format: the compact
// form of the default records.
const std::string kDefaultGlobal =
    R"({"grain":0.2,"vignette":0.3,"letterbox":0.0,"sign":"none","signX":0.0,"signY":0.0,)"
    R"("signScale":1.0,"signOpacity":1.0,"bg":"#000","guides":false})";

// Gives the full text of a node whose members have their default values. The caller supplies the
// start (id and kind) and the tail, because imgSrc is present just on some nodes and comes right
// before children. The tail must begin with a comma.
std::string default_node(const std::string& id_and_kind, const std::string& tail) {
    return "{" + id_and_kind +
           R"(,"name":"","visible":true,"locked":false,"solo":false,"collapsed":false,)"
           R"("clip":false,"smart":false,"opacity":1.0,"blend":"source-over","x":0.0,"y":0.0,)"
           R"("scale":1.0,"rot":0.0,"persp":0.0,"lut":"none","exposure":0.0,"contrast":0.0,)"
           R"("saturation":1.0,"temp":0.0,"tint":0.0,"highlights":0.0,"shadows":0.0,)"
           R"("filter":"none","amount":0.5,"mask":"none","tol":30.0,"fit":"cover","shadow":0.0,)"
           R"("shadowBlur":20.0,"shadowX":8.0,"shadowY":8.0,"shadowColor":"#000000","stroke":0.0,)"
           R"("strokeColor":"#ffffff","glow":0.0,"glowBlur":30.0,"glowColor":"#ffffff",)"
           R"("bevel":0.0,"bevelDepth":8.0,"bevelAngle":135.0,"text":"","font":"Helvetica",)"
           R"("size":72.0,"color":"#ffffff","weight":"bold","fx":[])" +
           tail + "}";
}

// A failed read is reported with its text and then replaced by an empty Document, so the calling
// test carries on and can report its other checks.
Document read(std::string_view text) {
    auto r = Document::from_json(text);
    EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error());
    return r.ok() ? std::move(r).value() : Document{};
}

// The reverse of read: success is the failure here, and the error message is handed back for
// comparison.
std::string read_error(std::string_view text) {
    auto r = Document::from_json(text);
    EXPECT_FALSE(r.ok()) << text;
    return r.ok() ? std::string() : r.error();
}

// Returns "ok", the validation message, or "unreadable" when the text did not even parse. A test
// that expects a rule to fail therefore can't be satisfied by a reading error.
std::string validation(std::string_view text) {
    auto r = Document::from_json(text);
    EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error());
    if (!r.ok()) return "unreadable";
    auto v = r->validate();
    return v.ok() ? std::string("ok") : v.error();
}

// Asks for the length first and then fetches the text, and both calls must return the same length.
// A negative code is wrapped in angle brackets, as in "<-1>", which can't be mistaken for JSON.
std::string normalize(std::string_view text) {
    std::int64_t n = vesk_document_normalize(text.data(), text.size(), nullptr, 0);
    if (n < 0) return "<" + std::to_string(n) + ">";
    std::string out(static_cast<std::size_t>(n), '\0');
    EXPECT_EQ(vesk_document_normalize(text.data(), text.size(), out.data(), out.size()), n);
    return out;
}

// A chain of groups whose deepest node (an image) is at `depth`.
std::string chain(int depth, const std::string& deepest_extra = "") {
    // Ids equal depths. Each pass of the first loop opens one list and one group, and the last
    // loop closes them again. For depth 2 the result is
    // {"layers":[{"id":1,"kind":"group","children":[{"id":2,"kind":"image"}]}]}.
    std::string s = R"({"layers":)";
    for (int d = 1; d < depth; ++d)
        s += R"([{"id":)" + std::to_string(d) + R"(,"kind":"group","children":)";
    s += R"([{"id":)" + std::to_string(depth) + R"(,"kind":"image")" + deepest_extra + "}]";
    for (int d = 1; d < depth; ++d) s += "}]";
    return s + "}";
}

// Lists images with ids 1 to count. The Limits test cuts and extends this text by position, so it
// must keep starting with the ten characters before the list and ending with "]}".
std::string flat(int count) {
    std::string s = R"({"layers":[)";
    for (int i = 1; i <= count; ++i) {
        if (i > 1) s += ",";
        s += R"({"id":)" + std::to_string(i) + R"(,"kind":"image"})";
    }
    return s + "]}";
}

}  // namespace

// ---- model ---------------------------------------------------------------------

TEST(DocumentModel, Defaults) {
    // The default id 0 and the empty kind are both refused by validation, so a new Node has to be
    // given an id and a kind before its document is valid.
    Node n;
    EXPECT_EQ(n.id, 0u);
    EXPECT_EQ(n.kind, "");
    EXPECT_TRUE(n.visible);
    EXPECT_EQ(n.opacity, 1.0f);
    EXPECT_EQ(n.blend, "source-over");
    EXPECT_EQ(n.amount, 0.5f);
    EXPECT_EQ(n.tol, 30.0f);
    EXPECT_EQ(n.fit, "cover");
    EXPECT_EQ(n.bevelAngle, 135.0f);
    EXPECT_EQ(n.font, "Helvetica");
    EXPECT_EQ(n.size, 72.0f);
    EXPECT_EQ(n.weight, "bold");
    EXPECT_TRUE(n.fx.empty());
    EXPECT_FALSE(n.imgSrc.has_value());
    EXPECT_TRUE(n.children.empty());
    vesk::SmartFilter f;
    EXPECT_EQ(f.type, "none");
    EXPECT_EQ(f.amount, 0.5f);
    EXPECT_TRUE(f.on);
    Document d;
    EXPECT_EQ(d.version, 1u);
    EXPECT_FALSE(d.selected);
    EXPECT_EQ(d.global.bg, "#000");
    EXPECT_EQ(d.global.grain, 0.2f);
    EXPECT_EQ(d.global.vignette, 0.3f);
    EXPECT_EQ(d.global.sign, "none");
    EXPECT_TRUE(d.layers.empty());
    // A blend name maps to its position in the list of modes. Matching is case-sensitive, and an
    // unknown name gives -1.
    EXPECT_EQ(vesk::document::blend_index("source-over"), 0);
    EXPECT_EQ(vesk::document::blend_index("lighter-color"), 26);
    EXPECT_EQ(vesk::document::blend_index("Multiply"), -1);
}

// ---- reading -------------------------------------------------------------------

TEST(DocumentRead, BothForms) {
    // An object and an array are two spellings of the same record; in an array the position stands
    // for the name. An empty one of either kind leaves the members at their defaults.
    EXPECT_EQ(read("{}"), Document{});
    EXPECT_EQ(read("[]"), Document{});
    EXPECT_EQ(read(" \n\t{ }\r\n "), Document{});

    Document d = read("[2, null, {}, []]");
    EXPECT_EQ(d.version, 2u);
    // The array order is version, selected, global, layers. Both forms may be mixed, here even
    // among the nodes of one list.
    EXPECT_EQ(read(R"([2, 7, [0.5], [[3, "image"], {"id": 4, "kind": "text"}]])").layers.size(), 2u);

    // A shorter array fills the rest with defaults.
    d = read(R"({"layers": [[3, "image"]], "global": [0.5, 0.25]})");
    ASSERT_EQ(d.layers.size(), 1u);
    EXPECT_EQ(d.layers[0].id, 3u);
    EXPECT_EQ(d.layers[0].kind, "image");
    EXPECT_EQ(d.layers[0].blend, "source-over");
    EXPECT_EQ(d.global.grain, 0.5f);
    EXPECT_EQ(d.global.vignette, 0.25f);
    EXPECT_EQ(d.global.bg, "#000");

    // SmartFilter in both forms; {} is ("none", 0.5, true).
    d = read(R"({"layers": [{"id": 1, "fx": [{}, ["blur", 0.25, false], ["mono"]]}]})");
    const auto& fx = d.layers[0].fx;
    ASSERT_EQ(fx.size(), 3u);
    EXPECT_EQ(fx[0], vesk::SmartFilter{});
    EXPECT_EQ(fx[1].type, "blur");
    EXPECT_EQ(fx[1].amount, 0.25f);
    EXPECT_FALSE(fx[1].on);
    EXPECT_EQ(fx[2].type, "mono");
    EXPECT_EQ(fx[2].amount, 0.5f);
}

TEST(DocumentRead, ArrayFormOfAllFiftyNodeMembers) {
    // Take every value of a node object in order and give them as an array.
    const std::string object_text = default_node(R"("id":9,"kind":"text")",
                                                 R"(,"imgSrc":"data:x","children":[])");
    // The parsed object keeps its members in text order, which is what makes the conversion to an
    // array possible: the loop drops the keys and keeps the values where they were.
    auto tree = vesk::json::parse(object_text);
    ASSERT_TRUE(tree.ok());
    std::string array_text = "[";
    for (const auto& m : tree->as_object()) {
        if (array_text.size() > 1) array_text += ",";
        array_text += vesk::json::to_compact(m.value);
    }
    array_text += "]";
    // Confirms the count before the array is used. imgSrc is part of the 50 because the object
    // text includes it; leaving it out would shift children into its place.
    ASSERT_EQ(tree->as_object().size(), 50u);
    Document a = read(R"({"layers":[)" + object_text + "]}");
    Document b = read(R"({"layers":[)" + array_text + "]}");
    EXPECT_EQ(a, b);
    EXPECT_EQ(b.layers[0].imgSrc, "data:x");

    // A 51st value is one too many.
    std::string longer = array_text;
    // Replaces the closing bracket with a comma and appends "1]". The prefix before the node is 11
    // characters long, and the extra value is the second-last character of the longer text, which
    // gives column 11 + longer.size() - 1.
    longer.back() = ',';
    longer += "1]";
    EXPECT_EQ(read_error(R"({"layers":[)" + longer + "]}"),
              "invalid json: trailing characters at line 1 column " +
                  std::to_string(11 + longer.size() - 1));
}

// Fixes the message and the position together. Lines and columns count from 1, and the column is
// that of the offending value, key or closing bracket. In "{} {}" that is 4, the start of the
// second object. After a line break the column starts over, as the last row shows.
TEST(DocumentRead, Errors) {
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"[2, null, {}, [], 0]", "invalid json: trailing characters at line 1 column 19"},
        {"[2, null, {}, [],]", "invalid json: trailing comma at line 1 column 18"},
        {"{} {}", "invalid json: trailing characters at line 1 column 4"},
        {"\xEF\xBB\xBF{}", "invalid json: expected value at line 1 column 1"},
        {"", "invalid json: EOF while parsing a value at line 1 column 1"},
        {R"({"version": 1, "version": 2})",
         "invalid json: duplicate field `version` at line 1 column 16"},
        {R"({"version": 1, "\u0076ersion": 2})",
         "invalid json: duplicate field `version` at line 1 column 16"},
        {R"({"layers": [{"id": 1, "kind": "image", "kind": "text"}]})",
         "invalid json: duplicate field `kind` at line 1 column 40"},
        {R"({"global": {"signSrc": "a", "bg": "#fff", "bg": "#000"}})",
         "invalid json: duplicate field `bg` at line 1 column 43"},
        {R"({"layers": null})",
         "invalid json: invalid type: null, expected a sequence at line 1 column 12"},
        {R"({"global": null})",
         "invalid json: invalid type: null, expected struct Global at line 1 column 12"},
        {R"({"global": "x"})",
         "invalid json: invalid type: string \"x\", expected struct Global at line 1 column 12"},
        {R"(5)", "invalid json: invalid type: integer `5`, expected struct Document at line 1 column 1"},
        {R"({"layers": [7]})",
         "invalid json: invalid type: integer `7`, expected struct Node at line 1 column 13"},
        {R"({"layers": [{"fx": [true]}]})",
         "invalid json: invalid type: boolean `true`, expected struct SmartFilter at line 1 column 21"},
        {R"({"version": 1.0})",
         "invalid json: invalid type: floating point `1.0`, expected u32 at line 1 column 13"},
        {R"({"version": 1e2})",
         "invalid json: invalid type: floating point `100.0`, expected u32 at line 1 column 13"},
        {R"({"version": -0})",
         "invalid json: invalid type: floating point `-0.0`, expected u32 at line 1 column 13"},
        {R"({"version": -1})",
         "invalid json: invalid value: integer `-1`, expected u32 at line 1 column 13"},
        {R"({"version": 4294967296})",
         "invalid json: invalid value: integer `4294967296`, expected u32 at line 1 column 13"},
        {R"({"version": "1"})",
         "invalid json: invalid type: string \"1\", expected u32 at line 1 column 13"},
        {R"({"version": null})",
         "invalid json: invalid type: null, expected u32 at line 1 column 13"},
        {R"({"selected": -5})",
         "invalid json: invalid value: integer `-5`, expected u32 at line 1 column 14"},
        {R"({"layers": [{"x": null}]})",
         "invalid json: invalid type: null, expected f32 at line 1 column 19"},
        {R"({"layers": [{"x": "1"}]})",
         "invalid json: invalid type: string \"1\", expected f32 at line 1 column 19"},
        {R"({"layers": [{"x": 1e309}]})", "invalid json: number out of range at line 1 column 19"},
        {R"({"layers": [{"name": null}]})",
         "invalid json: invalid type: null, expected a string at line 1 column 22"},
        {R"({"layers": [{"imgSrc": 5}]})",
         "invalid json: invalid type: integer `5`, expected a string at line 1 column 24"},
        {R"({"layers": [{"visible": 1}]})",
         "invalid json: invalid type: integer `1`, expected a boolean at line 1 column 25"},
        {R"({"layers": [{"visible": null}]})",
         "invalid json: invalid type: null, expected a boolean at line 1 column 25"},
        {R"({"layers": [{"children": {}}]})",
         "invalid json: invalid type: map, expected a sequence at line 1 column 26"},
        {R"({"layers": [{"fx": null}]})",
         "invalid json: invalid type: null, expected a sequence at line 1 column 20"},
        {"{\n  \"layers\": [\n    {\"id\": 1,}\n  ]\n}",
         "invalid json: trailing comma at line 3 column 14"},
    };
    // The full message is compared, so a changed word or a column off by one fails. The input is
    // printed along with it to identify the row.
    for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.message) << c.text;
}

TEST(DocumentRead, AcceptedValues) {
    // Unknown keys are skipped whatever they hold, repeated or not.
    Document d = read(R"({"version": 1, "Version": 2, "x": [1, {"y": null}], "x": 3,
                         "global": {"signSrc": "data:image/png;base64,AA", "signSrc": 1}})");
    // Keys are case-sensitive, so "Version" is an unknown key and neither overwrites version nor
    // counts as a duplicate of it.
    EXPECT_EQ(d.version, 1u);

    d = read(R"({"selected": null, "layers": [{"id": 4294967295, "opacity": 1, "imgSrc": null}]})");
    // null is allowed for the two optional members, selected and imgSrc, and reads as absent. For
    // other members it is an error, as the table above shows.
    EXPECT_FALSE(d.selected);
    // 2^32 - 1, the largest id that fits.
    EXPECT_EQ(d.layers[0].id, 4294967295u);
    EXPECT_EQ(d.layers[0].opacity, 1.0f);
    EXPECT_FALSE(d.layers[0].imgSrc);
    // A selected id of 0 is a value and differs from null. Reading accepts it; validation is what
    // turns it down.
    EXPECT_EQ(read(R"({"selected": 0})").selected, 0u);

    // Floats: through the nearest double to the nearest float.
    d = read(R"({"layers": [{"x": 1e39, "y": -1e39, "rot": 0.1, "opacity": -0, "scale": 1e-45,
                             "tol": 18446744073709551615, "size": -7, "persp": 1e-50}]})");
    const Node& n = d.layers[0];
    // 1e39 is a normal double but exceeds the float maximum of about 3.4e38, so it turns into
    // infinity without an error. A number too large for a double, such as 1e309, is refused
    // instead.
    EXPECT_EQ(n.x, std::numeric_limits<float>::infinity());
    EXPECT_EQ(n.y, -std::numeric_limits<float>::infinity());
    EXPECT_EQ(n.rot, 0.1f);
    EXPECT_EQ(n.opacity, 0.0f);
    // -0.0 == 0.0 is true, so the comparison above can't see the sign; signbit can.
    EXPECT_TRUE(std::signbit(n.opacity));
    // 1e-45 rounds to the smallest float above zero, about 1.4e-45. The value 1e-50 for persp is
    // too small even for that and becomes 0.
    EXPECT_EQ(n.scale, std::numeric_limits<float>::denorm_min());
    EXPECT_EQ(n.tol, 18446744073709551615.0f);
    EXPECT_EQ(n.size, -7.0f);
    EXPECT_EQ(n.persp, 0.0f);

    // Strings are unescaped before use; the escapes may spell a key.
    d = read(R"({"layers": [{"\u006bind": "gr\u006fup", "name": "a\"b\\\u00e9\ud83d\ude00"}]})");
    EXPECT_EQ(d.layers[0].kind, "group");
    EXPECT_EQ(d.layers[0].name, "a\"b\\\xC3\xA9\xF0\x9F\x98\x80");

    // "children" is read on every kind (validation judges it).
    d = read(R"({"layers": [{"id": 1, "kind": "image", "children": [{"id": 2}]}]})");
    EXPECT_EQ(d.layers[0].children.size(), 1u);
}

TEST(DocumentRead, NestingLimit) {
    // Unknown members count towards the 127 levels; the document is level 1.
    auto deep = [](int arrays) {
        // Puts the nested arrays under an unknown key, so the limit is tested on content that is
        // skipped and not stored.
        return R"({"deep": )" + std::string(static_cast<std::size_t>(arrays), '[') +
               std::string(static_cast<std::size_t>(arrays), ']') + "}";
    };
    // The document is level 1, so 126 arrays reach level 127, the deepest allowed.
    read(deep(126));
    // The text before the first bracket is 9 characters long, so bracket k is at column 9 + k. The
    // 127th opens level 128 and is reported at its own column, 136.
    EXPECT_EQ(read_error(deep(127)),
              "invalid json: recursion limit exceeded at line 1 column " + std::to_string(10 + 126));
    // The deepest valid tree sits at level 33.
    read(chain(16));
    read(chain(40));  // readable (level 81), rejected by validation
    // Each node adds two levels, its list and its object, so depth d reaches level 1 + 2d: 33 for
    // 16, 81 for 40 and 129 for 64, which is over the limit.
    EXPECT_NE(read_error(chain(64)).find("recursion limit exceeded"), std::string::npos);
}

// ---- writing -------------------------------------------------------------------

TEST(DocumentWrite, MemberOrderAndForms) {
    // Defaults are written out in full and an absent selection becomes null, so the output does
    // not depend on which members the input spelled out.
    EXPECT_EQ(read("{}").to_json(),
              R"({"version":1,"selected":null,"global":)" + kDefaultGlobal + R"(,"layers":[]})");

    const std::string image_text = default_node(R"("id":7,"kind":"image")",
                                                R"(,"imgSrc":"data:image/png;base64,AAAA","children":[])");
    const std::string text_text = default_node(R"("id":8,"kind":"text")", R"(,"children":[])");
    // The first node lists its members in reverse and the second has imgSrc as null. The output
    // must follow the format's own order and leave imgSrc out when it has no value.
    Document d = read(R"({"selected": 7, "layers": [{"imgSrc": "data:image/png;base64,AAAA",
        "kind": "image", "id": 7}, {"id": 8, "kind": "text", "imgSrc": null}]})");
    EXPECT_EQ(d.to_json(), R"({"version":1,"selected":7,"global":)" + kDefaultGlobal +
                               R"(,"layers":[)" + image_text + "," + text_text + "]}");

    // 50 members with "imgSrc", 49 without.
    auto tree = vesk::json::parse(d.to_json());
    ASSERT_TRUE(tree.ok());
    const auto& layers = tree->find("layers")->as_array();
    EXPECT_EQ(layers[0].as_object().size(), 50u);
    // Index 48 is the second-last place, directly before children.
    EXPECT_EQ(layers[0].as_object()[48].key, "imgSrc");
    EXPECT_EQ(layers[1].as_object().size(), 49u);
}

TEST(DocumentWrite, ValuesAndEscapes) {
    Document d;
    Node n;
    n.id = 4294967295u;
    n.kind = "group";
    // Mixes characters with a short escape, control characters without one, and characters that
    // need no escape: the slash, 0x7f and the UTF-8 letter.
    n.name = "q\"b\\s/\b\t\n\f\r\x01\x1f\x7f\xC3\xA9";
    n.opacity = -0.0f;
    n.x = std::numeric_limits<float>::quiet_NaN();
    n.y = -std::numeric_limits<float>::infinity();
    n.rot = 1e-7f;
    n.scale = 3e38f;
    n.fx.push_back({"blur", 0.25f, false});
    d.layers.push_back(n);
    d.global.guides = true;
    d.global.letterbox = 0.12f;
    const std::string json = d.to_json();
    EXPECT_NE(json.find(R"("name":"q\"b\\s/\b\t\n\f\r\u0001\u001f)" "\x7f\xC3\xA9\""), std::string::npos) << json;
    EXPECT_NE(json.find(R"("id":4294967295,)"), std::string::npos);
    EXPECT_NE(json.find(R"("opacity":-0.0,)"), std::string::npos);
    // JSON has no NaN or infinity, so both are written as null. Note that scale comes before rot
    // in the output, whatever the order in which they were set.
    EXPECT_NE(json.find(R"("x":null,"y":null,"scale":3e38,"rot":1e-7,)"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("fx":[{"type":"blur","amount":0.25,"on":false}])"), std::string::npos);
    // Floats get the shortest digits that identify the float. Widened to double first, 0.12f would
    // be written as a long tail of digits.
    EXPECT_NE(json.find(R"("letterbox":0.12,)"), std::string::npos);
    EXPECT_NE(json.find(R"("guides":true})"), std::string::npos);
    // The output has no spacing at all. This check works because no string in this document holds
    // a space and the newline in the name is written as an escape.
    EXPECT_EQ(json.find_first_of(" \n"), std::string::npos);
}

TEST(DocumentWrite, ReadsBackEqual) {
    const std::string text = R"({"version": 3, "selected": 12, "global": {"grain": 0.123456789,
      "sign": "custom", "signX": -0.05, "bg": "#ff8000", "guides": true},
      "layers": [{"id": 10, "kind": "group", "solo": true, "blend": "multiply", "opacity": 0.7,
        "children": [{"id": 11, "kind": "image", "x": 1e-9, "y": 12345678901234, "rot": -33.3,
                      "imgSrc": "data:x", "fx": [{"type": "glitch", "amount": 2}]},
                     {"id": 12, "kind": "text", "text": "Hej \"v\u00e4rld\"\n", "size": 0.000001}]},
        {"id": 13, "kind": "adjustment", "lut": "velvia", "exposure": 0.3333333}]})";
    // The input has values that a float can't hold exactly, such as 0.123456789, so reading may
    // change them once. From then on nothing may move: reading the output gives the same document,
    // and writing that gives the same bytes.
    Document d = read(text);
    std::string once = d.to_json();
    EXPECT_EQ(read(once), d);
    EXPECT_EQ(read(once).to_json(), once);
    EXPECT_EQ(normalize(once), once);
    // The C function must give the same text as read followed by to_json, even for input with its
    // own spacing and member order.
    EXPECT_EQ(normalize(text), once);
}

// ---- validation ----------------------------------------------------------------

TEST(DocumentValidate, OneRowPerRule) {
    // Checks work on the stored float and not on the decimal text. An opacity of 1.00000001 rounds
    // to 1 and passes, while 1.0000001 rounds to the next float above 1 and fails. A scale of
    // 1e-46 rounds to 0 and 1e39 to infinity, and both are refused. Names are case-sensitive, and
    // unknown ones are quoted in the message with special characters escaped.
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"{}", "ok"},
        {R"({"layers": []})", "ok"},
        {R"({"version": 0})", "version must be >= 1"},
        {R"({"version": 0, "layers": [{}], "selected": 9})", "version must be >= 1"},
        {R"({"layers": [{}]})", "node id 0 is reserved"},
        {R"({"layers": [{"id": 0, "kind": "image"}]})", "node id 0 is reserved"},
        {R"({"layers": [{"id": 5, "kind": "image"}, {"id": 6, "kind": "group", "children": [{"id": 5, "kind": "image"}]}]})",
         "duplicate node id 5"},
        {R"({"layers": [{"id": 1, "kind": "Text"}]})", "unknown node kind \"Text\""},
        {R"({"layers": [{"id": 1}]})", "unknown node kind \"\""},
        {R"({"layers": [{"id": 1, "kind": "a\"b\\c\nd\te\u0001\u007f\u00e9"}]})",
         "unknown node kind \"a\\\"b\\\\c\\nd\\te\\u{1}\\u{7f}\xC3\xA9\""},
        {R"({"layers": [{"id": 1, "kind": "image", "opacity": 1}]})", "ok"},
        {R"({"layers": [{"id": 1, "kind": "image", "opacity": 0}]})", "ok"},
        {R"({"layers": [{"id": 1, "kind": "image", "opacity": -0}]})", "ok"},
        {R"({"layers": [{"id": 1, "kind": "image", "opacity": 1.0000001}]})", "node 1 opacity out of range"},
        {R"({"layers": [{"id": 1, "kind": "image", "opacity": 1.00000001}]})", "ok"},  // rounds to 1
        {R"({"layers": [{"id": 1, "kind": "image", "opacity": -1e-45}]})", "node 1 opacity out of range"},
        {R"({"layers": [{"id": 1, "kind": "image", "opacity": 1e39}]})", "node 1 opacity out of range"},
        {R"({"layers": [{"id": 2, "kind": "image", "scale": 1e-45}]})", "ok"},
        {R"({"layers": [{"id": 2, "kind": "image", "scale": 0}]})", "node 2 scale must be > 0"},
        {R"({"layers": [{"id": 2, "kind": "image", "scale": -0}]})", "node 2 scale must be > 0"},
        {R"({"layers": [{"id": 2, "kind": "image", "scale": -1}]})", "node 2 scale must be > 0"},
        {R"({"layers": [{"id": 2, "kind": "image", "scale": 1e39}]})", "node 2 scale must be > 0"},
        {R"({"layers": [{"id": 2, "kind": "image", "scale": 1e-46}]})", "node 2 scale must be > 0"},
        {R"({"layers": [{"id": 3, "kind": "image", "blend": "lighter-color"}]})", "ok"},
        {R"({"layers": [{"id": 3, "kind": "image", "blend": "Multiply"}]})", "node 3 unknown blend \"Multiply\""},
        {R"({"layers": [{"id": 3, "kind": "image", "blend": ""}]})", "node 3 unknown blend \"\""},
        {R"({"layers": [{"id": 4, "kind": "image", "filter": "scanline"}]})", "ok"},
        {R"({"layers": [{"id": 4, "kind": "image", "filter": "sepia"}]})", "node 4 unknown filter \"sepia\""},
        {R"({"layers": [{"id": 5, "kind": "image", "mask": "ellipse"}]})", "ok"},
        {R"({"layers": [{"id": 5, "kind": "image", "mask": "square"}]})", "node 5 unknown mask \"square\""},
        {R"({"layers": [{"id": 6, "kind": "image", "fx": [{"type": "none"}, {}, {"type": "blur", "amount": -9, "on": false}]}]})", "ok"},
        {R"({"layers": [{"id": 6, "kind": "image", "fx": [{"type": "none"}, {"type": "Blur"}, {"type": "x"}]}]})",
         "node 6 unknown smart filter \"Blur\""},
        {R"({"layers": [{"id": 7, "kind": "image", "children": []}]})", "ok"},
        {R"({"layers": [{"id": 7, "kind": "image", "children": [{}]}]})", "node 7 is not a group but has children"},
        {R"({"layers": [{"id": 7, "kind": "text", "children": [{"id": 8, "kind": "image"}]}]})",
         "node 7 is not a group but has children"},
        {R"({"layers": [{"id": 7, "kind": "adjustment", "children": [{"id": 8, "kind": "image"}]}]})",
         "node 7 is not a group but has children"},
        {R"({"selected": 0})", "selected id 0 is not in the tree"},
        {R"({"selected": 0, "layers": [{"id": 1, "kind": "image"}]})", "selected id 0 is not in the tree"},
        {R"({"selected": 4294967295, "layers": [{"id": 1, "kind": "image"}]})",
         "selected id 4294967295 is not in the tree"},
        {R"({"selected": 3, "layers": [{"id": 1, "kind": "group", "children": [{"id": 2, "kind": "group", "children": [{"id": 3, "kind": "text"}]}]}]})",
         "ok"},
        // What is not checked.
        {R"({"global": {"grain": 1e39, "sign": "anything", "bg": "nope"}, "layers": [{"id": 1,
             "kind": "image", "lut": "", "fit": "?", "weight": "", "color": "red", "x": 1e39, "rot": -1e39,
             "amount": -5, "imgSrc": "not a url"}]})",
         "ok"},
    };
    // validation() returns "unreadable" for text that does not parse, so a row can't pass by
    // failing too early.
    for (const auto& c : cases) EXPECT_EQ(validation(c.text), c.message) << c.text;
}

TEST(DocumentValidate, FirstFailureInWalkOrderDecides) {
    // Each row breaks two or more rules and expects the message of the first. Within a node the
    // order is id, kind, opacity, scale, blend, filter, mask, smart filters, children. A change in
    // this order changes which message a user sees for the same document.
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        // Within one node the checks run in their order.
        {R"({"layers": [{"id": 1, "kind": "image"}, {"id": 1, "kind": "bad", "opacity": 2}]})", "duplicate node id 1"},
        {R"({"layers": [{"id": 1, "kind": "bad", "opacity": 2}]})", "unknown node kind \"bad\""},
        {R"({"layers": [{"id": 1, "kind": "image", "opacity": 2, "scale": 0}]})", "node 1 opacity out of range"},
        {R"({"layers": [{"id": 1, "kind": "image", "scale": 0, "blend": "x"}]})", "node 1 scale must be > 0"},
        {R"({"layers": [{"id": 1, "kind": "image", "blend": "x", "filter": "x"}]})", "node 1 unknown blend \"x\""},
        {R"({"layers": [{"id": 1, "kind": "image", "filter": "x", "mask": "x"}]})", "node 1 unknown filter \"x\""},
        {R"({"layers": [{"id": 1, "kind": "image", "mask": "x", "fx": [{"type": "x"}]}]})", "node 1 unknown mask \"x\""},
        {R"({"layers": [{"id": 1, "kind": "image", "fx": [{"type": "x"}], "children": [{}]}]})",
         "node 1 unknown smart filter \"x\""},
        // Depth first: a child before the next sibling, a node before its children.
        {R"({"layers": [{"id": 1, "kind": "group", "children": [{"id": 2, "kind": "x"}]}, {"id": 3, "kind": "y"}]})",
         "unknown node kind \"x\""},
        {R"({"layers": [{"id": 1, "kind": "group", "blend": "q", "children": [{"id": 0}]}]})", "node 1 unknown blend \"q\""},
        {R"({"layers": [{"id": 1, "kind": "group", "children": [{"id": 2, "kind": "image"}]}, {"id": 2, "kind": "image"}]})",
         "duplicate node id 2"},
        // The tree comes before "selected".
        {R"({"selected": 99, "layers": [{"id": 1, "kind": "x"}]})", "unknown node kind \"x\""},
    };
    for (const auto& c : cases) EXPECT_EQ(validation(c.text), c.message) << c.text;
}

TEST(DocumentValidate, NotFromJson) {
    // Values JSON cannot carry, through the internal API.
    Document d;
    Node n;
    n.id = 1;
    n.kind = "image";
    // Comparisons with NaN are false, so a check that asks whether the value is below 0 or above 1
    // would let it through. The test must ask whether it is inside the range.
    n.opacity = std::numeric_limits<float>::quiet_NaN();
    d.layers.push_back(n);
    EXPECT_EQ(d.validate().error(), "node 1 opacity out of range");
    // Validation stops at the first failure, so the opacity has to be repaired before the scale
    // check can be reached.
    d.layers[0].opacity = 1.0f;
    d.layers[0].scale = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(d.validate().error(), "node 1 scale must be > 0");
    d.layers[0].scale = 1.0f;
    // The explicit lengths keep the NUL; built from the bare literal, the name would be empty and
    // the kind just "a". The name is free text and raises no error, while the kind is quoted with
    // the NUL shown as \0.
    d.layers[0].name = std::string("\0", 1);
    d.layers[0].kind = std::string("a\0b", 3);
    EXPECT_EQ(d.validate().error(), "unknown node kind \"a\\0b\"");
}

TEST(DocumentValidate, Limits) {
    EXPECT_EQ(validation(flat(4096)), "ok");
    EXPECT_EQ(validation(flat(4097)), "more than 4096 nodes");
    // The 4097th fails on the count whatever else is wrong with it.
    std::string bad = flat(4096);
    // Inserts before the closing "]}", so the extra node becomes the last in the list. Its id and
    // kind are wrong as well, but the count is checked first.
    bad.insert(bad.size() - 2, R"(,{"id":0,"kind":"x"})");
    EXPECT_EQ(validation(bad), "more than 4096 nodes");
    // Counted over the whole tree.
    std::string nested = R"({"layers":[{"id":100000,"kind":"group","children":)" +
                         flat(4095).substr(10, std::string::npos);
    // Drops the document brace that came along with flat's text; the next line closes the group,
    // the list and the document. The group and its 4095 children make 4096 nodes, and id 100000
    // can't clash with ids 1 to 4095.
    nested.pop_back();
    nested += "}]}";
    EXPECT_EQ(validation(nested), "ok");
    // This node goes in beside the group, not inside it. Neither list holds more than 4096 nodes,
    // so the error shows that the count covers the whole tree.
    nested.insert(nested.size() - 2, R"(,{"id":100001,"kind":"image"})");
    EXPECT_EQ(validation(nested), "more than 4096 nodes");

    EXPECT_EQ(validation(chain(16)), "ok");
    // Depth counts nodes from the top list, which is depth 1, and differs from the JSON nesting
    // level that limits reading.
    EXPECT_EQ(validation(chain(17)), "tree deeper than 16");
    EXPECT_EQ(validation(chain(16, R"(,"children":[])")), "ok");  // an empty list at depth 17 passes
    std::string grandchild = chain(16);
    // Give the deepest node (an image) a child: not-a-group is found first.
    grandchild.insert(grandchild.find(R"("kind":"image")") + 14, R"(,"children":[{"id":99,"kind":"image"}])");
    // The child would also sit at depth 17, but its parent is judged before the walk goes down, so
    // the depth error is not reached.
    EXPECT_EQ(validation(grandchild), "node 16 is not a group but has children");
}

TEST(DocumentStats, Counts) {
    // The four numbers are the node count, the greatest depth, the text nodes and the smart nodes.
    EXPECT_EQ(read("{}").stats(), (vesk::DocumentStats{0, 0, 0, 0}));
    EXPECT_EQ(read(chain(16)).stats(), (vesk::DocumentStats{16, 16, 0, 0}));
    Document d = read(R"({"layers": [
        {"id": 1, "kind": "text", "smart": true, "visible": false},
        {"id": 2, "kind": "group", "children": [
            {"id": 3, "kind": "adjustment", "smart": true},
            {"id": 4, "kind": "group", "visible": false, "children": [{"id": 5, "kind": "text"}]}]},
        {"id": 6, "kind": "image"}]})");
    // Hidden nodes count like the rest: node 1 is hidden and still counts as text and as smart,
    // and text node 5 counts although its group is hidden. The depth of 3 comes from node 5.
    EXPECT_EQ(d.stats(), (vesk::DocumentStats{6, 3, 2, 2}));
}

// ---- C functions ---------------------------------------------------------------

namespace {
// The length is stored with the pointer because the C functions take both, and some rows contain
// NUL bytes or end before the literal does.
struct CCase {
    const char* json;
    std::size_t len;
    // 0 means valid, 1 means the text is unreadable as a document or breaks a rule, and -1 means a
    // null pointer or bytes that are not UTF-8.
    std::int32_t validate;  // expected vesk_document_validate
};
// These strings must stay defined above the table, which stores pointers into them. Objects in one
// source file are initialized in the order of their definition, so a table placed first would take
// the pointers too early.
const std::string kValid = R"({"selected":2,"layers":[{"id":1,"kind":"group","children":[{"id":2,"kind":"text","smart":true}]}]})";
const std::string kInvalid = R"({"layers":[{"id":1,"kind":"image","blend":"nope"}]})";
// x is not range-checked, so this document is valid although the stored value is infinite. The
// normalize tests use it to show what happens when it is written.
const std::string kInfinite = R"({"layers":[{"id":1,"kind":"image","x":1e39}]})";
// Three tests run over these rows, so a new row is checked by validate, stats and normalize at
// once.
const CCase kCCases[] = {
    {nullptr, 0, -1},
    {nullptr, 10, -1},
    {"", 0, 1},
    {"{}", 2, 0},
    {"{}", 1, 1},                              // the length ends the text
    {"{}\0", 3, 1},                            // a NUL byte is content
    {"{\"a\":\"\0\"}", 9, 1},                  // a raw NUL inside a string
    {"\xFF{}", 3, -1},                         // not UTF-8
    {"{\"name\":\"\xC3\"}", 11, -1},           // truncated UTF-8
    {"{\"a\":\"\xED\xA0\x80\"}", 10, -1},      // an encoded surrogate
    {"\xEF\xBB\xBF{}", 5, 1},                  // a byte-order mark
    {"{\"v\":\"\xC3\xA9\"}", 10, 0},
    {kValid.c_str(), kValid.size(), 0},
    {kInvalid.c_str(), kInvalid.size(), 1},
    {kInfinite.c_str(), kInfinite.size(), 0},
    {"[2,null,{},[],0]", 16, 1},
    {"{\"version\":0}", 13, 1},
};
}  // namespace

TEST(DocumentC, Validate) {
    for (const auto& c : kCCases)
        EXPECT_EQ(vesk_document_validate(c.json, c.len), c.validate)
            << (c.json ? std::string(c.json, c.len) : "null");
}

TEST(DocumentC, StatsTable) {
    for (const auto& c : kCCases) {
        // The 7s act as markers: after a failed call they must still be there, which shows that no
        // partial counts were written.
        std::uint32_t out[4] = {7, 7, 7, 7};
        std::int32_t r = vesk_document_stats(c.json, c.len, out);
        EXPECT_EQ(r, c.validate) << (c.json ? std::string(c.json, c.len) : "null");
        if (r != 0) {
            for (std::uint32_t v : out) EXPECT_EQ(v, 7u);
        }
        // A null output array gives -1 for each row, including those that would otherwise return 0
        // or 1.
        EXPECT_EQ(vesk_document_stats(c.json, c.len, nullptr), -1);
    }
    std::uint32_t out[4] = {7, 7, 7, 7};
    ASSERT_EQ(vesk_document_stats(kValid.data(), kValid.size(), out), 0);
    EXPECT_EQ(out[0], 2u);
    EXPECT_EQ(out[1], 2u);
    EXPECT_EQ(out[2], 1u);
    EXPECT_EQ(out[3], 1u);
    // out still holds the counts of the previous document, so the zeros below prove that a
    // successful call writes all four values.
    ASSERT_EQ(vesk_document_stats("{}", 2, out), 0);
    for (std::uint32_t v : out) EXPECT_EQ(v, 0u);
}

TEST(DocumentC, NormalizeTable) {
    for (const auto& c : kCCases) {
        char buf[1024];
        std::memset(buf, '#', sizeof buf);
        std::int64_t n = vesk_document_normalize(c.json, c.len, buf, sizeof buf);
        // normalize has a single error code: rows that validate to 1 and rows that validate to -1
        // both give -1, with or without a buffer, and the buffer stays as it was.
        if (c.validate != 0) {
            EXPECT_EQ(n, -1) << (c.json ? std::string(c.json, c.len) : "null");
            EXPECT_EQ(vesk_document_normalize(c.json, c.len, nullptr, 0), -1);
            for (char b : buf) ASSERT_EQ(b, '#');
        } else {
            EXPECT_GT(n, 0);
            // The result is the full length of the text, whether or not it fits in buf, so the
            // call without a buffer must return the same number.
            EXPECT_EQ(n, vesk_document_normalize(c.json, c.len, nullptr, 0));
        }
    }
}

TEST(DocumentC, NormalizeTwoCall) {
    const std::int64_t n = vesk_document_normalize(kValid.data(), kValid.size(), nullptr, 0);
    ASSERT_GT(n, 0);
    const auto len = static_cast<std::size_t>(n);
    // The expected text comes from the C++ side, so this test also checks that both paths write
    // the same bytes.
    const std::string expected = read(kValid).to_json();
    ASSERT_EQ(len, expected.size());

    // The eight extra bytes catch a write beyond the given size.
    std::vector<char> buf(len + 8, '#');
    // Too small by one: the length, nothing written.
    EXPECT_EQ(vesk_document_normalize(kValid.data(), kValid.size(), buf.data(), len - 1), n);
    for (char b : buf) ASSERT_EQ(b, '#');
    // A null buffer with a length is not an error.
    EXPECT_EQ(vesk_document_normalize(kValid.data(), kValid.size(), nullptr, len + 8), n);
    // Exactly the length: L bytes and no NUL.
    EXPECT_EQ(vesk_document_normalize(kValid.data(), kValid.size(), buf.data(), len), n);
    EXPECT_EQ(std::string(buf.data(), len), expected);
    for (std::size_t i = len; i < buf.size(); ++i) ASSERT_EQ(buf[i], '#');
    // Larger: still exactly L bytes.
    std::fill(buf.begin(), buf.end(), '#');
    EXPECT_EQ(vesk_document_normalize(kValid.data(), kValid.size(), buf.data(), buf.size()), n);
    EXPECT_EQ(std::string(buf.data(), len), expected);
    EXPECT_EQ(buf[len], '#');
}

TEST(DocumentC, NormalizeInfinityIsNullAndThenFails) {
    const std::string once = normalize(kInfinite);
    EXPECT_NE(once.find(R"("x":null,)"), std::string::npos) << once;
    // x is a plain number, not an optional one, so the null written for infinity can't be read
    // back. A valid document can thus normalize to text that no longer validates.
    EXPECT_EQ(vesk_document_validate(once.data(), once.size()), 1);
    EXPECT_EQ(normalize(once), "<-1>");
    // Finite documents are a fixed point.
    const std::string fixed = normalize(kValid);
    EXPECT_EQ(normalize(fixed), fixed);
}

TEST(DocumentC, ManyThreadsAgreeWithOneThread) {
    const std::string text = chain(12, R"(,"smart":true,"x":0.1)");
    const std::string expected = normalize(text);
    // Sized before the threads start, so the vector does not move while they run. Each thread
    // writes to its own element, so no lock is needed.
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                std::uint32_t out[4];
                // chain(12) has 12 nodes at depth 12, and the extra text makes just the deepest
                // one smart, hence 12, 12 and 1.
                if (vesk_document_stats(text.data(), text.size(), out) != 0 || out[0] != 12 ||
                    out[1] != 12 || out[3] != 1)
                    return;
                results[t] = normalize(text);
                if (results[t] != expected) return;
            }
        });
    // All threads must be joined before the results are read; without this the loop below would
    // race with their writes.
    for (auto& th : threads) th.join();
    for (const auto& r : results) EXPECT_EQ(r, expected);
}
