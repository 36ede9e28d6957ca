// Helpers shared by the fuzz targets: splitting an input into its parts and
// checking the promises every exported function makes at the C boundary.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// An input is a few header bytes, then text parts separated by "@@\n".
// Missing header bytes read as 0; missing parts are empty.
struct Input {
    std::vector<std::uint8_t> head;
    std::vector<std::string> parts;

    Input(const std::uint8_t* data, std::size_t size, std::size_t head_len,
          std::size_t max_parts) {
        const std::size_t h = size < head_len ? size : head_len;
        head.assign(data, data + h);
        head.resize(head_len, 0);
        std::string_view rest(reinterpret_cast<const char*>(data) + h, size - h);
        while (parts.size() + 1 < max_parts) {
            const std::size_t at = rest.find("@@\n");
            if (at == std::string_view::npos) break;
            parts.emplace_back(rest.substr(0, at));
            rest.remove_prefix(at + 3);
        }
        parts.emplace_back(rest);
        parts.resize(max_parts);
    }
};

// Reads doubles out of a part's bytes (any bit pattern, NaN and infinities
// included); a short tail is padded with zero bytes.
inline std::vector<double> doubles(const std::string& bytes) {
    std::vector<double> v((bytes.size() + 7) / 8, 0.0);
    if (!bytes.empty()) std::memcpy(v.data(), bytes.data(), bytes.size());
    return v;
}

[[noreturn]] inline void fail() { std::abort(); }
inline void require(bool ok) {
    if (!ok) fail();
}

constexpr unsigned char kSentinel = 0x5A;

template <class T>
bool untouched(const std::vector<T>& buf, std::size_t from = 0) {
    const auto* p = reinterpret_cast<const unsigned char*>(buf.data());
    for (std::size_t i = from * sizeof(T); i < buf.size() * sizeof(T); ++i)
        if (p[i] != kSentinel) return false;
    return true;
}

template <class T>
std::vector<T> sentinel_buffer(std::size_t n) {
    std::vector<T> v(n);
    if (n > 0) std::memset(v.data(), kSentinel, n * sizeof(T));
    return v;
}

// The two-call rule of a text or PNG result. `call(dst, dst_len)` runs the
// function with fixed inputs. Returns the result bytes (empty on failure)
// and the length the function reported.
template <class Call>
std::int64_t two_call(Call&& call, std::string& result) {
    const std::int64_t n = call(nullptr, 0);
    // A roomy buffer: failure writes nothing; success writes exactly n bytes.
    constexpr std::size_t kRoom = 1 << 16;
    auto roomy = sentinel_buffer<char>(kRoom);
    const std::int64_t again = call(roomy.data(), roomy.size());
    require(again == n);
    if (n < 0) {
        require(untouched(roomy));
        result.clear();
        return n;
    }
    const auto len = static_cast<std::size_t>(n);
    // A buffer one byte short is never written.
    if (len > 0) {
        auto shy = sentinel_buffer<char>(len);
        require(call(shy.data(), len - 1) == n);
        require(untouched(shy));
    }
    // An exact buffer gets the same bytes, and nothing after them.
    auto exact = sentinel_buffer<char>(len + 1);
    require(call(exact.data(), len) == n);
    require(static_cast<unsigned char>(exact[len]) == kSentinel);
    if (len <= kRoom) {
        require(std::memcmp(exact.data(), roomy.data(), len) == 0);
        require(untouched(roomy, len));
    } else {
        require(untouched(roomy));
    }
    result.assign(exact.data(), len);
    return n;
}

}  // namespace fuzz
