// The exported C interface. Every function checks its arguments in its
// documented order, writes nothing on failure and lets no exception escape.
#include "capi.h"

#include <cstring>

#include "document.h"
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

// ---- lut tools -------------------------------------------------------------

// ---- dna -------------------------------------------------------------------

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
