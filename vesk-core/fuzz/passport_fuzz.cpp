// The three passport functions on any text. They agree on what is JSON; a
// passport that verifies also validates and has a canonical text; validate
// writes its summary only on success; canonical follows the two-call rule
// and is a fixed point (the canonical text of a canonical text is itself).
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "vesk_core.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* json = reinterpret_cast<const char*>(data);
    auto summary = fuzz::sentinel_buffer<double>(3);
    const std::int32_t valid = vesk_passport_validate(json, size, summary.data());
    fuzz::require(valid == 0 || valid == 1 || valid == 2);
    fuzz::require(vesk_passport_validate(json, size, nullptr) == valid);
    if (valid != 0) {
        fuzz::require(fuzz::untouched(summary));
    } else {
        fuzz::require(summary[0] >= 1 && summary[0] <= 64 && summary[0] == std::trunc(summary[0]));
    }

    const std::int32_t verified = vesk_passport_verify(json, size);
    fuzz::require(verified == 0 || verified == 1 || verified == 2);
    fuzz::require((verified == 2) == (valid == 2));
    if (verified == 0) fuzz::require(valid == 0);

    std::string canon;
    const std::int64_t n = fuzz::two_call(
        [&](char* dst, std::size_t dst_len) {
            return vesk_passport_canonical(json, size, dst, dst_len);
        },
        canon);
    fuzz::require(n >= -1);
    if (valid == 2) fuzz::require(n == -1);
    if (verified == 0) fuzz::require(n >= 0);
    if (n < 0) return 0;

    std::string twice;
    fuzz::two_call(
        [&](char* dst, std::size_t dst_len) {
            return vesk_passport_canonical(canon.data(), canon.size(), dst, dst_len);
        },
        twice);
    fuzz::require(twice == canon);
    return 0;
}
