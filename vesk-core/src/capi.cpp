// The exported C interface. Every function checks its arguments in its
// documented order, writes nothing on failure and lets no exception escape.
#include "capi.h"

#include <cstring>

#include "document.h"
#include "lut.h"
#include "render.h"
#include "vesk_core.h"

namespace vesk::capi {

bool is_utf8(const char* bytes, std::size_t len) noexcept {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes);
    std::size_t i = 0;
    while (i < len) {
        unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t n;
        std::uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1Fu;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            cp = c & 0x0Fu;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07u;
        } else {
            return false;
        }
        if (len - i <= n) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            unsigned char t = s[i + k];
            if ((t & 0xC0u) != 0x80u) return false;
            cp = (cp << 6) | (t & 0x3Fu);
        }
        if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

std::int64_t two_call(std::string_view result, char* dst, std::size_t dst_len) noexcept {
    if (dst != nullptr && dst_len >= result.size() && !result.empty())
        std::memcpy(dst, result.data(), result.size());
    return static_cast<std::int64_t>(result.size());
}

std::int64_t two_call(const std::uint8_t* bytes, std::size_t len, std::uint8_t* dst,
                      std::size_t dst_len) noexcept {
    if (dst != nullptr && dst_len >= len && len != 0) std::memcpy(dst, bytes, len);
    return static_cast<std::int64_t>(len);
}

}  // namespace vesk::capi

using namespace vesk;

extern "C" {

// ---- version ---------------------------------------------------------------

const char* vesk_version(void) { return "0.1.0"; }

// ---- document --------------------------------------------------------------

int32_t vesk_document_validate(const char* json, size_t len) {
    return capi::guard<int32_t>(-1, -2, [&]() -> int32_t {
        if (json == nullptr) return -1;
        if (!capi::is_utf8(json, len)) return -1;
        auto doc = Document::from_json(std::string_view(json, len));
        if (!doc) return 1;
        if (!doc->validate()) return 1;
        return 0;
    });
}

int64_t vesk_document_normalize(const char* json, size_t len, char* dst, size_t dst_len) {
    return capi::guard<int64_t>(-1, -2, [&]() -> int64_t {
        if (json == nullptr) return -1;
        if (!capi::is_utf8(json, len)) return -1;
        auto doc = Document::from_json(std::string_view(json, len));
        if (!doc) return -1;
        if (!doc->validate()) return -1;
        return capi::two_call(doc->to_json(), dst, dst_len);
    });
}

int32_t vesk_document_stats(const char* json, size_t len, uint32_t* out) {
    return capi::guard<int32_t>(-1, -2, [&]() -> int32_t {
        if (json == nullptr || out == nullptr) return -1;
        if (!capi::is_utf8(json, len)) return -1;
        auto doc = Document::from_json(std::string_view(json, len));
        if (!doc) return 1;
        if (!doc->validate()) return 1;
        const DocumentStats st = doc->stats();
        out[0] = st.nodes;
        out[1] = st.max_depth;
        out[2] = st.text_nodes;
        out[3] = st.smart_nodes;
        return 0;
    });
}

// ---- render ----------------------------------------------------------------

int32_t vesk_render_document(const char* json, size_t json_len, uint32_t width, uint32_t height,
                             const VeskImage* images, size_t image_count, const VeskLut* luts,
                             size_t lut_count, uint16_t* out) {
    // Running out of memory anywhere in the render is -2; nothing is written.
    return capi::guard<int32_t>(-2, -2, [&]() -> int32_t {
        if (json == nullptr || width == 0 || height == 0 || out == nullptr) return -1;
        if (!capi::is_utf8(json, json_len)) return -1;
        auto doc = Document::from_json(std::string_view(json, json_len));
        if (!doc) return 1;
        constexpr std::uint64_t kMaxPixels = (std::uint64_t{1} << 62) - 1;
        std::uint64_t pixels = 0;
        if (!capi::mul_within(width, height, kMaxPixels, pixels)) return -2;
        // Host bitmaps are read in place from the caller's bytes.
        render::ImageMap image_map;
        if (images != nullptr && image_count > 0) {
            for (size_t i = 0; i < image_count; ++i) {
                const VeskImage& im = images[i];
                if (im.rgba8 == nullptr) return -1;
                std::uint64_t n = 0;
                if (!capi::mul_within(im.width, im.height, kMaxPixels, n)) return -2;
                image_map.insert_or_assign(im.id, render::ImageView{im.width, im.height, im.rgba8});
            }
        }
        LutMap lut_map;
        if (luts != nullptr && lut_count > 0) {
            for (size_t i = 0; i < lut_count; ++i) {
                const VeskLut& l = luts[i];
                if (l.id == nullptr || l.text == nullptr) return -1;
                const size_t id_len = std::strlen(l.id);
                if (!capi::is_utf8(l.id, id_len) || !capi::is_utf8(l.text, l.len)) return 1;
                auto parsed = lut::parse_lut(std::string_view(l.text, l.len));
                if (!parsed) return 1;
                lut_map.insert_or_assign(std::string(l.id, id_len), std::move(parsed).value());
            }
        }
        auto canvas = render::render(*doc, image_map, lut_map, width, height);
        if (!canvas) return capi::render_code(canvas.error().index());
        // The conversion cannot fail, so it writes straight into out.
        render::detail::to_srgb16_fast(*canvas, out);
        return 0;
    });
}

// ---- png -------------------------------------------------------------------

// ---- effects ---------------------------------------------------------------

// ---- accident --------------------------------------------------------------

// ---- stack, frame, grain, signature ----------------------------------------

// ---- colour ----------------------------------------------------------------

// ---- lut tools -------------------------------------------------------------

// ---- dna -------------------------------------------------------------------

// ---- passport --------------------------------------------------------------

}  // extern "C"
