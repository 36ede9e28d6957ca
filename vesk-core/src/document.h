// The layered document: the one input of the render engine and the content
// of a project file. A `Document` holds the document-wide `Global` settings
// and a list of layer `Node`s; a node may hold child nodes and a list of
// `SmartFilter`s. Records are plain values; copying one copies its subtree.
//
// Every record's members are listed once, in declaration order, by the
// member lists below (name = JSON key, C++ type, default). The struct
// declarations with their defaults, the member tables that drive both forms
// of the JSON reader (object by key, array by position) and the compact
// writer are all generated from these lists, so they cannot drift apart.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "result.h"

namespace vesk {

// X(name, type, default)
#define VESK_SMART_FILTER_MEMBERS(X) \
    X(type, std::string, "none")     \
    X(amount, float, 0.5f)           \
    X(on, bool, true)

#define VESK_GLOBAL_MEMBERS(X)     \
    X(grain, float, 0.2f)          \
    X(vignette, float, 0.3f)       \
    X(letterbox, float, 0.0f)      \
    X(sign, std::string, "none")   \
    X(signX, float, 0.0f)          \
    X(signY, float, 0.0f)          \
    X(signScale, float, 1.0f)      \
    X(signOpacity, float, 1.0f)    \
    X(bg, std::string, "#000")     \
    X(guides, bool, false)

#define VESK_NODE_MEMBERS(X)                           \
    X(id, std::uint32_t, 0)                            \
    X(kind, std::string, "")                           \
    X(name, std::string, "")                           \
    X(visible, bool, true)                             \
    X(locked, bool, false)                             \
    X(solo, bool, false)                               \
    X(collapsed, bool, false)                          \
    X(clip, bool, false)                               \
    X(smart, bool, false)                              \
    X(opacity, float, 1.0f)                            \
    X(blend, std::string, "source-over")               \
    X(x, float, 0.0f)                                  \
    X(y, float, 0.0f)                                  \
    X(scale, float, 1.0f)                              \
    X(rot, float, 0.0f)                                \
    X(persp, float, 0.0f)                              \
    X(lut, std::string, "none")                        \
    X(exposure, float, 0.0f)                           \
    X(contrast, float, 0.0f)                           \
    X(saturation, float, 1.0f)                         \
    X(temp, float, 0.0f)                               \
    X(tint, float, 0.0f)                               \
    X(highlights, float, 0.0f)                         \
    X(shadows, float, 0.0f)                            \
    X(filter, std::string, "none")                     \
    X(amount, float, 0.5f)                             \
    X(mask, std::string, "none")                       \
    X(tol, float, 30.0f)                               \
    X(fit, std::string, "cover")                       \
    X(shadow, float, 0.0f)                             \
    X(shadowBlur, float, 20.0f)                        \
    X(shadowX, float, 8.0f)                            \
    X(shadowY, float, 8.0f)                            \
    X(shadowColor, std::string, "#000000")             \
    X(stroke, float, 0.0f)                             \
    X(strokeColor, std::string, "#ffffff")             \
    X(glow, float, 0.0f)                               \
    X(glowBlur, float, 30.0f)                          \
    X(glowColor, std::string, "#ffffff")               \
    X(bevel, float, 0.0f)                              \
    X(bevelDepth, float, 8.0f)                         \
    X(bevelAngle, float, 135.0f)                       \
    X(text, std::string, "")                           \
    X(font, std::string, "Helvetica")                  \
    X(size, float, 72.0f)                              \
    X(color, std::string, "#ffffff")                   \
    X(weight, std::string, "bold")                     \
    X(fx, std::vector<SmartFilter>, {})                \
    X(imgSrc, std::optional<std::string>, std::nullopt) \
    X(children, std::vector<Node>, {})

#define VESK_DOCUMENT_MEMBERS(X)                             \
    X(version, std::uint32_t, 1)                             \
    X(selected, std::optional<std::uint32_t>, std::nullopt) \
    X(global, Global, {})                                    \
    X(layers, std::vector<Node>, {})

#define VESK_DECLARE_MEMBER(name, type, def) type name = def;

// One entry of a smart-filter list ("fx"): applied after the node's filter.
struct SmartFilter {
    VESK_SMART_FILTER_MEMBERS(VESK_DECLARE_MEMBER)
    bool operator==(const SmartFilter&) const = default;
};

// Document-wide settings: grain, vignette, letterbox, signature mark, background.
struct Global {
    VESK_GLOBAL_MEMBERS(VESK_DECLARE_MEMBER)
    bool operator==(const Global&) const = default;
};

// One layer node of kind "text", "image", "group" or "adjustment".
struct Node {
    VESK_NODE_MEMBERS(VESK_DECLARE_MEMBER)
    bool operator==(const Node&) const = default;
};

// The four counts of `Document::stats`, in the order of `vesk_document_stats`.
struct DocumentStats {
    std::uint32_t nodes = 0;
    std::uint32_t max_depth = 0;
    std::uint32_t text_nodes = 0;
    std::uint32_t smart_nodes = 0;
    bool operator==(const DocumentStats&) const = default;
};

struct Document {
    VESK_DOCUMENT_MEMBERS(VESK_DECLARE_MEMBER)
    bool operator==(const Document&) const = default;

    // Reads document text (object or array form of every record; missing
    // members take their defaults, unknown keys are skipped). Checks form and
    // types only. Errors read "invalid json: <what> at line L column C".
    static Result<Document, std::string> from_json(std::string_view text);

    // Compact JSON: members in declaration order, "selected" always written
    // (null when absent), "imgSrc" only when present, floats in the shortest
    // form of json::write_f32 (non-finite ones as null).
    std::string to_json() const;

    // The value rules: version, ids, kinds, names, ranges, tree shape and size.
    Status<std::string> validate() const;

    // Node count, maximum depth, text nodes, smart nodes; meaningful for a
    // document that validated.
    DocumentStats stats() const;
};

#undef VESK_DECLARE_MEMBER

namespace document {

inline constexpr std::uint32_t kMaxNodes = 4096;
inline constexpr std::uint32_t kMaxDepth = 16;

inline constexpr std::array<std::string_view, 4> kKinds = {"text", "image", "group",
                                                           "adjustment"};

// The blend names in the fixed order of the compositor's name table.
inline constexpr std::array<std::string_view, 27> kBlendNames = {
    "source-over", "multiply",     "screen",       "overlay",      "lighten",
    "darken",      "color-dodge",  "color-burn",   "difference",   "exclusion",
    "soft-light",  "hard-light",   "color",        "luminosity",   "hue",
    "saturation",  "linear-dodge", "linear-burn",  "vivid-light",  "point-light",
    "linear-light", "pin-light",   "hard-mix",     "subtract",     "divide",
    "darker-color", "lighter-color"};

inline constexpr std::array<std::string_view, 15> kFilterNames = {
    "none",  "mono",   "fade",   "blur",    "metal",    "swirl",     "marble",  "glitch",
    "emboss", "ripple", "streak", "brushed", "halftone", "posterize", "scanline"};

inline constexpr std::array<std::string_view, 6> kMaskNames = {"none",  "torn",   "color",
                                                               "strip", "circle", "ellipse"};

// Index of `name` in the blend table, or -1.
int blend_index(std::string_view name) noexcept;

// `text` between double quotes, with quotation marks, backslashes and
// control characters escaped with a backslash (as the validation messages
// show offending names).
std::string quote(std::string_view text);

// The recursive part of Document::validate: checks `nodes` at `depth` (top
// level 1) and their subtrees, depth first in document order, adding ids to
// `ids` and counting nodes in `counter`. The first failure ends the walk.
Status<std::string> walk_validate(const std::vector<Node>& nodes, std::uint32_t depth,
                                  std::unordered_set<std::uint32_t>& ids,
                                  std::uint32_t& counter);

}  // namespace document

}  // namespace vesk
