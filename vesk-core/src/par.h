// Row-parallel execution: the engine's one way of spreading per-row work
// over threads.
//
// rows_mut(data, row_len, f) calls f(row index, row values) once for every
// row of `data` (row_len floats each; for a raster row_len = width * 4) and
// returns only when every call has finished. f may read shared inputs and
// writes only the row it is given; it must be safe to call concurrently, and
// it must take the row's length from the span (see the rules below).
//
//   - Fewer than two rows (data.size() < 2 * row_len) or row_len == 0: one
//     call f(0, data) on the calling thread, with the whole slice (which may
//     be empty or shorter than row_len).
//   - Otherwise, when the process may use n >= 2 hardware threads (its CPU
//     affinity) and there are rows >= 64 whole rows: workers = min(n, 8),
//     band = ceil(rows / workers) rows, and one thread per band of
//     consecutive rows (ceil(rows / band) bands, the last possibly shorter):
//     a scoped thread of its own, or one of the active WorkerScope's.
//     Each worker walks its rows in order; the calling thread does no band of
//     its own and waits for all of them.
//   - Else (too few rows or threads, or the affinity cannot be read): f(y, row
//     y) for y = 0, 1, ... in order on the calling thread.
//   - A trailing partial row (data.size() not a multiple of row_len) is passed
//     as one more, shorter row after the last whole one.
//
// No thread outlives the call (or the WorkerScope that lends it) and nothing
// is kept between calls. A worker
// that cannot be started has its band run on the calling thread instead; the
// result is the same. An exception thrown by f is rethrown on the calling
// thread once every worker has finished (the first one thrown, when several
// are); rows_mut itself throws nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

namespace vesk::par {

// A non-owning reference to a callable void(std::size_t row, std::span<float>).
class RowFn {
public:
    // Binds to any callable, including a temporary, which must outlive the
    // call it is passed to (it does when passed straight into rows_mut_on).
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, RowFn>>>
    RowFn(F&& f) noexcept  // NOLINT: implicit on purpose
        : obj_(const_cast<void*>(static_cast<const void*>(&f))),
          call_([](void* o, std::size_t y, std::span<float> row) {
              (*static_cast<std::remove_reference_t<F>*>(o))(y, row);
          }) {}
    void operator()(std::size_t y, std::span<float> row) const { call_(obj_, y, row); }

private:
    void* obj_;
    void (*call_)(void*, std::size_t, std::span<float>);
};

// A non-owning reference to a callable void(std::size_t first, std::size_t count)
// that handles the rows [first, first + count) of a pass.
class BandFn {
public:
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, BandFn>>>
    BandFn(F&& f) noexcept  // NOLINT: implicit on purpose
        : obj_(const_cast<void*>(static_cast<const void*>(&f))),
          call_([](void* o, std::size_t first, std::size_t count) {
              (*static_cast<std::remove_reference_t<F>*>(o))(first, count);
          }) {}
    void operator()(std::size_t first, std::size_t count) const { call_(obj_, first, count); }

private:
    void* obj_;
    void (*call_)(void*, std::size_t, std::size_t);
};

// Hardware threads this process may run on (its CPU affinity set); nothing
// when the platform cannot say.
std::optional<std::size_t> available_parallelism() noexcept;

// The thread count passes use on this thread: the active WorkerScope's (see
// below), else available_parallelism().
std::optional<std::size_t> current_parallelism() noexcept;

// rows_mut with the thread count given instead of asked for; `threads` absent
// means the query failed. rows_mut is rows_mut_on(current_parallelism(), ...):
// the system's count outside a WorkerScope.
void rows_mut_on(std::optional<std::size_t> threads, std::span<float> data, std::size_t row_len,
                 RowFn f);

template <class F>
void rows_mut(std::span<float> data, std::size_t row_len, F&& f) {
    rows_mut_on(current_parallelism(), data, row_len, RowFn(f));
}

// The row workers of one call. While a WorkerScope lives, every rows_mut and
// bands call made on the thread that created it hands its bands to the same
// set of at most eight threads (started when first needed) instead of
// starting threads of its own, and the pass's row count for the banding rule
// is taken from `threads` instead of asking the system. The destructor joins
// every worker, so no thread outlives the scope. A scope created while
// another one is active on the same thread changes nothing. The banding, and
// so every result, is the one rows_mut describes; only the threads differ.
class WorkerScope {
public:
    explicit WorkerScope(std::optional<std::size_t> threads = available_parallelism());
    ~WorkerScope();
    WorkerScope(const WorkerScope&) = delete;
    WorkerScope& operator=(const WorkerScope&) = delete;

    struct Pool;

private:
    Pool* pool_ = nullptr;  // null for a nested scope
};

// bands(rows, f): the rows 0..rows-1 of some pass split as rows_mut splits a
// raster of that many rows (min(threads, 8) workers, ceil(rows / workers)
// rows a band, only with at least 64 rows and two threads; else one call
// f(0, rows) on the calling thread, nothing for rows == 0). f(first, count)
// must handle its rows independently of every other band. Exceptions as for
// rows_mut.
void bands_on(std::optional<std::size_t> threads, std::size_t rows, BandFn f);
inline void bands(std::size_t rows, BandFn f) { bands_on(current_parallelism(), rows, f); }

// for_rows(rows, f): f(y) for every y < rows, in bands as above.
template <class F>
void for_rows(std::size_t rows, F&& f) {
    bands(rows, [&](std::size_t first, std::size_t count) {
        for (std::size_t y = first; y < first + count; ++y) f(y);
    });
}

// tasks(n, f): f(i) for every i < n, each call on one of the active
// WorkerScope's threads (any n of 2 or more), else all on the calling thread
// in order. For a few independent pieces of work that are not rows. Returns
// when every call has finished; a call that throws does not stop the others,
// and the exception of the lowest such i is rethrown at the end.
void tasks(std::size_t n, BandFn f);

namespace detail {
// The banding core, for tests: bit b of `refuse_start` makes the start of
// band b's worker fail as if the system had no thread to give.
void rows_mut_impl(std::optional<std::size_t> threads, std::span<float> data, std::size_t row_len,
                   RowFn f, std::uint32_t refuse_start);
}  // namespace detail

}  // namespace vesk::par
