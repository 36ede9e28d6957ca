// Any bytes given to the three document functions give a code, never a
// crash, hang or leak; the three agree on which documents are valid, and the
// normalized text of a valid document normalizes to itself (or, when a float
// member read as infinity and was written as null, fails).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vesk_core.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* json = reinterpret_cast<const char*>(data);
    const std::int32_t valid = vesk_document_validate(json, size);
    if (valid != 0 && valid != 1 && valid != -1) std::abort();

    std::uint32_t stats[4] = {0xAAAAAAAAu, 0xAAAAAAAAu, 0xAAAAAAAAu, 0xAAAAAAAAu};
    const std::int32_t counted = vesk_document_stats(json, size, stats);
    if (counted != valid) std::abort();
    if (counted != 0)
        for (std::uint32_t v : stats)
            if (v != 0xAAAAAAAAu) std::abort();
    if (counted == 0 && (stats[0] > 4096 || stats[1] > 16 || stats[2] > stats[0] ||
                         stats[3] > stats[0] || (stats[0] == 0) != (stats[1] == 0)))
        std::abort();

    const std::int64_t n = vesk_document_normalize(json, size, nullptr, 0);
    if ((n >= 0) != (valid == 0) || (n < 0 && n != -1)) std::abort();
    if (n <= 0) return 0;

    std::string once(static_cast<std::size_t>(n) + 1, '#');
    if (vesk_document_normalize(json, size, once.data(), once.size() - 1) != n) std::abort();
    if (once.back() != '#') std::abort();
    once.pop_back();
    if (vesk_document_normalize(json, size, once.data() + 1, once.size() - 2) != n) std::abort();

    const std::int64_t m = vesk_document_normalize(once.data(), once.size(), nullptr, 0);
    if (m == -1) {
        if (once.find(":null") == std::string::npos) std::abort();
        return 0;
    }
    std::string twice(static_cast<std::size_t>(m), '\0');
    if (vesk_document_normalize(once.data(), once.size(), twice.data(), twice.size()) != m)
        std::abort();
    if (twice != once) std::abort();
    std::uint32_t again[4];
    if (vesk_document_stats(once.data(), once.size(), again) != 0 ||
        std::memcmp(again, stats, sizeof again) != 0)
        std::abort();
    return 0;
}
