// The exported C interface. Every function checks its arguments in its
// documented order, writes nothing on failure and lets no exception escape.
#include "capi.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "color.h"
#include "dna.h"
#include "document.h"
#include "fit.h"
#include "lut.h"
#include "passport.h"
#include "render.h"
#include "vesk_core.h"
#include "accident.h"
#include "effects.h"
#include "frame.h"
#include "grain.h"
#include "par.h"
#include "pngout.h"
#include "stack.h"

namespace vesk::capi {

// True when the whole range is well-formed UTF-8. An empty range is true and is never
// dereferenced, and an embedded zero byte counts as plain ASCII. The exported functions test for a
// null pointer first, because a null with a nonzero length would be read here.
bool is_utf8(const char* bytes, std::size_t len) noexcept {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes);
    std::size_t i = 0;
    while (i < len) {
        // Runs of ASCII, eight bytes at a time.
        while (len - i >= 8) {
            // memcpy reads the word without any alignment demand on s. The mask tests the top bit
            // of each of the eight bytes, so byte order does not matter. On a hit i stays put, and
            // the code below steps byte by byte to the non-ASCII one, retrying the word test after
            // each ASCII byte.
            std::uint64_t w;
            std::memcpy(&w, s + i, sizeof w);
            if (w & 0x8080808080808080ull) break;
            i += 8;
        }
        // The word loop can end exactly at len, for example after two rounds on 16 bytes, and s[i]
        // would then lie past the end.
        if (i >= len) break;
        unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t n;
        std::uint32_t cp;
        // The lead byte fixes n, the number of continuation bytes, and supplies the top bits of
        // cp. 0x80 to 0xBF cannot start a character, 0xC0 and 0xC1 could only spell ASCII in two
        // bytes, and 0xF5 upwards would pass 0x10FFFF, so all of these fall through to false.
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
        // The sequence needs n + 1 bytes. A three-byte lead with two bytes left gives 2 <= 2 and
        // fails here, before the loop could read past the end.
        if (len - i <= n) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            unsigned char t = s[i + k];
            if ((t & 0xC0u) != 0x80u) return false;
            // Each continuation byte adds six bits. E2 82 AC starts at 2, becomes 2 * 64 + 2 =
            // 130, then 130 * 64 + 44 = 8364, which is U+20AC.
            cp = (cp << 6) | (t & 0x3Fu);
        }
        // Rejects values written in more bytes than they need (E0 80 80 gives 0), values past the
        // Unicode range (F4 90 80 80 gives 0x110000) and UTF-16 surrogates (ED A0 80 gives
        // 0xD800). Two-byte forms need no length test, since the lowest lead, C2, already yields
        // at least 0x80.
        if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

// Returns the full length whether or not anything was copied, so a caller can ask with a null dst,
// allocate and call again. The copy is all or nothing: with a 10-byte result and dst_len 8, dst is
// untouched and 10 comes back. Success therefore means a non-negative return no larger than
// dst_len. No terminating zero is added. The exported functions redo their whole computation on
// the second call.
std::int64_t two_call(std::string_view result, char* dst, std::size_t dst_len) noexcept {
    if (dst != nullptr && dst_len >= result.size() && !result.empty())
        std::memcpy(dst, result.data(), result.size());
    return static_cast<std::int64_t>(result.size());
}

// The same contract for binary results. The len != 0 test keeps memcpy from being handed a
// possibly null source when there is nothing to copy.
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
    // -1 means the bytes could not be used at all (null or not UTF-8); 1 means they were text but
    // did not parse as a document or failed its validation.
    return capi::guard<int32_t>(-1, -2, [&]() -> int32_t {
        if (json == nullptr) return -1;
        if (!capi::is_utf8(json, len)) return -1;
        auto doc = Document::from_json(std::string_view(json, len));
        if (!doc) return 1;
        if (!doc->validate()) return 1;
        return 0;
    });
}

// The return value is a length, so every failure has to be negative. A document that fails to
// parse or validate is -1 here, where vesk_document_validate reports 1.
int64_t vesk_document_normalize(const char* json, size_t len, char* dst, size_t dst_len) {
    return capi::guard<int64_t>(-1, -2, [&]() -> int64_t {
        if (json == nullptr) return -1;
        if (!capi::is_utf8(json, len)) return -1;
        auto doc = Document::from_json(std::string_view(json, len));
        if (!doc) return -1;
        if (!doc->validate()) return -1;
        // two_call copies before this full expression ends, so even a temporary string from
        // to_json outlives the view taken of it.
        return capi::two_call(doc->to_json(), dst, dst_len);
    });
}

// out must have room for four values, in the order written below. They are stored only after the
// document has parsed and validated, so a nonzero return leaves out as it was.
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
        // Plain argument errors are settled before the worker scope and the buffer pool are set
        // up.
        if (json == nullptr || width == 0 || height == 0 || out == nullptr) return -1;
        // One set of row workers for every pass of this call, joined on return,
        // and one pool of raster buffers, the finished canvas's included.
        par::WorkerScope workers;
        // Declared ahead of the canvas, and so destroyed after it: locals go in reverse order, and
        // the canvas's storage comes from this pool.
        raster::BufferPool buffers;
        if (!capi::is_utf8(json, json_len)) return -1;
        auto doc = Document::from_json(std::string_view(json, json_len));
        if (!doc) return 1;
        // 2^62 - 1 is the largest pixel count whose four-channel sample count still fits 64 bits:
        // (2^62 - 1) * 4 = 2^64 - 4. Two 32-bit sides can multiply to nearly 2^64, so the limit
        // can be reached.
        constexpr std::uint64_t kMaxPixels = (std::uint64_t{1} << 62) - 1;
        std::uint64_t pixels = 0;
        if (!capi::mul_within(width, height, kMaxPixels, pixels)) return -2;
        // Host bitmaps are read in place from the caller's bytes.
        render::ImageMap image_map;
        // A null array or a zero count simply means no host images; the map stays empty and the
        // render goes on.
        if (images != nullptr && image_count > 0) {
            for (size_t i = 0; i < image_count; ++i) {
                const VeskImage& im = images[i];
                // One entry without pixels fails the whole call, even if the document never refers
                // to it.
                if (im.rgba8 == nullptr) return -1;
                std::uint64_t n = 0;
                if (!capi::mul_within(im.width, im.height, kMaxPixels, n)) return -2;
                // When two entries carry the same id the later one wins. The view holds the
                // caller's pointer, so the pixels must stay valid and unchanged until this call
                // returns.
                image_map.insert_or_assign(im.id, render::ImageView{im.width, im.height, im.rgba8});
            }
        }
        LutMap lut_map;
        if (luts != nullptr && lut_count > 0) {
            for (size_t i = 0; i < lut_count; ++i) {
                const VeskLut& l = luts[i];
                if (l.id == nullptr || l.text == nullptr) return -1;
                // The id is a zero-terminated string, whereas the text comes with its own length
                // and needs no terminator.
                const size_t id_len = std::strlen(l.id);
                // Bad encoding in a LUT gives 1, the same code as a LUT that does not parse. Only
                // a null id or text is an argument error.
                if (!capi::is_utf8(l.id, id_len) || !capi::is_utf8(l.text, l.len)) return 1;
                auto parsed = lut::parse_lut(std::string_view(l.text, l.len));
                if (!parsed) return 1;
                // The map owns a copy of the id and takes over the parsed table. As with images, a
                // repeated id replaces the earlier entry.
                lut_map.insert_or_assign(std::string(l.id, id_len), std::move(parsed).value());
            }
        }
        // Images and LUTs are complete by now, so the render sees every entry the caller passed.
        // On failure the kind of error, taken as its index, is translated into the return code.
        auto canvas = render::render(*doc, image_map, lut_map, width, height);
        if (!canvas) return capi::render_code(canvas.error().index());
        // The first write to the caller's buffer, made once the whole canvas has succeeded.
        raster::to_srgb16_into(canvas->data, out);
        return 0;
    });
}

// ---- png -------------------------------------------------------------------

int64_t vesk_png16_encode(const uint16_t* rgba16, uint32_t width, uint32_t height, uint8_t* dst,
                          size_t dst_len) {
    if (rgba16 == nullptr || width == 0 || height == 0) return -1;
    const std::uint64_t pixels = std::uint64_t{width} * height;  // below 2^64 for 32-bit sides
    // The same 2^62 - 1 limit as in the render. It keeps pixels * 4 below from wrapping, which
    // would make a span far too short for the stated size.
    if (pixels > 4611686018427387903ull) return -2;
    return capi::guard<int64_t>(-1, -2, [&]() -> int64_t {
        const std::span<const std::uint16_t> samples(rgba16, static_cast<std::size_t>(pixels * 4));
        auto png = pngout::encode_srgb16_rgba(width, height, samples);
        if (!png) return -1;
        // The return value is the size of the PNG in bytes, whether or not dst could take it.
        return capi::two_call(png->data(), png->size(), dst, dst_len);
    });
}

// ---- effects ---------------------------------------------------------------

namespace {

// width * height * 3; false when either product leaves the signed 64-bit
// range (no buffer can be that large), before any byte is touched.
bool rgb8_bytes(size_t width, size_t height, size_t& len) {
    // Both products are checked before use: sides of 2^32 by 2^32 already fail at the first one,
    // where plain 64-bit arithmetic would wrap to 0. The SIZE_MAX test matters where size_t is
    // narrower than 64 bits. len is set only on success, and a zero side gives a length of 0
    // rather than a failure.
    std::uint64_t px = 0, bytes = 0;
    if (!capi::mul_within(width, height, UINT64_MAX, px)) return false;
    if (!capi::object_bytes(px, 3, bytes)) return false;
    if (bytes > SIZE_MAX) return false;
    len = static_cast<size_t>(bytes);
    return true;
}

}  // namespace

// Works in place on width * height * 3 bytes. -1 is kept for a null buffer; an impossible size and
// a refusal by the effect itself both give -2. The double parameters are narrowed to float on the
// way in.
int32_t vesk_flash_falloff(uint8_t* rgb, size_t width, size_t height, double cx, double cy,
                           double strength, double radius) {
    if (rgb == nullptr) return -1;
    size_t len = 0;
    if (!rgb8_bytes(width, height, len)) return -2;
    return effects::flash_falloff(rgb, len, width, height, static_cast<float>(cx),
                                  static_cast<float>(cy), static_cast<float>(strength),
                                  static_cast<float>(radius))
               ? 0
               : -2;
}

int32_t vesk_letterbox_compose(uint8_t* rgb, size_t width, size_t height, int32_t level,
                               double fraction) {
    if (rgb == nullptr) return -1;
    size_t len = 0;
    if (!rgb8_bytes(width, height, len)) return -2;
    // Clamped before the narrowing cast, which would otherwise keep only the low eight bits: 300
    // would become 44 instead of 255, and -1 would become 255 instead of 0.
    const auto byte = static_cast<std::uint8_t>(level < 0 ? 0 : (level > 255 ? 255 : level));
    return effects::letterbox_compose(rgb, len, width, height, byte, static_cast<float>(fraction))
               ? 0
               : -2;
}

int32_t vesk_long_exposure_polar(uint8_t* rgb, size_t width, size_t height, int32_t samples,
                                 double cx, double cy, double mix) {
    // Fewer than two samples counts as an argument error and is tested before the size, so it
    // gives -1 even when the size is impossible too.
    if (rgb == nullptr || samples < 2) return -1;
    size_t len = 0;
    if (!rgb8_bytes(width, height, len)) return -2;
    // Both codes handed to the guard are -2, so -1 keeps its one meaning, the argument test above.
    return capi::guard<int32_t>(-2, -2, [&]() -> int32_t {
        return effects::long_exposure_polar(rgb, len, width, height, samples,
                                            static_cast<float>(cx), static_cast<float>(cy),
                                            static_cast<float>(mix))
                   ? 0
                   : -2;
    });
}

// ---- accident --------------------------------------------------------------

namespace {

// width * height * 3 for sides already known to be positive.
size_t accident_bytes(int32_t width, int32_t height) {
    // The sides are widened before multiplying, since 50000 * 50000 already exceeds a 32-bit int.
    // With a 64-bit size_t the largest result, 3 * (2^31 - 1)^2, is about 1.38e19 and still fits
    // below 2^64.
    return static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
}

}  // namespace

// Takes a pixel count instead of sides, as the tone curve needs no neighbours. A count whose byte
// length is out of range is -1 here, unlike the -2 of the effects above.
int32_t vesk_accident_crush(uint8_t* rgb, size_t pixel_count, double amount) {
    if (rgb == nullptr) return -1;
    std::uint64_t len = 0;
    if (!capi::object_bytes(pixel_count, 3, len)) return -1;
    accident::crush(rgb, static_cast<size_t>(len), amount);
    return 0;
}

// The sides must be positive before accident_bytes is called, because a negative int cast to
// size_t would become a huge length.
int32_t vesk_accident_fringe(uint8_t* rgb, int32_t width, int32_t height, double amount) {
    if (rgb == nullptr || width <= 0 || height <= 0) return -1;
    return capi::guard<int32_t>(-1, -2, [&]() -> int32_t {
        accident::fringe(rgb, accident_bytes(width, height), width, height, amount);
        return 0;
    });
}

// Only the pointer and the sides are judged here. Radius, threshold and strength go through
// unchanged, and accident::halation clamps them.
int32_t vesk_accident_halation(uint8_t* rgb, int32_t width, int32_t height, int32_t radius,
                               double threshold, double strength) {
    if (rgb == nullptr || width <= 0 || height <= 0) return -1;
    return capi::guard<int32_t>(-1, -2, [&]() -> int32_t {
        accident::halation(rgb, accident_bytes(width, height), width, height, radius, threshold,
                           strength);
        return 0;
    });
}

// The caller supplies two separate buffers of width * height * 3 bytes each. src is only read, and
// the same seed and amount have to be passed again to repeat a result.
int32_t vesk_accident_shake(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height,
                            uint64_t seed, double amount) {
    if (src == nullptr || dst == nullptr || width <= 0 || height <= 0) return -1;
    accident::shake(src, dst, accident_bytes(width, height), width, height, seed, amount);
    return 0;
}

// ---- stack, frame, grain, signature ----------------------------------------

int32_t vesk_blend(uint32_t mode, const double* base, const double* top, double* out,
                   double opacity) {
    if (base == nullptr || top == nullptr || out == nullptr) return -1;
    if (mode > stack::kMaxMode) return -2;
    // The inputs are copied into the call and out is written afterwards, so out may be the same
    // array as base or top.
    const auto r = stack::blend_mode(mode, {base[0], base[1], base[2]}, {top[0], top[1], top[2]},
                                     opacity);
    out[0] = r[0];
    out[1] = r[1];
    out[2] = r[2];
    return 0;
}

// base is changed in place and the layer is only read. x and y give the layer's offset and may be
// negative as far as this function is concerned. A refusal by blend_slice is 1, apart from -1 for
// bad pointers or sides and -2 for an unknown mode.
int32_t vesk_stack_blend_layer(uint8_t* base, int32_t base_w, int32_t base_h,
                               const uint8_t* layer, int32_t layer_w, int32_t layer_h, int32_t x,
                               int32_t y, double opacity, uint32_t mode) {
    if (base == nullptr || layer == nullptr || base_w < 1 || base_h < 1 || layer_w < 1 ||
        layer_h < 1)
        return -1;
    if (mode > stack::kMaxMode) return -2;
    const size_t base_len = static_cast<size_t>(base_w) * static_cast<size_t>(base_h) * 3;
    const size_t layer_len = static_cast<size_t>(layer_w) * static_cast<size_t>(layer_h) * 3;
    const auto st = stack::blend_slice({base, base_len}, base_w, base_h, {layer, layer_len},
                                       layer_w, layer_h, opacity, {x, y}, mode);
    return st ? 0 : 1;
}

// Both images must have the same width and height, as a single length describes them. 1 means that
// no shift was produced, and out is then left alone.
int32_t vesk_stack_align(const uint8_t* a, const uint8_t* b, int32_t width, int32_t height,
                         int32_t radius, int32_t* out) {
    if (a == nullptr || b == nullptr || out == nullptr || width < 1 || height < 1) return -1;
    return capi::guard<int32_t>(-1, -2, [&]() -> int32_t {
        const size_t len = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
        const auto shift = stack::align_translation({a, len}, {b, len}, width, height, radius);
        if (!shift) return 1;
        out[0] = shift->first;
        out[1] = shift->second;
        return 0;
    });
}

// Only out is checked here; the other values reach frame::border as given, so a non-null out
// always ends in 0. out receives three values.
int32_t vesk_frame_border(int32_t width, int32_t height, int32_t pct, int32_t px, int32_t use_px,
                          int32_t* out) {
    if (out == nullptr) return -1;
    const auto r = frame::border(width, height, pct, px, use_px);
    out[0] = r[0];
    out[1] = r[1];
    out[2] = r[2];
    return 0;
}

int32_t vesk_frame_ratio(int32_t width, int32_t height, int32_t ratio_w, int32_t ratio_h,
                         int32_t* out) {
    if (out == nullptr) return -1;
    const auto r = frame::ratio(width, height, ratio_w, ratio_h);
    out[0] = r[0];
    out[1] = r[1];
    return 0;
}

// out receives two values. It stands before zoom in the parameter list, so take care with the
// argument order when calling.
int32_t vesk_frame_clamp(int32_t view_w, int32_t view_h, int32_t image_w, int32_t image_h,
                         double* out, double zoom, double x, double y) {
    if (out == nullptr) return -1;
    const auto r = frame::clamp_offset(view_w, view_h, image_w, image_h, zoom, x, y);
    out[0] = r[0];
    out[1] = r[1];
    return 0;
}

int32_t vesk_grain_sample(uint64_t seed, int32_t x, int32_t y, double* out, double amount,
                          double size, double colour) {
    if (out == nullptr) return -1;
    // The grain settings are rebuilt from the arguments on every call and nothing is kept here
    // between calls, so a caller can sample pixels in any order.
    const auto r = grain::clamped(seed, amount, size, colour).sample(x, y);
    out[0] = r[0];
    out[1] = r[1];
    out[2] = r[2];
    return 0;
}

int32_t vesk_seal_rect(int32_t placement, int32_t size, double* out) {
    if (out == nullptr) return -1;
    const auto r = frame::seal_rect(placement, size);
    // No rectangle for this placement and size means -2, with out untouched; otherwise all four
    // values are written.
    if (!r) return -2;
    for (int i = 0; i < 4; ++i) out[i] = (*r)[static_cast<size_t>(i)];
    return 0;
}

int32_t vesk_signature_place(uint32_t placement, double* out, double canvas_w, double canvas_h,
                             double mark_w, double mark_h, double margin, double offset_x,
                             double offset_y, double scale) {
    if (out == nullptr) return -1;
    // The placement is computed in single precision, so the results carry float accuracy although
    // out holds doubles.
    auto f = [](double v) { return static_cast<float>(v); };
    const auto r = frame::signature_place(placement, f(canvas_w), f(canvas_h), f(mark_w),
                                          f(mark_h), f(margin), f(offset_x), f(offset_y),
                                          f(scale));
    if (!r) return -2;
    for (int i = 0; i < 4; ++i) out[i] = (*r)[static_cast<size_t>(i)];
    return 0;
}

// ---- colour ----------------------------------------------------------------

int32_t vesk_colorchecker_24(double* out) {
    // out needs room for 72 doubles: 24 patches of three channels, packed. Channel 1 of patch 2
    // lands at index 3 * 2 + 1 = 7. Dividing by 255 maps the stored values to 0..1. The return
    // value is the patch count, not the number of doubles.
    if (out == nullptr) return -1;
    for (std::size_t k = 0; k < color::kChart24.size(); ++k)
        for (std::size_t c = 0; c < 3; ++c)
            out[3 * k + c] = static_cast<double>(color::kChart24[k][c]) / 255.0;
    return 24;
}

// NaN is the error value because every ordinary number could be read as a distance. It compares
// unequal even to itself, so callers need isnan. The sRGB triples are converted to Lab first; the
// _lab variants below expect that conversion to be done already.
double vesk_delta_e2000(const double* srgb_a, const double* srgb_b) {
    if (srgb_a == nullptr || srgb_b == nullptr) return std::numeric_limits<double>::quiet_NaN();
    const color::Triple a{srgb_a[0], srgb_a[1], srgb_a[2]};
    const color::Triple b{srgb_b[0], srgb_b[1], srgb_b[2]};
    return color::delta_e2000_lab(color::srgb_to_lab(a), color::srgb_to_lab(b));
}

double vesk_delta_e2000_lab(const double* lab_a, const double* lab_b) {
    if (lab_a == nullptr || lab_b == nullptr) return std::numeric_limits<double>::quiet_NaN();
    return color::delta_e2000_lab({lab_a[0], lab_a[1], lab_a[2]}, {lab_b[0], lab_b[1], lab_b[2]});
}

double vesk_delta_e76_lab(const double* lab_a, const double* lab_b) {
    if (lab_a == nullptr || lab_b == nullptr) return std::numeric_limits<double>::quiet_NaN();
    return color::delta_e76_lab({lab_a[0], lab_a[1], lab_a[2]}, {lab_b[0], lab_b[1], lab_b[2]});
}

double vesk_luma(double r, double g, double b) { return color::luma(r, g, b); }

double vesk_luminance(double r, double g, double b) { return color::luminance(r, g, b); }

// ---- lut tools -------------------------------------------------------------

int32_t vesk_lut_apply(const char* lut, size_t lut_len, const uint8_t* src_rgb, uint8_t* dst_rgb,
                       size_t pixel_count, int32_t* info) {
    // The pixel arguments are judged before the LUT, so -1 wins over 2 when both are wrong. The
    // byte total itself is not used further; computing it proves that pixel_count * 3 is a
    // possible buffer size.
    std::uint64_t bytes = 0;
    if (src_rgb == nullptr || dst_rgb == nullptr || !capi::object_bytes(pixel_count, 3, bytes))
        return -1;
    if (lut == nullptr || !capi::is_utf8(lut, lut_len)) return 2;
    return capi::guard<int32_t>(-1, -2, [&]() -> int32_t {
        auto parsed = lut::parse_lut(std::string_view(lut, lut_len));
        if (!parsed) return 1;
        // info is optional and is filled only once the LUT has parsed. The size is capped at
        // INT32_MAX so that the cast cannot turn it negative.
        if (info != nullptr) *info = static_cast<int32_t>(std::min<std::size_t>(parsed->size(), INT32_MAX));
        fit::apply_to_rgb8(*parsed, src_rgb, dst_rgb, pixel_count);
        return 0;
    });
}

int32_t vesk_lut_sample_points(const char* lut, size_t len, const double* points_rgb, size_t count,
                               double* out_rgb) {
    // The order of the checks decides the code: a zero count or a null out_rgb first, then the
    // LUT's text, then its parsing, and only after that points_rgb. A broken LUT with null points
    // therefore gives 1, not -1.
    if (count == 0 || out_rgb == nullptr) return -1;
    if (lut == nullptr || !capi::is_utf8(lut, len)) return 2;
    return capi::guard<int32_t>(-1, -2, [&]() -> int32_t {
        auto parsed = lut::parse_lut(std::string_view(lut, len));
        if (!parsed) return 1;
        std::uint64_t values = 0;
        if (points_rgb == nullptr || !capi::mul_within(count, 3, SIZE_MAX, values)) return -1;
        // The vector is allocated before the byte count below is formed. A count too large for
        // memory throws here, inside the guard, so the multiplication is reached only for sizes
        // that exist. The raw copy relies on Rgb being exactly three packed doubles.
        std::vector<Rgb> points(count);
        std::memcpy(points.data(), points_rgb, values * sizeof(double));
        for (Rgb& p : points) {
            p = parsed->sample(p);
            // Results are limited to 0..1, so 1.2 becomes 1.0 and -0.1 becomes 0.0. A NaN fails
            // both comparisons and passes through unchanged.
            for (double& v : p) v = v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
        }
        // Written from the private copy after all points are sampled, so out_rgb may be the same
        // array as points_rgb.
        std::memcpy(out_rgb, points.data(), values * sizeof(double));
        return 0;
    });
}

int64_t vesk_lut_fit_cube(const double* inputs_rgb, const double* targets_rgb, size_t count,
                          uint32_t size, char* dst, size_t dst_len, double smoothness,
                          double prior) {
    // size is the cube's edge, so the table grows with its third power: 65 already means 274625
    // entries.
    if (size < 2 || size > 65 || count == 0 || inputs_rgb == nullptr || targets_rgb == nullptr)
        return -1;
    std::uint64_t values = 0;
    if (!capi::mul_within(count, 3, SIZE_MAX, values)) return -1;
    return capi::guard<int64_t>(-1, -2, [&]() -> int64_t {
        std::vector<Rgb> inputs(count), targets(count);
        std::memcpy(inputs.data(), inputs_rgb, values * sizeof(double));
        std::memcpy(targets.data(), targets_rgb, values * sizeof(double));
        auto cube = fit::fit_cube(inputs, targets, size, {smoothness, prior, 600});
        if (!cube) return -1;
        // The fitted cube has no source title to carry over, hence nullopt. Asking for the length
        // with a null dst runs the whole fit, and the second call runs it again.
        return capi::two_call(fit::cube_text(*cube, std::nullopt), dst, dst_len);
    });
}

int32_t vesk_lut_eval_fit(const char* cube, size_t len, const double* inputs_rgb,
                          const double* targets_rgb, size_t count, double* out) {
    if (count == 0) return -1;
    if (cube == nullptr || !capi::is_utf8(cube, len)) return 2;
    return capi::guard<int32_t>(-1, -2, [&]() -> int32_t {
        auto parsed = lut::parse_cube(std::string_view(cube, len));
        if (!parsed) return 1;
        // The point arrays are examined only after the cube has parsed, so an unreadable cube is
        // reported as 1 or 2 even when they are null.
        std::uint64_t values = 0;
        if (inputs_rgb == nullptr || !capi::mul_within(count, 3, SIZE_MAX, values) ||
            targets_rgb == nullptr)
            return -1;
        std::vector<Rgb> inputs(count), targets(count);
        std::memcpy(inputs.data(), inputs_rgb, values * sizeof(double));
        std::memcpy(targets.data(), targets_rgb, values * sizeof(double));
        auto stats = fit::eval_fit(*parsed, inputs, targets);
        if (!stats) return -1;
        // out is optional: with a null pointer the evaluation still runs and only the status comes
        // back. Otherwise it must hold four doubles.
        if (out != nullptr) {
            out[0] = stats->mean_de2000;
            out[1] = stats->max_de2000;
            out[2] = stats->mean_de76;
            out[3] = stats->max_de76;
        }
        return 0;
    });
}

int64_t vesk_lut_curve_cube(const char* cube, size_t len, const double* master_xy, size_t n_master,
                            const double* red_xy, size_t n_red, const double* green_xy,
                            size_t n_green, const double* blue_xy, size_t n_blue, char* dst,
                            size_t dst_len) {
    if (cube == nullptr || !capi::is_utf8(cube, len)) return -1;
    return capi::guard<int64_t>(-1, -2, [&]() -> int64_t {
        par::WorkerScope workers;  // the reader, the shaping and the writer share them
        auto parsed = lut::parse_cube(std::string_view(cube, len));
        if (!parsed) return -1;
        const capi::CurveArg curves[4] = {
            capi::curve_arg(master_xy, n_master), capi::curve_arg(red_xy, n_red),
            capi::curve_arg(green_xy, n_green), capi::curve_arg(blue_xy, n_blue)};
        // All four curves are checked before the cube is touched. A curve can be valid and yet
        // absent, which the pointer step below turns into null.
        for (const auto& c : curves)
            if (!c.valid) return -1;
        // The pointers refer into the curves array, which lives until the lambda returns and so
        // outlasts the shaping call.
        auto ptr = [](const capi::CurveArg& c) { return c.curve ? &*c.curve : nullptr; };
        // The parsed cube is ours: shape it where it is.
        fit::curves_in_place(parsed->data, ptr(curves[0]), ptr(curves[1]), ptr(curves[2]),
                             ptr(curves[3]));
        // The title read from the input cube is passed on, so shaping a cube does not drop it.
        return capi::two_call(fit::cube_text(*parsed, parsed->title), dst, dst_len);
    });
}

int64_t vesk_lut_matrix_cube(const char* cube, size_t len, const double* matrix, char* dst,
                             size_t dst_len, double gamma) {
    if (cube == nullptr || !capi::is_utf8(cube, len)) return -1;
    return capi::guard<int64_t>(-1, -2, [&]() -> int64_t {
        par::WorkerScope workers;  // the reader, the shaping and the writer share them
        auto parsed = lut::parse_cube(std::string_view(cube, len));
        if (!parsed) return -1;
        // A null matrix means the identity, leaving only the gamma to act. Otherwise exactly nine
        // doubles are read from the caller.
        std::array<double, 9> m{1, 0, 0, 0, 1, 0, 0, 0, 1};
        if (matrix != nullptr) std::memcpy(m.data(), matrix, sizeof m);
        // A refusal gives -1. Whatever had been changed by then sits in the local cube, so the
        // caller sees nothing of it.
        if (!fit::matrix_gamma_in_place(parsed->data, m, gamma)) return -1;
        return capi::two_call(fit::cube_text(*parsed, parsed->title), dst, dst_len);
    });
}

// ---- dna -------------------------------------------------------------------

int64_t vesk_dna_match_cube(const char* cube, size_t cube_len, const char* looks_json,
                            size_t looks_len, int32_t top_k, char* dst, size_t dst_len) {
    return capi::guard<int64_t>(-1, -2, [&]() -> int64_t {
        if (cube == nullptr || looks_json == nullptr) return -1;
        if (!capi::is_utf8(cube, cube_len) || !capi::is_utf8(looks_json, looks_len)) return -1;
        // Naming the variable lut is legal here because a name before :: is looked up only among
        // namespaces and types. parse_lut can also yield something other than a cube, which the
        // next line turns away.
        auto lut = lut::parse_lut(std::string_view(cube, cube_len));
        if (!lut || !lut->is_cube()) return -1;
        auto query = Dna::from_cube(*lut->cube(), "query", "");
        if (!query) return -1;
        auto library = json::parse(std::string_view(looks_json, looks_len));
        if (!library || !library->is_array()) return -1;
        std::vector<Dna> looks;
        for (const json::Value& item : library->as_array()) {
            // Entries that cannot be read are skipped rather than failing the call, so one bad
            // look does not spoil the library. Only a library with no readable entry at all is an
            // error.
            auto d = Dna::from_json(item);
            if (d) looks.push_back(std::move(d).value());
        }
        if (looks.empty()) return -1;
        auto matches = dna::match_look(query.value(), looks);
        // A top_k below 1 means 5. The list is cut, never padded: with three looks and top_k 0,
        // all three are returned. The cut keeps the front, so the order set by match_look decides
        // which ones stay.
        std::size_t k = top_k >= 1 ? static_cast<std::size_t>(top_k) : 5;
        if (matches.size() > k) matches.resize(k);
        return capi::two_call(dna::write_matches(matches), dst, dst_len);
    });
}

// ---- passport --------------------------------------------------------------

int32_t vesk_passport_validate(const char* json, size_t len, double* out) {
    // 2 means the text could not be read as a passport at all, 1 that it was read but failed
    // validation. out is optional and is filled only on success.
    return capi::guard<int32_t>(2, -2, [&]() -> int32_t {
        if (json == nullptr || !capi::is_utf8(json, len)) return 2;
        auto root = passport::parse(std::string_view(json, len));
        if (!root) return 2;
        auto summary = passport::validate(root.value());
        if (!summary) return 1;
        if (out != nullptr) {
            out[0] = static_cast<double>(summary->patch_count);
            out[1] = summary->mean_de;
            out[2] = summary->max_de;
        }
        return 0;
    });
}

int32_t vesk_passport_verify(const char* json, size_t len) {
    // The codes read as in vesk_passport_validate: 2 for unreadable text, 1 for a document that
    // does not verify. Here the guard's first code is 1 rather than 2.
    return capi::guard<int32_t>(1, -2, [&]() -> int32_t {
        if (json == nullptr || !capi::is_utf8(json, len)) return 2;
        auto root = passport::parse(std::string_view(json, len));
        if (!root) return 2;
        return passport::verify_document(root.value()) ? 0 : 1;
    });
}

int64_t vesk_passport_canonical(const char* json, size_t len, char* dst, size_t dst_len) {
    return capi::guard<int64_t>(-1, -2, [&]() -> int64_t {
        if (json == nullptr || !capi::is_utf8(json, len)) return -1;
        auto root = passport::parse(std::string_view(json, len));
        if (!root) return -1;
        // The canonical form can fail even for text that parsed, and that is -1 as well, since
        // non-negative returns are lengths.
        auto text = passport::canonical_text(root.value(), true);
        if (!text) return -1;
        return capi::two_call(text.value(), dst, dst_len);
    });
}

}  // extern "C"
