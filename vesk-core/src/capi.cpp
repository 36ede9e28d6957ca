// The exported C interface. Every function checks its arguments in its
// documented order, writes nothing on failure and lets no exception escape.
#include "capi.h"

#include <cstring>
#include <limits>
#include <vector>

#include "color.h"
#include "dna.h"
#include "document.h"
#include "fit.h"
#include "passport.h"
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

// ---- png -------------------------------------------------------------------

// ---- effects ---------------------------------------------------------------

// ---- accident --------------------------------------------------------------

// ---- stack, frame, grain, signature ----------------------------------------

// ---- colour ----------------------------------------------------------------

int32_t vesk_colorchecker_24(double* out) {
    if (out == nullptr) return -1;
    for (std::size_t k = 0; k < color::kChart24.size(); ++k)
        for (std::size_t c = 0; c < 3; ++c)
            out[3 * k + c] = static_cast<double>(color::kChart24[k][c]) / 255.0;
    return 24;
}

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

int64_t vesk_lut_fit_cube(const double* inputs_rgb, const double* targets_rgb, size_t count,
                          uint32_t size, char* dst, size_t dst_len, double smoothness,
                          double prior) {
    if (size < 2 || size > 65 || count == 0 || inputs_rgb == nullptr || targets_rgb == nullptr)
        return -1;
    std::uint64_t values = 0;
    if (!capi::mul_within(count, 3, SIZE_MAX, values)) return -1;
    return capi::guard<int64_t>(-1, -1, [&]() -> int64_t {
        std::vector<Rgb> inputs(count), targets(count);
        std::memcpy(inputs.data(), inputs_rgb, values * sizeof(double));
        std::memcpy(targets.data(), targets_rgb, values * sizeof(double));
        auto cube = fit::fit_lattice(inputs, targets, size, {smoothness, prior, 600});
        if (!cube) return -1;
        return capi::two_call(fit::cube_text(size, {0, 0, 0}, {1, 1, 1}, *cube, std::nullopt),
                              dst, dst_len);
    });
}

// ---- dna -------------------------------------------------------------------

int64_t vesk_dna_match_cube(const char* cube, size_t cube_len, const char* looks_json,
                            size_t looks_len, int32_t top_k, char* dst, size_t dst_len) {
    return capi::guard<int64_t>(-1, -2, [&]() -> int64_t {
        if (cube == nullptr || looks_json == nullptr) return -1;
        if (!capi::is_utf8(cube, cube_len) || !capi::is_utf8(looks_json, looks_len)) return -1;
        auto lut = lut::parse_lut(std::string_view(cube, cube_len));
        if (!lut || !lut->is_cube()) return -1;
        auto query = Dna::from_cube(*lut->cube(), "query", "");
        if (!query) return -1;
        auto library = json::parse(std::string_view(looks_json, looks_len));
        if (!library || !library->is_array()) return -1;
        std::vector<Dna> looks;
        for (const json::Value& item : library->as_array()) {
            auto d = Dna::from_json(item);
            if (d) looks.push_back(std::move(d).value());
        }
        if (looks.empty()) return -1;
        auto matches = dna::match_look(query.value(), looks);
        std::size_t k = top_k >= 1 ? static_cast<std::size_t>(top_k) : 5;
        if (matches.size() > k) matches.resize(k);
        return capi::two_call(dna::write_matches(matches), dst, dst_len);
    });
}

// ---- passport --------------------------------------------------------------

int32_t vesk_passport_validate(const char* json, size_t len, double* out) {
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
        auto text = passport::canonical_text(root.value(), true);
        if (!text) return -1;
        return capi::two_call(text.value(), dst, dst_len);
    });
}

}  // extern "C"
