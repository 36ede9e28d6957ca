#include "par.h"

#include <array>
#include <atomic>
#include <chrono>
#include <exception>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>

#include <cstdlib>
#endif

namespace vesk::par {

namespace {

constexpr std::size_t kMaxWorkers = 8;
constexpr std::size_t kMinRows = 64;
// How long a worker watches for the next pass, and the creating thread for
// the end of one, before it sleeps: waking a sleeping thread takes tens of
// microseconds to more than a hundred, and a render runs some forty passes.
// The first kSpin of it is spent spinning; a gap of kTaken between two looks
// means the processor went to another thread.
constexpr auto kWatch = std::chrono::microseconds(2000);
constexpr auto kOwnerWatch = std::chrono::microseconds(2000);
constexpr auto kSpin = std::chrono::microseconds(50);
constexpr auto kTaken = std::chrono::microseconds(30);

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

// The scope's threads. The creating thread writes a pass into `job` and then
// publishes it in `ticket` (the pass's number, its band count and the next
// band not yet taken); a worker takes a band by advancing the ticket, and
// reads `job` only once it holds a band of that pass, so the creating thread
// never rewrites a job a worker may still read: it waits until every band of
// the pass is done. Between passes a worker watches the ticket for a short
// while before it sleeps, since the next pass of a render mostly follows
// within microseconds; a sleeping worker is woken through `epoch`, and the
// creating thread, when it sleeps, through `left`. With no worker started,
// the creating thread runs the bands itself.
struct WorkerScope::Pool {
    std::optional<std::size_t> threads;
    std::array<std::thread, kMaxWorkers> pool;
    std::size_t started = 0;
    bool tried_start = false;
    Job job;
    std::uint32_t passes = 0;  // passes published so far (the creating thread's count)

    // Bits 32..63: pass number; 16..31: the pass's bands; 0..15: next band.
    std::atomic<std::uint64_t> ticket{0};
    std::atomic<std::uint32_t> epoch{0};     // bumped with every pass and at the end
    std::atomic<std::uint32_t> sleepers{0};  // workers asleep (or about to be) on epoch
    std::atomic<std::uint32_t> left{0};      // bands of the current pass not yet done
    std::atomic<std::uint32_t> owner_asleep{0};
    std::atomic<bool> stop{false};

    static constexpr std::uint64_t pack(std::uint32_t pass, std::size_t bands, std::size_t next) {
        return (std::uint64_t{pass} << 32) | (std::uint64_t{bands} << 16) | next;
    }

    static void relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }

    // Watches until done() holds, first spinning for kSpin and then, up to
    // `budget` in all, offering the processor to other threads between looks;
    // gives up as soon as it finds that another thread took the processor in
    // the meantime (a gap of kTaken between two looks), since then the
    // machine has more work than processors and a sleeping thread wastes
    // nothing. True when done() holds.
    template <class Done>
    static bool watch(Done done, std::chrono::microseconds budget) noexcept {
        using clock = std::chrono::steady_clock;
        const auto t0 = clock::now();
        auto last = t0;
        for (;;) {
            for (int i = 0; i < 32; ++i) {
                if (done()) return true;
                relax();
            }
            const auto t = clock::now();
            if (t - last >= kTaken || t - t0 >= budget) return done();
            if (t - t0 >= kSpin) {
                std::this_thread::yield();
                last = clock::now();
                if (last - t >= kTaken) return done();
            } else {
                last = t;
            }
        }
    }

    // Takes and runs bands of the pass in `t` while it has untaken ones.
    void take_bands(std::uint64_t t) noexcept {
        const std::uint64_t pass = t >> 32;
        for (;;) {
            const std::size_t bands = (t >> 16) & 0xffffu, next = t & 0xffffu;
            if (next >= bands) return;
            if (!ticket.compare_exchange_weak(t, t + 1, std::memory_order_acquire,
                                              std::memory_order_relaxed)) {
                if ((t >> 32) != pass) return;  // a newer pass: the caller takes it up
                continue;                      // t now holds the ticket as it is
            }
            const Job j = job;
            j.run(j.ctx, next);
            if (left.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
                owner_asleep.load(std::memory_order_seq_cst) != 0)
                left.notify_one();
            t += 1;
        }
    }

    void worker() noexcept {
        std::uint32_t done_pass = 0;  // the last pass this worker has taken part in
        for (;;) {
            std::uint64_t t = ticket.load(std::memory_order_acquire);
            if (static_cast<std::uint32_t>(t >> 32) != done_pass) {
                done_pass = static_cast<std::uint32_t>(t >> 32);
                take_bands(t);
                continue;
            }
            // No new pass yet: watch a while, then sleep until the epoch moves.
            const std::uint32_t e = epoch.load(std::memory_order_acquire);
            if (stop.load(std::memory_order_acquire)) return;
            if (watch([&] {
                    return static_cast<std::uint32_t>(ticket.load(std::memory_order_relaxed) >> 32) !=
                               done_pass ||
                           stop.load(std::memory_order_relaxed);
                }, kWatch))
                continue;
            sleepers.fetch_add(1, std::memory_order_seq_cst);
            if (static_cast<std::uint32_t>(ticket.load(std::memory_order_seq_cst) >> 32) == done_pass &&
                !stop.load(std::memory_order_seq_cst))
                epoch.wait(e, std::memory_order_seq_cst);
            sleepers.fetch_sub(1, std::memory_order_relaxed);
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

    void wake_sleepers() noexcept {
        epoch.fetch_add(1, std::memory_order_seq_cst);
        if (sleepers.load(std::memory_order_seq_cst) != 0) epoch.notify_all();
    }

    // Runs every band of `j` and returns when all are done.
    void run(const Job& j) noexcept {
        if (!tried_start) start();
        if (started == 0 || j.bands == 0) {
            for (std::size_t b = 0; b < j.bands; ++b) j.run(j.ctx, b);
            return;
        }
        job = j;
        left.store(static_cast<std::uint32_t>(j.bands), std::memory_order_relaxed);
        ticket.store(pack(++passes, j.bands, 0), std::memory_order_release);
        wake_sleepers();
        // Wait for the last band: watch briefly, then sleep until it is done.
        if (!watch([&] { return left.load(std::memory_order_acquire) == 0; }, kOwnerWatch)) {
            owner_asleep.store(1, std::memory_order_seq_cst);
            for (std::uint32_t v; (v = left.load(std::memory_order_seq_cst)) != 0;)
                left.wait(v, std::memory_order_seq_cst);
            owner_asleep.store(0, std::memory_order_relaxed);
        }
    }

    ~Pool() {
        stop.store(true, std::memory_order_seq_cst);
        wake_sleepers();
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

void tasks(std::size_t n, BandFn f) {
    if (n == 0) return;
    struct Ctx {
        BandFn f;
        std::vector<std::exception_ptr> errors;
    } ctx{f, std::vector<std::exception_ptr>(n)};
    auto one = [](void* p, std::size_t i) noexcept {
        auto& c = *static_cast<Ctx*>(p);
        try {
            c.f(i, 1);
        } catch (...) {
            c.errors[i] = std::current_exception();
        }
    };
    if (tl_pool == nullptr || n < 2 || n > 0xffffu) {
        for (std::size_t i = 0; i < n; ++i) one(&ctx, i);
    } else {
        tl_pool->run(Job{&ctx, one, n});
    }
    for (auto& e : ctx.errors)
        if (e) std::rethrow_exception(e);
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
