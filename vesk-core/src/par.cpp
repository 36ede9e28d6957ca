#include "par.h"

#include <array>
#include <exception>
#include <thread>

#if defined(__linux__)
#include <sched.h>

#include <cstdlib>
#endif

namespace vesk::par {

namespace {

constexpr std::size_t kMaxWorkers = 8;
constexpr std::size_t kMinRows = 64;

// Calls f for rows [first, first + count) of data; the last row of the slice
// may be shorter than row_len. Returns the exception f threw, if any.
std::exception_ptr run_band(RowFn f, std::span<float> data, std::size_t row_len, std::size_t first,
                            std::size_t count) noexcept {
    try {
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t y = first + k;
            const std::size_t start = y * row_len;
            const std::size_t len = data.size() - start < row_len ? data.size() - start : row_len;
            f(y, data.subspan(start, len));
        }
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

}  // namespace

std::optional<std::size_t> available_parallelism() noexcept {
#if defined(__linux__)
    // The affinity mask, not the machine: a process pinned to 2 CPUs of 64 has 2.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<std::size_t>(n);
        return std::nullopt;
    }
    // More CPUs than a cpu_set_t holds: grow the mask until the kernel's fits.
    for (int cpus = 2 * CPU_SETSIZE; cpus <= (1 << 22); cpus *= 2) {
        cpu_set_t* dyn = CPU_ALLOC(cpus);
        if (dyn == nullptr) return std::nullopt;
        const std::size_t bytes = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(bytes, dyn);
        if (sched_getaffinity(0, bytes, dyn) == 0) {
            const int n = CPU_COUNT_S(bytes, dyn);
            CPU_FREE(dyn);
            if (n > 0) return static_cast<std::size_t>(n);
            return std::nullopt;
        }
        CPU_FREE(dyn);
    }
    return std::nullopt;
#else
    const unsigned n = std::thread::hardware_concurrency();
    if (n == 0) return std::nullopt;
    return static_cast<std::size_t>(n);
#endif
}

void rows_mut_on(std::optional<std::size_t> threads, std::span<float> data, std::size_t row_len,
                 RowFn f) {
    detail::rows_mut_impl(threads, data, row_len, f, 0);
}

namespace detail {

void rows_mut_impl(std::optional<std::size_t> threads, std::span<float> data, std::size_t row_len,
                   RowFn f, std::uint32_t refuse_start) {
    if (row_len == 0 || data.size() / 2 < row_len) {
        f(0, data);
        return;
    }
    const std::size_t rows = data.size() / row_len;
    const std::size_t calls = rows + (data.size() % row_len != 0 ? 1 : 0);
    const std::size_t n = threads.value_or(0);
    if (n < 2 || rows < kMinRows) {
        if (std::exception_ptr e = run_band(f, data, row_len, 0, calls)) std::rethrow_exception(e);
        return;
    }

    const std::size_t workers = n < kMaxWorkers ? n : kMaxWorkers;
    const std::size_t band = rows / workers + (rows % workers != 0 ? 1 : 0);
    const std::size_t bands = rows / band + (rows % band != 0 ? 1 : 0);

    std::array<std::thread, kMaxWorkers> pool;
    std::array<std::exception_ptr, kMaxWorkers> errors;
    std::array<bool, kMaxWorkers> started{};
    for (std::size_t b = 0; b < bands; ++b) {
        const std::size_t first = b * band;
        // The last band also carries a trailing partial row, if there is one.
        const std::size_t count = b + 1 == bands ? calls - first : band;
        if ((refuse_start >> b) & 1u) continue;
        try {
            pool[b] = std::thread([f, data, row_len, first, count, &err = errors[b]]() noexcept {
                err = run_band(f, data, row_len, first, count);
            });
            started[b] = true;
        } catch (...) {
            // No thread to be had (std::system_error, or memory): this band
            // runs on the calling thread below.
        }
    }
    for (std::size_t b = 0; b < bands; ++b) {
        if (started[b]) continue;
        const std::size_t first = b * band;
        const std::size_t count = b + 1 == bands ? calls - first : band;
        errors[b] = run_band(f, data, row_len, first, count);
    }
    for (std::size_t b = 0; b < bands; ++b)
        if (started[b]) pool[b].join();
    for (std::size_t b = 0; b < bands; ++b)
        if (errors[b]) std::rethrow_exception(errors[b]);
}

}  // namespace detail

}  // namespace vesk::par
