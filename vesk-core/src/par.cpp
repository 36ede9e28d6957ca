#include "par.h"

#include <array>
#include <condition_variable>
#include <exception>
#include <mutex>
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

// One parallel pass as the pool runs it: run(b) does band b, for b < bands.
struct Job {
    void* ctx = nullptr;
    void (*run)(void* ctx, std::size_t band) noexcept = nullptr;
    std::size_t bands = 0;
};

thread_local WorkerScope::Pool* tl_pool = nullptr;

}  // namespace

// The scope's threads. The creating thread hands a job over and waits until
// every band is done; each worker takes the next band not yet taken, so a
// worker the system is slow to run leaves its share to the others. Bands are
// taken, and counted when done, under the mutex; a worker touches a job only
// while one of its bands is untaken. With no worker started, the creating
// thread runs the bands itself.
struct WorkerScope::Pool {
    std::optional<std::size_t> threads;
    std::mutex m;
    std::condition_variable wake, done;
    std::array<std::thread, kMaxWorkers> pool;
    std::size_t started = 0;
    bool tried_start = false;
    bool stop = false;
    Job job;
    std::size_t next_band = 0;   // the first band of `job` not yet taken
    std::size_t bands_left = 0;  // bands of `job` not yet done

    void worker() noexcept {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            wake.wait(lock, [&] { return stop || next_band < job.bands; });
            if (stop) return;
            const std::size_t b = next_band++;
            const Job j = job;
            lock.unlock();
            j.run(j.ctx, b);
            lock.lock();
            if (--bands_left == 0) done.notify_one();
        }
    }

    void start() noexcept {
        tried_start = true;
        const std::size_t n = threads.value_or(0) < kMaxWorkers ? threads.value_or(0) : kMaxWorkers;
        for (std::size_t w = 0; w < n; ++w) {
            try {
                pool[w] = std::thread([this]() noexcept { worker(); });
                ++started;
            } catch (...) {
                break;  // fewer workers; the bands are shared among those there are
            }
        }
    }

    // Runs every band of `j` and returns when all are done.
    void run(const Job& j) noexcept {
        if (!tried_start) start();
        if (started == 0 || j.bands == 0) {
            for (std::size_t b = 0; b < j.bands; ++b) j.run(j.ctx, b);
            return;
        }
        std::unique_lock<std::mutex> lock(m);
        job = j;
        next_band = 0;
        bands_left = j.bands;
        lock.unlock();
        wake.notify_all();
        lock.lock();
        done.wait(lock, [&] { return bands_left == 0; });
        job = Job{};  // no band left to take
    }

    ~Pool() {
        {
            std::lock_guard<std::mutex> lock(m);
            stop = true;
        }
        wake.notify_all();
        for (std::size_t w = 0; w < started; ++w) pool[w].join();
    }
};

WorkerScope::WorkerScope(std::optional<std::size_t> threads) {
    if (tl_pool != nullptr) return;
    pool_ = new Pool;
    pool_->threads = threads;
    tl_pool = pool_;
}

WorkerScope::~WorkerScope() {
    if (pool_ == nullptr) return;
    tl_pool = nullptr;
    delete pool_;
}

std::optional<std::size_t> current_parallelism() noexcept {
    if (tl_pool != nullptr) return tl_pool->threads;
    return available_parallelism();
}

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

namespace {

// Band b of `rows` rows: its first row and row count.
struct Banding {
    std::size_t rows = 0, band = 0, bands = 0;
    Banding(std::size_t n, std::size_t r) : rows(r) {
        const std::size_t workers = n < kMaxWorkers ? n : kMaxWorkers;
        band = rows / workers + (rows % workers != 0 ? 1 : 0);
        bands = rows / band + (rows % band != 0 ? 1 : 0);
    }
};

struct BandsCtx {
    BandFn f;
    Banding b;
    std::array<std::exception_ptr, kMaxWorkers> errors;
};

void run_bands_job(void* ctx, std::size_t band) noexcept {
    auto& c = *static_cast<BandsCtx*>(ctx);
    const std::size_t first = band * c.b.band;
    const std::size_t count = band + 1 == c.b.bands ? c.b.rows - first : c.b.band;
    try {
        c.f(first, count);
    } catch (...) {
        c.errors[band] = std::current_exception();
    }
}

}  // namespace

void bands_on(std::optional<std::size_t> threads, std::size_t rows, BandFn f) {
    if (rows == 0) return;
    const std::size_t n = threads.value_or(0);
    if (n < 2 || rows < kMinRows) {
        f(0, rows);
        return;
    }
    BandsCtx ctx{f, Banding(n, rows), {}};
    if (tl_pool != nullptr) {
        tl_pool->run(Job{&ctx, &run_bands_job, ctx.b.bands});
    } else {
        std::array<std::thread, kMaxWorkers> pool;
        std::array<bool, kMaxWorkers> started{};
        for (std::size_t b = 0; b < ctx.b.bands; ++b) {
            try {
                pool[b] = std::thread([&ctx, b]() noexcept { run_bands_job(&ctx, b); });
                started[b] = true;
            } catch (...) {
            }
        }
        for (std::size_t b = 0; b < ctx.b.bands; ++b)
            if (!started[b]) run_bands_job(&ctx, b);
        for (std::size_t b = 0; b < ctx.b.bands; ++b)
            if (started[b]) pool[b].join();
    }
    for (std::size_t b = 0; b < ctx.b.bands; ++b)
        if (ctx.errors[b]) std::rethrow_exception(ctx.errors[b]);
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

    if (tl_pool != nullptr && refuse_start == 0) {
        // The same bands on the scope's workers.
        struct Ctx {
            RowFn f;
            std::span<float> data;
            std::size_t row_len, band, bands, calls;
            std::array<std::exception_ptr, kMaxWorkers> errors;
        } ctx{f, data, row_len, band, bands, calls, {}};
        auto job = [](void* p, std::size_t b) noexcept {
            auto& c = *static_cast<Ctx*>(p);
            const std::size_t first = b * c.band;
            const std::size_t count = b + 1 == c.bands ? c.calls - first : c.band;
            c.errors[b] = run_band(c.f, c.data, c.row_len, first, count);
        };
        tl_pool->run(Job{&ctx, job, bands});
        for (std::size_t b = 0; b < bands; ++b)
            if (ctx.errors[b]) std::rethrow_exception(ctx.errors[b]);
        return;
    }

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
