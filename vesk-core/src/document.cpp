/*
 * Loads a layer document from JSON, writes it back, validates it and gathers counts. The member
 * lists expand into one constant table per record type, and both the Reader and write_fields walk
 * those tables, so names and order agree in both directions. Document::from_json first parses the
 * text to a tree and then lets the Reader fill a Document, keeping the position of the first
 * error. It checks types only; names, ranges, ids and depth are left to Document::validate, which
 * callers must run themselves.
 */
#include "document.h"

#include <bitset>
#include <charconv>
#include <cmath>
#include <limits>

#include "json.h"

namespace vesk {

namespace {

// ---- member tables -----------------------------------------------------------

// A pointer to one member of record R, of any of the member types records use.
template <class R>
using MemberPtr =
    std::variant<std::uint32_t R::*, std::optional<std::uint32_t> R::*, float R::*, bool R::*,
                 std::string R::*, std::optional<std::string> R::*,
                 std::vector<SmartFilter> R::*, std::vector<Node> R::*, Global R::*>;

// One row of a record's table: the JSON key and where its value lives. The key is the member's own
// identifier turned into text, so renaming the C++ member changes the file format.
template <class R>
struct Field {
    std::string_view name;
    MemberPtr<R> ptr;
};

#define VESK_FIELD_OF(R) VESK_FIELD_##R
// The member lists call a macro with name, type and default only, so the record type has to be
// fixed by having one such macro for each record. Type and default are ignored here.
#define VESK_FIELD_SmartFilter(name, type, def) Field<SmartFilter>{#name, &SmartFilter::name},
#define VESK_FIELD_Global(name, type, def) Field<Global>{#name, &Global::name},
#define VESK_FIELD_Node(name, type, def) Field<Node>{#name, &Node::name},
#define VESK_FIELD_Document(name, type, def) Field<Document>{#name, &Document::name},
// Becomes "+1" for each member, so "0 LIST(VESK_COUNT)" turns into a sum such as 0 +1 +1 +1, which
// is the array size.
#define VESK_COUNT(name, type, def) +1

constexpr std::array<Field<SmartFilter>, 0 VESK_SMART_FILTER_MEMBERS(VESK_COUNT)>
    kSmartFilterFields = {{VESK_SMART_FILTER_MEMBERS(VESK_FIELD_SmartFilter)}};
constexpr std::array<Field<Global>, 0 VESK_GLOBAL_MEMBERS(VESK_COUNT)> kGlobalFields = {
    {VESK_GLOBAL_MEMBERS(VESK_FIELD_Global)}};
constexpr std::array<Field<Node>, 0 VESK_NODE_MEMBERS(VESK_COUNT)> kNodeFields = {
    {VESK_NODE_MEMBERS(VESK_FIELD_Node)}};
constexpr std::array<Field<Document>, 0 VESK_DOCUMENT_MEMBERS(VESK_COUNT)> kDocumentFields = {
    {VESK_DOCUMENT_MEMBERS(VESK_FIELD_Document)}};

// Adding or removing a member stops the build here until the count is changed on purpose. The
// counts must also stay within the 64 bits that Reader::record uses to spot duplicates.
static_assert(kSmartFilterFields.size() == 3);
static_assert(kGlobalFields.size() == 10);
static_assert(kNodeFields.size() == 50);
static_assert(kDocumentFields.size() == 4);

// Lets the templates below find a record's table and its name for error messages from the type
// alone. The general template has no body, so using a record without a specialisation does not
// compile.
template <class R>
struct Table;
template <>
struct Table<SmartFilter> {
    static constexpr const auto& fields = kSmartFilterFields;
    static constexpr std::string_view expecting = "struct SmartFilter";
};
template <>
struct Table<Global> {
    static constexpr const auto& fields = kGlobalFields;
    static constexpr std::string_view expecting = "struct Global";
};
template <>
struct Table<Node> {
    static constexpr const auto& fields = kNodeFields;
    static constexpr std::string_view expecting = "struct Node";
};
template <>
struct Table<Document> {
    static constexpr const auto& fields = kDocumentFields;
    static constexpr std::string_view expecting = "struct Document";
};

// Index of the member named `key`, or -1.
template <class R>
int field_index(std::string_view key) noexcept {
    // The result is an index into the table, which is also the element's position when a record is
    // given as an array.
    const auto& fields = Table<R>::fields;
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].name == key) return static_cast<int>(i);
    return -1;
}

// ---- reading -------------------------------------------------------------------

struct ReadError {
    std::string message;
    std::uint32_t line = 1;
    std::uint32_t column = 1;
};

// What a type or value error says was found, e.g. "integer `5`".
std::string describe(const json::Value& v) {
    std::string s;
    switch (v.kind()) {
        case json::Kind::Null: return "null";
        case json::Kind::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
        case json::Kind::UInt:
            s = "integer `";
            json::write_uint(s, v.as_uint());
            s += "`";
            return s;
        case json::Kind::Int:
            s = "integer `";
            json::write_int(s, v.as_int());
            s += "`";
            return s;
        case json::Kind::Double: {
            char buf[64];
            auto r = std::to_chars(buf, buf + sizeof buf, v.as_double_exact());
            std::string_view num(buf, static_cast<std::size_t>(r.ptr - buf));
            s = "floating point `";
            s += num;
            // to_chars writes 5.0 as "5"; adding ".0" keeps it distinct from an integer, giving
            // "floating point `5.0`".
            if (num.find_first_of(".e") == std::string_view::npos) s += ".0";
            s += "`";
            return s;
        }
        case json::Kind::String: return "string " + document::quote(v.as_string());
        case json::Kind::Array: return "sequence";
        case json::Kind::Object: return "map";
    }
    return "value";
}

// Fills records from the parsed tree by recursion: record calls member, member picks a value
// overload, and the overloads for vectors and Global call record again. Every step returns false
// on failure and its caller stops at once, so `error` keeps the first problem. It means something
// only after record has returned false, and the target may then be partly filled.
class Reader {
public:
    ReadError error;

    // Accepts a record either as an object with named members or as an array with values in table
    // order. Members that are not given keep what `out` already held, so an array may be short,
    // but one item beyond the table is an error: a SmartFilter takes at most three.
    template <class R>
    bool record(const json::Value& v, R& out) {
        const auto& fields = Table<R>::fields;
        if (const json::Object* obj = std::get_if<json::Object>(&v.data)) {
            std::bitset<64> seen;
            for (const json::Member& m : *obj) {
                int i = field_index<R>(m.key);
                if (i < 0) continue;  // unknown keys are skipped
                // Unknown keys have been skipped by now, so only repeats of known keys count. The
                // position reported is that of the second member itself, not of its value.
                if (seen[static_cast<std::size_t>(i)]) {
                    std::string msg = "duplicate field `";
                    msg += fields[static_cast<std::size_t>(i)].name;
                    msg += "`";
                    return fail(std::move(msg), m.line, m.column);
                }
                seen.set(static_cast<std::size_t>(i));
                if (!member(m.value, out, fields[static_cast<std::size_t>(i)].ptr)) return false;
            }
            return true;
        }
        if (const json::Array* arr = std::get_if<json::Array>(&v.data)) {
            for (std::size_t i = 0; i < arr->size(); ++i) {
                const json::Value& item = (*arr)[i];
                if (i >= fields.size()) return fail("trailing characters", item);
                if (!member(item, out, fields[i].ptr)) return false;
            }
            return true;
        }
        return invalid_type(v, Table<R>::expecting);
    }

private:
    bool fail(std::string message, std::uint32_t line, std::uint32_t column) {
        error.message = std::move(message);
        error.line = line;
        error.column = column;
        return false;
    }
    bool fail(std::string message, const json::Value& at) {
        return fail(std::move(message), at.line, at.column);
    }
    bool invalid_type(const json::Value& v, std::string_view expecting) {
        std::string msg = "invalid type: " + describe(v) + ", expected ";
        msg += expecting;
        return fail(std::move(msg), v);
    }
    bool invalid_value(const json::Value& v, std::string_view expecting) {
        std::string msg = "invalid value: " + describe(v) + ", expected ";
        msg += expecting;
        return fail(std::move(msg), v);
    }

    // The visit recovers the member's real type, and overload resolution then picks the matching
    // reader. A new member type therefore needs an entry in MemberPtr as well as a value and a
    // write_value overload.
    template <class R>
    bool member(const json::Value& v, R& out, const MemberPtr<R>& ptr) {
        return std::visit([&](auto p) { return value(v, out.*p); }, ptr);
    }

    // Integers that do not fit are value errors, while other kinds are type errors. So 4294967296
    // gives "invalid value: integer `4294967296`, expected u32", but a floating point number is
    // refused as the wrong type even when it is whole.
    bool value(const json::Value& v, std::uint32_t& out) {
        switch (v.kind()) {
            case json::Kind::UInt:
                if (v.as_uint() > std::numeric_limits<std::uint32_t>::max())
                    return invalid_value(v, "u32");
                out = static_cast<std::uint32_t>(v.as_uint());
                return true;
            case json::Kind::Int: return invalid_value(v, "u32");
            default: return invalid_type(v, "u32");
        }
    }

    bool value(const json::Value& v, std::optional<std::uint32_t>& out) {
        if (v.is_null()) {
            out.reset();
            return true;
        }
        // Reads into a temporary so that a failed read leaves the optional as it was.
        std::uint32_t u = 0;
        if (!value(v, u)) return false;
        out = u;
        return true;
    }

    // Takes integers as well as floating point numbers and narrows them to single precision. No
    // range is applied; limits on opacity and scale are tested in walk_validate.
    bool value(const json::Value& v, float& out) {
        if (!v.is_number()) return invalid_type(v, "f32");
        out = json::to_f32(v.to_double());
        return true;
    }

    bool value(const json::Value& v, bool& out) {
        if (!v.is_bool()) return invalid_type(v, "a boolean");
        out = v.as_bool();
        return true;
    }

    bool value(const json::Value& v, std::string& out) {
        if (!v.is_string()) return invalid_type(v, "a string");
        out = v.as_string();
        return true;
    }

    bool value(const json::Value& v, std::optional<std::string>& out) {
        if (v.is_null()) {
            out.reset();
            return true;
        }
        if (!v.is_string()) return invalid_type(v, "a string");
        out = v.as_string();
        return true;
    }

    template <class E>
    bool value(const json::Value& v, std::vector<E>& out) {
        const json::Array* arr = std::get_if<json::Array>(&v.data);
        if (arr == nullptr) return invalid_type(v, "a sequence");
        // Clearing before resizing makes every element freshly constructed. Without it, old
        // elements would survive, and members missing from the JSON would keep their earlier
        // values.
        out.clear();
        out.resize(arr->size());
        for (std::size_t i = 0; i < arr->size(); ++i)
            if (!record((*arr)[i], out[i])) return false;
        return true;
    }

    bool value(const json::Value& v, Global& out) { return record(v, out); }
};

// ---- writing -------------------------------------------------------------------

void write_record(std::string& out, const SmartFilter& r);
void write_record(std::string& out, const Global& r);
void write_record(std::string& out, const Node& r);

void write_value(std::string& out, std::uint32_t v) { json::write_uint(out, v); }
// An absent number is written as null, which the Reader turns back into an empty optional. An
// absent string is treated differently: write_fields leaves out the whole member.
void write_value(std::string& out, const std::optional<std::uint32_t>& v) {
    if (v)
        json::write_uint(out, *v);
    else
        out += "null";
}
void write_value(std::string& out, float v) { json::write_f32(out, v); }
void write_value(std::string& out, bool v) { out += v ? "true" : "false"; }
void write_value(std::string& out, const std::string& v) { json::write_string(out, v); }
void write_value(std::string& out, const std::optional<std::string>& v) {
    json::write_string(out, *v);  // only called when present
}
// Calls write_record, declared above, which leads back through write_fields to this template; that
// loop is how nested children are written at any depth.
template <class E>
void write_value(std::string& out, const std::vector<E>& v) {
    out.push_back('[');
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i != 0) out.push_back(',');
        write_record(out, v[i]);
    }
    out.push_back(']');
}
void write_value(std::string& out, const Global& v) { write_record(out, v); }

template <class R>
void write_fields(std::string& out, const R& r) {
    out.push_back('{');
    // A flag is needed rather than the loop index, because a skipped member must not leave a stray
    // comma behind.
    bool first = true;
    for (const auto& f : Table<R>::fields) {
        std::visit(
            [&](auto p) {
                const auto& member = r.*p;
                using M = std::decay_t<decltype(member)>;
                // The test is on the type, so it applies to every optional string member. It must
                // be `if constexpr` because the lambda is compiled for all member types, and most
                // cannot be negated. The return leaves the lambda only, so the loop goes on to the
                // next member.
                if constexpr (std::is_same_v<M, std::optional<std::string>>) {
                    if (!member) return;  // "imgSrc" is written only when present
                }
                if (!first) out.push_back(',');
                first = false;
                out.push_back('"');
                out += f.name;  // plain ASCII names, nothing to escape
                out += "\":";
                write_value(out, member);
            },
            f.ptr);
    }
    out.push_back('}');
}

void write_record(std::string& out, const SmartFilter& r) { write_fields(out, r); }
void write_record(std::string& out, const Global& r) { write_fields(out, r); }
void write_record(std::string& out, const Node& r) { write_fields(out, r); }

// Compares exact bytes, so a name in different letter case is unknown.
template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view s) noexcept {
    for (std::string_view n : names)
        if (n == s) return true;
    return false;
}

std::string decimal(std::uint32_t v) {
    std::string s;
    json::write_uint(s, v);
    return s;
}

// Counts each node before its children, adding to what `st` already holds. From depth 1, a group
// with two text children adds three nodes and two text nodes and brings max_depth to at least 2.
void stats_walk(const std::vector<Node>& nodes, std::uint32_t depth, DocumentStats& st) {
    for (const Node& n : nodes) {
        ++st.nodes;
        if (depth > st.max_depth) st.max_depth = depth;
        if (n.kind == "text") ++st.text_nodes;
        if (n.smart) ++st.smart_nodes;
        stats_walk(n.children, depth + 1, st);
    }
}

}  // namespace

Result<Document, std::string> Document::from_json(std::string_view text) {
    auto tree = json::parse(text);
    if (!tree) return Err{"invalid json: " + tree.error().text()};
    Reader reader;
    Document doc;
    if (!reader.record(*tree, doc)) {
        // Repacking the Reader's error as a json::Error gives type errors the same wording and
        // position format as syntax errors from the parser.
        json::Error e{std::move(reader.error.message), reader.error.line, reader.error.column};
        return Err{"invalid json: " + e.text()};
    }
    return doc;
}

std::string Document::to_json() const {
    std::string out;
    write_fields(out, *this);
    return out;
}

Status<std::string> Document::validate() const {
    if (version == 0) return Err{std::string("version must be >= 1")};
    // One set and one counter serve the whole walk, so equal ids are caught even in different
    // groups and the node limit covers the entire tree.
    std::unordered_set<std::uint32_t> ids;
    std::uint32_t counter = 0;
    auto walked = document::walk_validate(layers, 1, ids, counter);
    if (!walked) return walked;
    // This has to follow the walk, since only then does `ids` hold every node. Having no selection
    // is valid.
    if (selected && ids.find(*selected) == ids.end())
        return Err{"selected id " + decimal(*selected) + " is not in the tree"};
    return {};
}

DocumentStats Document::stats() const {
    DocumentStats st;
    stats_walk(layers, 1, st);
    return st;
}

namespace document {

// The result is the position in kBlendNames, so reordering that list changes what every index
// means. Unknown names give -1.
int blend_index(std::string_view name) noexcept {
    for (std::size_t i = 0; i < kBlendNames.size(); ++i)
        if (kBlendNames[i] == name) return static_cast<int>(i);
    return -1;
}

std::string quote(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (char ch : text) {
        // Plain char may be signed, and bytes from 0x80 up would then count as below 0x20 and be
        // escaped. As unsigned values they pass through unchanged, which keeps UTF-8 text
        // readable.
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\u{";
                    if (c >= 0x10) out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0xF]);
                    out.push_back('}');
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
    return out;
}

// Checks each node before its children, in document order, and returns the first failure, so the
// message always concerns the earliest bad node. `ids` and `counter` carry over between calls and
// must start empty and at zero.
Status<std::string> walk_validate(const std::vector<Node>& nodes, std::uint32_t depth,
                                  std::unordered_set<std::uint32_t>& ids,
                                  std::uint32_t& counter) {
    // The emptiness test is needed because the walk also enters the empty child list of a node at
    // the deepest allowed level, one level too far; only an actual node there is an error.
    if (!nodes.empty() && depth > kMaxDepth) return Err{std::string("tree deeper than 16")};
    for (const Node& n : nodes) {
        if (++counter > kMaxNodes) return Err{std::string("more than 4096 nodes")};
        if (n.id == 0) return Err{std::string("node id 0 is reserved")};
        const std::string id = decimal(n.id);
        // insert reports false when the id is already present, so one call both tests and records
        // it.
        if (!ids.insert(n.id).second) return Err{"duplicate node id " + id};
        if (!one_of(kKinds, n.kind)) return Err{"unknown node kind " + quote(n.kind)};
        // -0 compares equal to 0 and passes; NaN fails both comparisons.
        if (!(n.opacity >= 0.0f && n.opacity <= 1.0f))
            return Err{"node " + id + " opacity out of range"};
        // Infinity passes the first comparison and is caught by isfinite; NaN already fails the
        // first.
        if (!(n.scale > 0.0f && std::isfinite(n.scale)))
            return Err{"node " + id + " scale must be > 0"};
        if (!one_of(kBlendNames, n.blend)) return Err{"node " + id + " unknown blend " + quote(n.blend)};
        if (!one_of(kFilterNames, n.filter))
            return Err{"node " + id + " unknown filter " + quote(n.filter)};
        if (!one_of(kMaskNames, n.mask)) return Err{"node " + id + " unknown mask " + quote(n.mask)};
        for (const SmartFilter& f : n.fx)
            if (!one_of(kFilterNames, f.type))
                return Err{"node " + id + " unknown smart filter " + quote(f.type)};
        // Tested before the descent, so only groups ever have children to walk; for any other node
        // the call below returns at once.
        if (n.kind != "group" && !n.children.empty())
            return Err{"node " + id + " is not a group but has children"};
        auto sub = walk_validate(n.children, depth + 1, ids, counter);
        if (!sub) return sub;
    }
    return {};
}

}  // namespace document

}  // namespace vesk
