// Helpers shared by the exported C functions: UTF-8 checks, the two-call
// copy, and the catch-all guard that keeps exceptions off the C boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

namespace vesk::capi {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(const char* bytes, std::size_t len) noexcept;
inline bool is_utf8(std::string_view s) noexcept { return is_utf8(s.data(), s.size()); }

// The two-call rule: copy all of `result` when it fits, else nothing; return its length.
std::int64_t two_call(std::string_view result, char* dst, std::size_t dst_len) noexcept;
std::int64_t two_call(const std::uint8_t* bytes, std::size_t len, std::uint8_t* dst,
                      std::size_t dst_len) noexcept;

// a * b without wrapping; false when the product exceeds `limit`.
inline bool mul_within(std::uint64_t a, std::uint64_t b, std::uint64_t limit,
                       std::uint64_t& out) noexcept {
    if (a != 0 && b > limit / a) return false;
    out = a * b;
    return out <= limit;
}

// Bytes of `count` packed items of `item` bytes each: false when the product
// exceeds the largest object the address space can hold (PTRDIFF_MAX, the
// signed 64-bit range on 64-bit systems), so no buffer of that size exists.
inline bool object_bytes(std::uint64_t count, std::uint64_t item, std::uint64_t& out) noexcept {
    return mul_within(count, item, static_cast<std::uint64_t>(PTRDIFF_MAX), out);
}

// Runs `body` and turns any escaping exception into a code: out of memory
// becomes `oom`, anything else `fail`.
template <class R, class F>
R guard(R fail, R oom, F&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return oom;
    } catch (...) {
        return fail;
    }
}

}  // namespace vesk::capi
