// The render engine's error type and the node settings its passes read.
#include "render.h"

#include <charconv>

#include "document.h"

namespace vesk {

namespace {
std::string num(std::uint32_t v) {
    // The largest 32-bit value, 4294967295, has 10 digits, so 16 chars always suffice and the
    // conversion's error code needs no check.
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    // to_chars writes no terminating zero, so the end pointer sets the length.
    return std::string(buf, r.ptr);
}
}  // namespace

std::string RenderError::message() const {
    struct Visitor {
        std::string operator()(const InvalidDocument& e) const { return e.message; }
        std::string operator()(const MissingImage& e) const {
            // The error carries one id, printed twice: node 7 gives "node 7 needs bitmap 7".
            return "node " + num(e.node) + " needs bitmap " + num(e.node);
        }
        std::string operator()(const MissingLut& e) const {
            return "node " + num(e.node) + " unknown lut " + e.name;
        }
        std::string operator()(const UnknownBlend& e) const {
            return "node " + num(e.node) + " unknown blend " + e.blend;
        }
        std::string operator()(const Unsupported& e) const { return e.message; }
        std::string operator()(const BadSize&) const { return "canvas width and height must be at least 1"; }
    };
    // Visitor must accept every alternative of the variant; a new one without an overload here
    // does not compile.
    return std::visit(Visitor{}, v);
}

namespace render {

GradeParams grade_params(const Node& n) {
    // Filled by position: the order must match GradeParams' declaration, since swapped floats
    // would still compile.
    return GradeParams{n.exposure, n.contrast, n.saturation, n.temp,
                       n.tint,     n.highlights, n.shadows};
}

EdgeParams edge_params(const Node& n) {
    // Each default is overwritten below; a field added to EdgeParams but not copied here would
    // silently keep its default.
    EdgeParams p;
    p.bevel = n.bevel;
    p.bevel_depth = n.bevelDepth;
    p.bevel_angle = n.bevelAngle;
    p.glow = n.glow;
    p.glow_blur = n.glowBlur;
    p.glow_color = n.glowColor;
    p.shadow = n.shadow;
    p.shadow_blur = n.shadowBlur;
    p.shadow_x = n.shadowX;
    p.shadow_y = n.shadowY;
    p.shadow_color = n.shadowColor;
    p.stroke = n.stroke;
    p.stroke_color = n.strokeColor;
    return p;
}

}  // namespace render
}  // namespace vesk
