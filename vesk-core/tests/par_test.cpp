#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "par.h"

namespace par = vesk::par;

namespace {

// What one call of f saw. Each call writes only its own slot, so no locking.
struct Visit {
    int calls = 0;
    std::thread::id thread;
    std::size_t len = 0;
};

struct RowsRun {
    std::vector<Visit> rows;
    std::thread::id caller = std::this_thread::get_id();
};

// Runs rows_mut over `rows` rows of `row_len` floats plus `extra` floats.
RowsRun run(std::optional<std::size_t> threads, std::size_t rows, std::size_t row_len,
            std::size_t extra = 0, std::uint32_t refuse = 0) {
    std::vector<float> data(rows * row_len + extra, 0.0f);
    RowsRun r;
    r.rows.resize(rows + 2);
    auto f = [&](std::size_t y, std::span<float> row) {
        Visit& v = r.rows.at(y);
        ++v.calls;
        v.thread = std::this_thread::get_id();
        v.len = row.size();
        // The row given is the row asked for.
        if (!row.empty()) {
            EXPECT_EQ(row.data(), data.data() + y * row_len);
        }
        for (float& x : row) x += 1.0f;
    };
    par::detail::rows_mut_impl(threads, data, row_len, f, refuse);
    for (float x : data) EXPECT_EQ(x, 1.0f);  // every value written exactly once
    return r;
}

// The sizes of the runs of consecutive rows done by one thread, in row order.
std::vector<std::size_t> bands(const RowsRun& r, std::size_t rows) {
    std::vector<std::size_t> out;
    for (std::size_t y = 0; y < rows; ++y) {
        if (y == 0 || r.rows[y].thread != r.rows[y - 1].thread)
            out.push_back(1);
        else
            ++out.back();
    }
    return out;
}

}  // namespace

TEST(RowsMut, FewerThanTwoRowsIsOneCallWithTheWholeSlice) {
    struct Case {
        std::size_t rows, row_len, extra;
    } cases[] = {{1, 40, 0}, {1, 40, 39}, {0, 40, 0}, {0, 40, 7}, {0, 0, 100}, {5, 0, 0}};
    for (const Case& c : cases) {
        RowsRun r = run(16, c.rows, c.row_len, c.extra);
        EXPECT_EQ(r.rows[0].calls, 1) << c.rows << " " << c.row_len;
        EXPECT_EQ(r.rows[0].len, c.rows * c.row_len + c.extra);
        EXPECT_EQ(r.rows[0].thread, r.caller);
        EXPECT_EQ(r.rows[1].calls, 0);
    }
}

TEST(RowsMut, Banding) {
    struct Case {
        std::optional<std::size_t> threads;
        std::size_t rows;
        std::vector<std::size_t> bands;  // empty: serial on the calling thread
    } cases[] = {
        {16, 63, {}},  // below 64 rows: serial however many threads
        {2, 64, {32, 32}},
        {16, 820, {103, 103, 103, 103, 103, 103, 103, 99}},
        {8, 820, {103, 103, 103, 103, 103, 103, 103, 99}},
        {3, 100, {34, 34, 32}},
        {7, 64, {10, 10, 10, 10, 10, 10, 4}},
        {8, 65, {9, 9, 9, 9, 9, 9, 9, 2}},
        {1, 820, {}},             // one thread: serial
        {std::nullopt, 820, {}},  // the affinity query failed: serial
        {0, 820, {}},
    };
    for (const Case& c : cases) {
        const std::size_t n = c.threads.value_or(0);
        RowsRun r = run(c.threads, c.rows, 12);
        for (std::size_t y = 0; y < c.rows; ++y) {
            ASSERT_EQ(r.rows[y].calls, 1) << n << " threads, row " << y;
            EXPECT_EQ(r.rows[y].len, 12u);
        }
        EXPECT_EQ(r.rows[c.rows].calls, 0);
        if (c.bands.empty()) {
            for (std::size_t y = 0; y < c.rows; ++y) EXPECT_EQ(r.rows[y].thread, r.caller);
            continue;
        }
        EXPECT_EQ(bands(r, c.rows), c.bands) << n << " threads, " << c.rows << " rows";
        // Each band on its own worker; the caller does none.
        std::map<std::thread::id, int> seen;
        for (std::size_t y = 0; y < c.rows; ++y) {
            EXPECT_NE(r.rows[y].thread, r.caller);
            if (y == 0 || r.rows[y].thread != r.rows[y - 1].thread) ++seen[r.rows[y].thread];
        }
        EXPECT_EQ(seen.size(), c.bands.size());
    }
}

TEST(RowsMut, TrailingPartialRowGoesLast) {
    for (std::optional<std::size_t> n : {std::optional<std::size_t>{1}, {4}}) {
        RowsRun r = run(n, 100, 8, 5);
        for (std::size_t y = 0; y < 100; ++y) EXPECT_EQ(r.rows[y].len, 8u);
        EXPECT_EQ(r.rows[100].calls, 1);
        EXPECT_EQ(r.rows[100].len, 5u);
        EXPECT_EQ(r.rows[100].thread, r.rows[99].thread);
    }
}

TEST(RowsMut, WorkerThatCannotStartRunsOnTheCaller) {
    // Bands 0, 2 and 7 get no thread.
    RowsRun r = run(16, 820, 4, 0, 0b10000101u);
    const std::size_t band = 103;
    for (std::size_t y = 0; y < 820; ++y) {
        const std::size_t b = y / band;
        const bool on_caller = b == 0 || b == 2 || b == 7;
        EXPECT_EQ(r.rows[y].thread == r.caller, on_caller) << y;
    }
    RowsRun all = run(16, 820, 4, 0, 0xFFu);  // no thread at all
    for (std::size_t y = 0; y < 820; ++y) EXPECT_EQ(all.rows[y].thread, all.caller);
}

TEST(RowsMut, ResultDoesNotDependOnThreads) {
    const std::size_t w = 37, h = 211;
    std::vector<float> shared(w * 4);
    for (std::size_t i = 0; i < shared.size(); ++i) shared[i] = std::sin(static_cast<float>(i));
    auto render = [&](std::optional<std::size_t> n, std::uint32_t refuse) {
        std::vector<float> img(w * 4 * h, 0.5f);
        auto f = [&](std::size_t y, std::span<float> row) {
            for (std::size_t i = 0; i < row.size(); ++i)
                row[i] = row[i] * shared[i] + static_cast<float>(y) / 7.0f;
        };
        par::detail::rows_mut_impl(n, img, w * 4, f, refuse);
        return img;
    };
    const auto serial = render(1, 0);
    EXPECT_EQ(render(2, 0), serial);
    EXPECT_EQ(render(8, 0), serial);
    EXPECT_EQ(render(64, 0), serial);
    EXPECT_EQ(render(8, 0b1010u), serial);
    // The public entry with the real machine gives the same too.
    std::vector<float> img(w * 4 * h, 0.5f);
    par::rows_mut(img, w * 4, [&](std::size_t y, std::span<float> row) {
        for (std::size_t i = 0; i < row.size(); ++i)
            row[i] = row[i] * shared[i] + static_cast<float>(y) / 7.0f;
    });
    EXPECT_EQ(img, serial);
}

TEST(RowsMut, ExceptionFromARowReachesTheCallerAfterAllRows) {
    for (std::size_t n : {1u, 8u}) {
        std::vector<float> data(820 * 4, 0.0f);
        auto f = [&](std::size_t y, std::span<float> row) {
            row[0] = 1.0f;
            if (y == 300 || y == 700) throw std::runtime_error("row " + std::to_string(y));
        };
        try {
            par::rows_mut_on(n, data, 4, f);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "row 300");
        }
        if (n > 1) {
            // Each worker stops at its first failing row; the other bands ran to the end.
            for (std::size_t y = 0; y < 820; ++y) {
                const bool cut = (y > 300 && y < 309) || (y > 700 && y < 721);
                EXPECT_EQ(data[y * 4], cut ? 0.0f : 1.0f) << y;
            }
        }
    }
}

TEST(RowsMut, AvailableParallelismFromAffinity) {
    auto n = par::available_parallelism();
    ASSERT_TRUE(n);
    EXPECT_GE(*n, 1u);
    const unsigned hw = std::thread::hardware_concurrency();
    if (hw != 0) {
        EXPECT_LE(*n, static_cast<std::size_t>(hw));
    }
}

TEST(WorkerScope, TasksRunEachOnceOnTheWorkers) {
    for (bool scoped : {false, true}) {
        std::optional<par::WorkerScope> scope;
        if (scoped) scope.emplace(8);
        const std::thread::id caller = std::this_thread::get_id();
        for (std::size_t n : {0u, 1u, 2u, 3u, 8u, 9u, 100u}) {
            SCOPED_TRACE(testing::Message() << "scoped " << scoped << ", n " << n);
            std::vector<int> calls(n, 0);
            std::vector<std::thread::id> on(n);
            std::vector<std::size_t> counts(n, 0);
            par::tasks(n, [&](std::size_t i, std::size_t count) {
                ++calls[i];
                counts[i] = count;
                on[i] = std::this_thread::get_id();
            });
            for (std::size_t i = 0; i < n; ++i) {
                EXPECT_EQ(calls[i], 1) << i;
                EXPECT_EQ(counts[i], 1u) << i;
                // One task, or no scope: the calling thread; else the workers.
                EXPECT_EQ(on[i] == caller, !scoped || n < 2) << i;
            }
        }
        // A failing task: the others still run, the first failure (by index) is thrown.
        std::vector<int> ran(12, 0);
        try {
            par::tasks(12, [&](std::size_t i, std::size_t) {
                ran[i] = 1;
                if (i == 4 || i == 9) throw std::runtime_error("task " + std::to_string(i));
            });
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "task 4");
        }
        EXPECT_EQ(ran, std::vector<int>(12, 1));
    }
}

TEST(WorkerScope, PassesSeeEachOthersRowsWhetherWorkersWatchOrSleep) {
    // Passes in quick succession (the workers are still looking for work),
    // after pauses long enough for them to sleep, and of other band counts in
    // between: every row is done once per pass and each pass reads what the
    // one before it wrote, whichever thread wrote it.
    par::WorkerScope scope(8);
    constexpr std::size_t kRows = 820;
    std::vector<std::uint32_t> value(kRows, 0), passes_seen(kRows, 0);
    for (int pass = 0; pass < 300; ++pass) {
        if (pass % 25 == 24) std::this_thread::sleep_for(std::chrono::milliseconds(6));
        if (pass % 7 == 3) {
            std::vector<int> hit(5, 0);
            par::tasks(5, [&](std::size_t i, std::size_t) { ++hit[i]; });
            EXPECT_EQ(hit, std::vector<int>(5, 1));
        }
        par::bands(kRows, [&](std::size_t first, std::size_t count) {
            for (std::size_t y = first; y < first + count; ++y) {
                // Each row's value is a function of the value the previous
                // pass left there.
                value[y] = value[y] * 1664525u + 1013904223u + static_cast<std::uint32_t>(y);
                ++passes_seen[y];
            }
        });
    }
    for (std::size_t y = 0; y < kRows; ++y) {
        std::uint32_t want = 0;
        for (int pass = 0; pass < 300; ++pass) want = want * 1664525u + 1013904223u + static_cast<std::uint32_t>(y);
        ASSERT_EQ(value[y], want) << y;
        ASSERT_EQ(passes_seen[y], 300u) << y;
    }
}
