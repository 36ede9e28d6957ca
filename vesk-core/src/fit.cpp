#include "fit.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>

#include "color.h"
#include "par.h"

namespace vesk {

namespace {

// +1 or -1 by the sign bit (so -0 gives -1); NaN for NaN, which compares
// unequal to everything.
double sign_bit(double v) noexcept {
    if (std::isnan(v)) return v;
    return std::signbit(v) ? -1.0 : 1.0;
}

// Clamp to 0..1 as the shaping rules state it: below 0 gives 0, above 1
// gives 1; a NaN is neither and passes through.
double clamp01(double v) noexcept {
    if (v < 0.0) return 0.0;
    if (v > 1.0) return 1.0;
    return v;
}

// End slope of the three-point formula, kept monotone.
double end_slope(double h0, double h1, double d0, double d1) noexcept {
    const double m = ((2.0 * h0 + h1) * d0 - h0 * d1) / (h0 + h1);
    if (sign_bit(m) != sign_bit(d0)) return 0.0;
    if (sign_bit(d0) != sign_bit(d1) && std::fabs(m) > 3.0 * std::fabs(d0)) return 3.0 * d0;
    return m;
}

}  // namespace

// ---- tone curves -------------------------------------------------------------

Result<Curve> Curve::create(std::span<const std::array<double, 2>> points) {
    if (points.empty()) return Err{std::string("curve needs at least one point")};
    for (const auto& p : points)
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]))
            return Err{std::string("curve point is not finite")};
    std::vector<std::array<double, 2>> sorted(points.begin(), points.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a[0] < b[0]; });
    Curve c;
    for (const auto& p : sorted) {
        const std::array<double, 2> q{clamp01(p[0]), clamp01(p[1])};
        if (!c.pts_.empty() && std::fabs(c.pts_.back()[0] - q[0]) < 1e-9)
            c.pts_.back() = q;
        else
            c.pts_.push_back(q);
    }
    const std::size_t n = c.pts_.size();
    if (n >= 2) {
        std::vector<double> d(n - 1);
        c.h_.resize(n - 1);
        for (std::size_t k = 0; k + 1 < n; ++k) {
            const double h = c.pts_[k + 1][0] - c.pts_[k][0];
            c.h_[k] = h > 1e-12 ? h : 1e-12;
            d[k] = (c.pts_[k + 1][1] - c.pts_[k][1]) / c.h_[k];
        }
        c.m_.assign(n, 0.0);
        if (n == 2) {
            c.m_[0] = c.m_[1] = d[0];
        } else {
            for (std::size_t k = 1; k + 1 < n; ++k) {
                if (d[k - 1] * d[k] <= 0.0) continue;
                const double w1 = 2.0 * c.h_[k] + c.h_[k - 1];
                const double w2 = c.h_[k] + 2.0 * c.h_[k - 1];
                c.m_[k] = (w1 + w2) / (w1 / d[k - 1] + w2 / d[k]);
            }
            c.m_[0] = end_slope(c.h_[0], c.h_[1], d[0], d[1]);
            c.m_[n - 1] = end_slope(c.h_[n - 2], c.h_[n - 3], d[n - 2], d[n - 3]);
        }
    }
    return c;
}

double Curve::eval(double x) const noexcept {
    const std::size_t n = pts_.size();
    if (n == 1) return pts_[0][1];
    x = clamp01(x);
    if (x <= pts_[0][0]) return pts_[0][1];
    if (x >= pts_[n - 1][0]) return pts_[n - 1][1];
    // First k with x <= x[k+1]; a knot belongs to the interval on its left.
    std::size_t lo = 0, hi = n - 2;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (x <= pts_[mid + 1][0])
            hi = mid;
        else
            lo = mid + 1;
    }
    const std::size_t k = lo;
    const double h = h_[k];
    const double t = (x - pts_[k][0]) / h;
    const double t2 = t * t;
    const double t3 = t2 * t;
    const double y = pts_[k][1] * (2.0 * t3 - 3.0 * t2 + 1.0) + h * m_[k] * (t3 - 2.0 * t2 + t) +
                     pts_[k + 1][1] * (3.0 * t2 - 2.0 * t3) + h * m_[k + 1] * (t3 - t2);
    return clamp01(y);
}

namespace fit {

// ---- fitting -----------------------------------------------------------------

namespace {

struct Stencil {
    std::uint32_t idx[8];
    double w[8];
};

// Everything one fit works on. Lattice arrays are flat: element 3 * node + c.
struct Sweeper {
    std::size_t n = 0;      // lattice size
    std::size_t nodes = 0;  // n^3
    double smooth = 0.0, prior = 0.0;
    std::span<const Stencil> stencils;
    std::span<const Rgb> targets;
    std::vector<std::uint32_t> touched;  // nodes some stencil reaches, ascending
    std::vector<double> g0, den, grad, xa, xb;
    double* x = nullptr;   // current estimate
    double* xn = nullptr;  // next estimate

    // G for the current estimate. Only nodes that a stencil reaches can be
    // non-zero, so only those are cleared.
    void gradient() noexcept {
        double* g = grad.data();
        for (std::uint32_t node : touched) g[3 * node] = g[3 * node + 1] = g[3 * node + 2] = 0.0;
        for (std::size_t p = 0; p < stencils.size(); ++p) {
            const Stencil& s = stencils[p];
            double pred[3] = {0.0, 0.0, 0.0};
            for (int k = 0; k < 8; ++k) {
                const double* xv = x + 3 * static_cast<std::size_t>(s.idx[k]);
                pred[0] += s.w[k] * xv[0];
                pred[1] += s.w[k] * xv[1];
                pred[2] += s.w[k] * xv[2];
            }
            const double r0 = pred[0] - targets[p][0];
            const double r1 = pred[1] - targets[p][1];
            const double r2 = pred[2] - targets[p][2];
            for (int k = 0; k < 8; ++k) {
                double* gv = g + 3 * static_cast<std::size_t>(s.idx[k]);
                gv[0] += s.w[k] * r0;
                gv[1] += s.w[k] * r1;
                gv[2] += s.w[k] * r2;
            }
        }
    }

    void rows_update(std::size_t r0, std::size_t r1) const noexcept;
};

// Elements [e0, e1) of one lattice row; the axes that are interior for the
// whole range are fixed by the template arguments.
template <bool IR, bool IG, bool IB>
[[gnu::always_inline]] inline void span_update(const Sweeper& sw, std::size_t e0,
                                               std::size_t e1) noexcept {
    const std::size_t sg = 3 * sw.n, sb = 3 * sw.n * sw.n;
    const double* __restrict xs = sw.x;
    double* __restrict out = sw.xn;
    const double* __restrict g = sw.grad.data();
    const double* __restrict z = sw.g0.data();
    const double* __restrict dn = sw.den.data();
    const double s = sw.smooth, pr = sw.prior;
    for (std::size_t e = e0; e < e1; ++e) {
        const double xv = xs[e];
        double lap = 0.0;
        if constexpr (IR) lap += 2.0 * xv - xs[e - 3] - xs[e + 3];
        if constexpr (IG) lap += 2.0 * xv - xs[e - sg] - xs[e + sg];
        if constexpr (IB) lap += 2.0 * xv - xs[e - sb] - xs[e + sb];
        const double v = xv - (g[e] + s * lap + pr * (xv - z[e])) / dn[e];
        out[e] = v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
    }
}

template <bool IG, bool IB>
[[gnu::always_inline]] inline void row_update(const Sweeper& sw, std::size_t row) noexcept {
    const std::size_t n = sw.n, e0 = 3 * n * row;
    span_update<false, IG, IB>(sw, e0, e0 + 3);
    span_update<true, IG, IB>(sw, e0 + 3, e0 + 3 * (n - 1));
    span_update<false, IG, IB>(sw, e0 + 3 * (n - 1), e0 + 3 * n);
}

// Rows [r0, r1) of the lattice (row = g + n * b). Built for AVX2 as well
// where the processor has it: the same operations on wider registers, so
// the same numbers. Not under ThreadSanitizer: the clone's resolver runs
// while the program is being loaded, before the sanitizer's runtime is up,
// and its instrumented entry crashes every program linked with the library.
#if defined(__x86_64__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
[[gnu::target_clones("avx2", "default")]]
#endif
void sweep_rows(const Sweeper& sw, std::size_t r0, std::size_t r1) noexcept {
    const std::size_t n = sw.n;
    for (std::size_t row = r0; row < r1; ++row) {
        const std::size_t gi = row % n, bi = row / n;
        const bool ig = gi >= 1 && gi + 2 <= n;
        const bool ib = bi >= 1 && bi + 2 <= n;
        if (ig && ib)
            row_update<true, true>(sw, row);
        else if (ig)
            row_update<true, false>(sw, row);
        else if (ib)
            row_update<false, true>(sw, row);
        else
            row_update<false, false>(sw, row);
    }
}

void Sweeper::rows_update(std::size_t r0, std::size_t r1) const noexcept {
    sweep_rows(*this, r0, r1);
}

// A sense-reversing barrier that spins briefly before it sleeps: a sweep of
// a mid-sized lattice takes a fraction of a millisecond, shorter than the
// time a sleeping thread needs to wake up. The last thread to arrive runs
// the completion step while the others wait.
class SweepBarrier {
public:
    explicit SweepBarrier(unsigned count) : expected_(count), left_(count) {}

    void drop() noexcept {
        // For a worker that never started; called by a thread that has not
        // yet arrived in the first phase, so no phase can complete meanwhile.
        expected_.fetch_sub(1, std::memory_order_relaxed);
        left_.fetch_sub(1, std::memory_order_relaxed);
    }

    template <class F>
    void arrive_and_wait(F&& completion) noexcept {
        const unsigned phase = phase_.load(std::memory_order_relaxed);
        if (left_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            completion();
            left_.store(expected_.load(std::memory_order_relaxed), std::memory_order_relaxed);
            phase_.store(phase + 1, std::memory_order_release);
            phase_.notify_all();
            return;
        }
        for (int spin = 0; spin < 4000; ++spin) {
            if (phase_.load(std::memory_order_acquire) != phase) return;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        while (phase_.load(std::memory_order_acquire) == phase)
            phase_.wait(phase, std::memory_order_acquire);
    }

private:
    std::atomic<unsigned> expected_;
    std::atomic<unsigned> left_;
    std::atomic<unsigned> phase_{0};
};

// Lattices at least this large (size 47 and up) spread the node pass over
// worker threads. Smaller sweeps take too short a time for the threads'
// meeting after each sweep to pay off on a loaded machine.
constexpr std::size_t kParallelNodes = 100000;
constexpr std::size_t kChunkNodes = 4096;

void run_sweeps(Sweeper& sw, unsigned iterations, unsigned max_workers, std::uint32_t refuse) {
    const std::size_t rows = sw.n * sw.n;
    unsigned hw = std::thread::hardware_concurrency();
    unsigned workers = std::min({hw == 0 ? 1u : hw, 8u, std::max(max_workers, 1u)});
    if (sw.nodes < kParallelNodes || iterations < 2) workers = 1;
    if (workers == 1) {
        for (unsigned it = 0; it < iterations; ++it) {
            sw.gradient();
            sw.rows_update(0, rows);
            std::swap(sw.x, sw.xn);
        }
        return;
    }

    // Every node's new value depends only on the previous estimate, so the
    // rows may be done by any thread in any order: the result is the same.
    const std::size_t rows_per_chunk = std::max<std::size_t>(1, kChunkNodes / sw.n);
    const std::size_t chunks = (rows + rows_per_chunk - 1) / rows_per_chunk;
    std::atomic<std::size_t> next{0};
    unsigned left = iterations;
    auto between = [&]() noexcept {
        std::swap(sw.x, sw.xn);
        if (--left > 0) sw.gradient();
        next.store(0, std::memory_order_relaxed);
    };
    SweepBarrier sync(workers);
    auto work = [&]() noexcept {
        for (;;) {
            for (;;) {
                const std::size_t c = next.fetch_add(1, std::memory_order_relaxed);
                if (c >= chunks) break;
                const std::size_t r0 = c * rows_per_chunk;
                sw.rows_update(r0, std::min(rows, r0 + rows_per_chunk));
            }
            // The completion step reads `left` while every worker waits.
            const bool last = left == 1;
            sync.arrive_and_wait(between);
            if (last) return;
        }
    };

    sw.gradient();
    std::vector<std::thread> threads;
    threads.reserve(workers - 1);
    for (unsigned t = 0; t + 1 < workers; ++t) {
        try {
            if (t < 32 && (refuse >> t & 1))
                throw std::system_error(
                    std::make_error_code(std::errc::resource_unavailable_try_again));
            threads.emplace_back(work);
        } catch (...) {
            // No thread to be had (or no memory for one): the workers that
            // run take up the rows.
            for (unsigned k = t; k + 1 < workers; ++k) sync.drop();
            break;
        }
    }
    work();
    for (auto& th : threads) th.join();
}

}  // namespace

Result<std::vector<Rgb>> fit_lattice(std::span<const Rgb> inputs, std::span<const Rgb> targets,
                                     std::size_t size, const FitOptions& options,
                                     unsigned max_workers, std::uint32_t refuse_start) {
    if (inputs.size() != targets.size())
        return Err{"inputs (" + std::to_string(inputs.size()) + ") and targets (" +
                   std::to_string(targets.size()) + ") differ in length"};
    if (inputs.empty()) return Err{std::string("no colour pairs to fit")};
    if (size < 2 || size > 65)
        return Err{"LUT_3D_SIZE " + std::to_string(size) + " outside 2..=65"};
    if (!std::isfinite(options.smoothness) || options.smoothness < 0.0)
        return Err{std::string("smoothness must be finite and >= 0")};
    if (!std::isfinite(options.prior) || options.prior < 0.0)
        return Err{std::string("prior must be finite and >= 0")};
    // A target that is not finite would spread NaN over the whole cube.
    for (const Rgb& t : targets)
        if (!std::isfinite(t[0]) || !std::isfinite(t[1]) || !std::isfinite(t[2]))
            return Err{std::string("target colour is not finite")};

    const std::size_t n = size;
    const std::size_t nodes = n * n * n;
    const double top = static_cast<double>(n - 1);

    std::vector<Stencil> stencils(inputs.size());
    std::vector<double> weight(nodes, 0.0);  // D
    for (std::size_t p = 0; p < inputs.size(); ++p) {
        std::size_t i[3];
        double f[3];
        for (int c = 0; c < 3; ++c) {
            double v = inputs[p][c];
            v = !std::isfinite(v) ? 0.0 : (v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v));
            const double pos = v * top;
            const double fl = std::floor(pos);
            i[c] = std::min(static_cast<std::size_t>(fl), n - 2);
            f[c] = pos - static_cast<double>(i[c]);
        }
        Stencil& s = stencils[p];
        for (int k = 0; k < 8; ++k) {
            const std::size_t dr = k & 1, dg = (k >> 1) & 1, db = (k >> 2) & 1;
            s.idx[k] =
                static_cast<std::uint32_t>((i[0] + dr) + n * ((i[1] + dg) + n * (i[2] + db)));
            s.w[k] = (dr ? f[0] : 1.0 - f[0]) * (dg ? f[1] : 1.0 - f[1]) * (db ? f[2] : 1.0 - f[2]);
            weight[s.idx[k]] += s.w[k];
        }
    }

    Sweeper sw;
    sw.n = n;
    sw.nodes = nodes;
    sw.smooth = options.smoothness;
    sw.prior = options.prior;
    sw.stencils = stencils;
    sw.targets = targets;
    sw.g0.resize(3 * nodes);
    sw.den.resize(3 * nodes);
    for (std::size_t b = 0; b < n; ++b)
        for (std::size_t g = 0; g < n; ++g)
            for (std::size_t r = 0; r < n; ++r) {
                const std::size_t node = r + n * (g + n * b);
                sw.g0[3 * node] = static_cast<double>(r) / top;
                sw.g0[3 * node + 1] = static_cast<double>(g) / top;
                sw.g0[3 * node + 2] = static_cast<double>(b) / top;
                const double count = 2.0 * ((r >= 1 && r + 2 <= n) + (g >= 1 && g + 2 <= n) +
                                            (b >= 1 && b + 2 <= n));
                const double d = options.prior + weight[node] + options.smoothness * count;
                sw.den[3 * node] = sw.den[3 * node + 1] = sw.den[3 * node + 2] =
                    d > 1e-12 ? d : 1e-12;
            }

    std::vector<Rgb> result(nodes);
    if (options.iterations > 0) {
        std::vector<char> seen(nodes, 0);
        for (const Stencil& s : stencils)
            for (std::uint32_t idx : s.idx) seen[idx] = 1;
        for (std::size_t node = 0; node < nodes; ++node)
            if (seen[node]) sw.touched.push_back(static_cast<std::uint32_t>(node));
        sw.grad.assign(3 * nodes, 0.0);
        sw.xa = sw.g0;
        sw.xb.resize(3 * nodes);
        sw.x = sw.xa.data();
        sw.xn = sw.xb.data();
        run_sweeps(sw, options.iterations, max_workers, refuse_start);
        std::memcpy(result.data(), sw.x, 3 * nodes * sizeof(double));
        // A smoothness near the top of the double range overflows the
        // denominators and the Laplacian term into inf / inf; the NaN that
        // makes never leaves the lattice again. Such a cube is not a fit.
        for (const Rgb& e : result)
            if (std::isnan(e[0]) || std::isnan(e[1]) || std::isnan(e[2]))
                return Err{std::string("fitted cube is not finite")};
    } else {
        std::memcpy(result.data(), sw.g0.data(), 3 * nodes * sizeof(double));
    }
    return result;
}

Result<Cube> fit_cube(std::span<const Rgb> inputs, std::span<const Rgb> targets, std::size_t size,
                      const FitOptions& options) {
    auto lattice = fit_lattice(inputs, targets, size, options);
    if (!lattice) return Err{std::move(lattice).error()};
    Cube cube;
    cube.size = size;
    cube.data = std::move(lattice).value();
    return cube;
}

// ---- evaluation --------------------------------------------------------------

Result<FitStats> eval_fit(const Cube& cube, std::span<const Rgb> inputs,
                          std::span<const Rgb> targets) {
    if (inputs.size() != targets.size())
        return Err{std::string("inputs and targets differ in length")};
    if (inputs.empty()) return Err{std::string("no colour pairs to evaluate")};
    FitStats st;
    double sum2000 = 0.0, sum76 = 0.0;
    for (std::size_t p = 0; p < inputs.size(); ++p) {
        Rgb fitted = cube.sample(inputs[p]);
        for (double& v : fitted) v = clamp01(v);
        const Rgb a = color::srgb_to_lab(fitted);
        const Rgb b = color::srgb_to_lab(targets[p]);
        const double de00 = color::delta_e2000_lab(a, b);
        const double de76 = color::delta_e76_lab(a, b);
        sum2000 += de00;
        sum76 += de76;
        // The running maximum ignores values that are not numbers.
        if (de00 > st.max_de2000) st.max_de2000 = de00;
        if (de76 > st.max_de76) st.max_de76 = de76;
    }
    const double count = static_cast<double>(inputs.size());
    st.mean_de2000 = sum2000 / count;
    st.mean_de76 = sum76 / count;
    return st;
}

// ---- application to pixels ----------------------------------------------------

namespace {

// Photos repeat colours a lot, and a pixel's output depends on its three
// bytes only, so each band keeps the outputs of recently seen colours in a
// small direct-mapped table: entry = 1 << 48 | rgb << 24 | output bytes.
constexpr std::size_t kMemoBits = 15;
using Memo = std::vector<std::uint64_t>;

void apply_range(const Lut& lut, const std::uint8_t* src, std::uint8_t* dst, std::size_t p0,
                 std::size_t p1, std::uint64_t* memo, unsigned bits) noexcept {
    constexpr std::uint64_t kValid = std::uint64_t(1) << 48;
    for (std::size_t p = p0; p < p1; ++p) {
        const std::uint32_t r = src[3 * p], g = src[3 * p + 1], b = src[3 * p + 2];
        const std::uint32_t key = r << 16 | g << 8 | b;
        const std::uint32_t slot = (key * 2654435761u) >> (32 - bits);
        std::uint64_t e = memo[slot];
        if ((e >> 24) != (kValid >> 24 | key)) {
            const Rgb out = lut.sample({r / 255.0, g / 255.0, b / 255.0});
            e = kValid | std::uint64_t(key) << 24 | std::uint64_t(sample_to_byte(out[0])) << 16 |
                std::uint64_t(sample_to_byte(out[1])) << 8 | sample_to_byte(out[2]);
            memo[slot] = e;
        }
        dst[3 * p] = static_cast<std::uint8_t>(e >> 16);
        dst[3 * p + 1] = static_cast<std::uint8_t>(e >> 8);
        dst[3 * p + 2] = static_cast<std::uint8_t>(e);
    }
}

constexpr std::size_t kParallelPixels = 1 << 16;

}  // namespace

void apply_to_rgb8(const Lut& lut, const std::uint8_t* src, std::uint8_t* dst,
                   std::size_t pixel_count, unsigned max_workers, std::uint32_t refuse_start) {
    unsigned hw = std::thread::hardware_concurrency();
    unsigned workers = std::min({hw == 0 ? 1u : hw, 8u, std::max(max_workers, 1u)});
    if (pixel_count < kParallelPixels) workers = 1;
    // All memory is taken before the first pixel is written; small images
    // get a small table.
    unsigned bits = 4;
    while (bits < kMemoBits && (std::size_t(1) << bits) < pixel_count / workers) ++bits;
    std::vector<Memo> memos(workers, Memo(std::size_t(1) << bits, 0));
    if (workers == 1) {
        apply_range(lut, src, dst, 0, pixel_count, memos[0].data(), bits);
        return;
    }
    // Contiguous bands of pixels; each pixel depends only on its own bytes.
    const std::size_t band = (pixel_count + workers - 1) / workers;
    std::vector<std::thread> threads;
    threads.reserve(workers);
    std::size_t inline_from = pixel_count;
    for (std::size_t k = 1; k < workers && k * band < pixel_count; ++k) {
        const std::size_t p0 = k * band, p1 = std::min(pixel_count, p0 + band);
        std::uint64_t* memo = memos[k].data();
        try {
            if (k <= 32 && (refuse_start >> (k - 1) & 1))
                throw std::system_error(
                    std::make_error_code(std::errc::resource_unavailable_try_again));
            threads.emplace_back([&lut, src, dst, p0, p1, memo, bits] {
                apply_range(lut, src, dst, p0, p1, memo, bits);
            });
        } catch (...) {
            inline_from = p0;  // no more threads: the rest is done here
            break;
        }
    }
    apply_range(lut, src, dst, 0, std::min(band, pixel_count), memos[0].data(), bits);
    if (inline_from < pixel_count)
        apply_range(lut, src, dst, inline_from, pixel_count, memos[0].data(), bits);
    for (auto& t : threads) t.join();
}

// ---- the .cube writer --------------------------------------------------------

namespace {

// Six-decimal fixed notation for |v| < 1e12 with exact integer arithmetic:
// v = m 2^-s exactly, so v 10^6 = (m 10^6) 2^-s, whose integer part and
// remainder decide the rounding (halfway goes to the even digit, as the
// general conversion does). Returns the characters written.
std::size_t fixed6_small(char* buf, double v) noexcept {
    const bool neg = std::signbit(v);
    const double a = std::fabs(v);
    std::uint64_t k = 0;
    if (a >= 1e-7) {  // below, a 10^6 < 0.1 rounds to 0
        std::uint64_t bits;
        std::memcpy(&bits, &a, sizeof bits);  // a is normal here
        const std::uint64_t m = (bits & ((std::uint64_t(1) << 52) - 1)) | (std::uint64_t(1) << 52);
        const int s = 1075 - static_cast<int>(bits >> 52);  // a = m 2^-s; 13 <= s <= 76 here
        const unsigned __int128 prod = static_cast<unsigned __int128>(m) * 1000000u;
        k = static_cast<std::uint64_t>(prod >> s);
        const unsigned __int128 rem = prod - (static_cast<unsigned __int128>(k) << s);
        const unsigned __int128 half = static_cast<unsigned __int128>(1) << (s - 1);
        if (rem > half || (rem == half && (k & 1))) ++k;
    }
    char* p = buf;
    if (neg) *p++ = '-';
    const std::uint64_t whole = k / 1000000, frac = k % 1000000;
    p = std::to_chars(p, p + 24, whole).ptr;
    *p++ = '.';
    std::uint64_t f = frac;
    for (int i = 5; i >= 0; --i) {
        p[i] = static_cast<char>('0' + f % 10);
        f /= 10;
    }
    return static_cast<std::size_t>(p + 6 - buf);
}

// Writes v into buf (room for 400 characters); returns the end.
char* put_fixed6(char* buf, double v) noexcept {
    if (std::isnan(v)) {
        std::memcpy(buf, "NaN", 3);
        return buf + 3;
    }
    if (std::fabs(v) < 1e12) return buf + fixed6_small(buf, v);
    return std::to_chars(buf, buf + 400, v, std::chars_format::fixed, 6).ptr;
}

}  // namespace

void append_fixed6(std::string& out, double v) {
    char buf[400];
    out.append(buf, put_fixed6(buf, v));
}

std::string cube_text(std::size_t size, const Rgb& domain_min, const Rgb& domain_max,
                      std::span<const Rgb> entries, const std::optional<std::string>& title) {
    std::string out;
    out.reserve(64 + (title ? title->size() + 9 : 0) + entries.size() * 27);
    if (title) {
        out += "TITLE \"";
        for (char ch : *title) out += ch == '"' ? '\'' : ch;
        out += "\"\n";
    }
    out += "LUT_3D_SIZE ";
    out += std::to_string(size);
    out += '\n';
    for (int k = 0; k < 2; ++k) {
        const Rgb& d = k == 0 ? domain_min : domain_max;
        out += k == 0 ? "DOMAIN_MIN " : "DOMAIN_MAX ";
        append_fixed6(out, d[0]);
        out += ' ';
        append_fixed6(out, d[1]);
        out += ' ';
        append_fixed6(out, d[2]);
        out += '\n';
    }
    // The entry lines in bands on the row workers, each band into its own
    // text, joined in order: every line is written on its own, so the text is
    // the one a single pass writes.
    auto write_lines = [](std::string& dst, std::span<const Rgb> part) {
        char line[3 * 400 + 3];
        for (const Rgb& e : part) {
            char* p = put_fixed6(line, e[0]);
            *p++ = ' ';
            p = put_fixed6(p, e[1]);
            *p++ = ' ';
            p = put_fixed6(p, e[2]);
            *p++ = '\n';
            dst.append(line, p);
        }
    };
    constexpr std::size_t kBand = 512;  // entries per band row
    const std::size_t rows = (entries.size() + kBand - 1) / kBand;
    std::vector<std::string> parts(rows);
    par::bands(rows, [&](std::size_t first, std::size_t count) {
        const std::size_t a = first * kBand, b = std::min(entries.size(), (first + count) * kBand);
        std::string& dst = parts[first];
        dst.reserve((b - a) * 27);
        write_lines(dst, entries.subspan(a, b - a));
    });
    std::size_t total = out.size();
    for (const std::string& part : parts) total += part.size();
    out.reserve(total);
    for (const std::string& part : parts) out += part;
    return out;
}

std::string cube_text(const Cube& cube, const std::optional<std::string>& title) {
    return cube_text(cube.size, cube.domain_min, cube.domain_max, cube.data, title);
}

std::vector<std::array<double, 5>> neutral_curve(const Cube& cube) {
    const std::size_t n = cube.size;
    std::vector<std::array<double, 5>> rows;
    rows.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Rgb& e = cube.data[i * (1 + n + n * n)];
        const double pos = n > 1 ? static_cast<double>(i) / static_cast<double>(n - 1) : 0.0;
        rows.push_back({pos, e[0], e[1], e[2], color::luma(e[0], e[1], e[2])});
    }
    return rows;
}

// ---- shaping -----------------------------------------------------------------

void curves_in_place(std::span<Rgb> entries, const Curve* master, const Curve* red,
                     const Curve* green, const Curve* blue) noexcept {
    const Curve* channel[3] = {red, green, blue};
    // Every entry on its own, in bands of entries on the row workers.
    constexpr std::size_t kBand = 512;
    par::bands((entries.size() + kBand - 1) / kBand, [&](std::size_t first, std::size_t count) {
        const std::size_t end = std::min(entries.size(), (first + count) * kBand);
        for (std::size_t i = first * kBand; i < end; ++i) {
            Rgb& e = entries[i];
            for (int c = 0; c < 3; ++c) {
                double v = e[c];
                if (master) v = master->eval(v);
                if (channel[c]) v = channel[c]->eval(v);
                e[c] = clamp01(v);
            }
        }
    });
}

Status<std::string> matrix_gamma_in_place(std::span<Rgb> entries, const std::array<double, 9>& m,
                                          double gamma) {
    if (!std::isfinite(gamma) || !(gamma > 0.0))
        return Err{std::string("gamma must be finite and > 0")};
    for (double v : m)
        if (!std::isfinite(v)) return Err{std::string("matrix entry is not finite")};
    const bool plain = std::fabs(gamma - 1.0) < 1e-12;
    // Every entry on its own, in bands of entries on the row workers.
    constexpr std::size_t kBand = 512;
    par::bands((entries.size() + kBand - 1) / kBand, [&](std::size_t first, std::size_t count) {
        const std::size_t end = std::min(entries.size(), (first + count) * kBand);
        for (std::size_t k = first * kBand; k < end; ++k) {
            Rgb& e = entries[k];
            const double r = e[0], g = e[1], b = e[2];
            for (int i = 0; i < 3; ++i) {
                const double o = m[3 * i] * r + m[3 * i + 1] * g + m[3 * i + 2] * b;
                e[i] = plain ? clamp01(o) : clamp01(std::pow(clamp01(o), gamma));
            }
        }
    });
    return {};
}

Cube apply_curves_to_cube(const Cube& cube, const Curve* master, const Curve* red,
                          const Curve* green, const Curve* blue) {
    Cube out = cube;
    curves_in_place(out.data, master, red, green, blue);
    return out;
}

Result<Cube> apply_matrix_gamma_to_cube(const Cube& cube, const std::array<double, 9>& matrix,
                                        double gamma) {
    Cube out = cube;
    auto st = matrix_gamma_in_place(out.data, matrix, gamma);
    if (!st) return Err{std::move(st).error()};
    return out;
}

}  // namespace fit

namespace capi {

CurveArg curve_arg(const double* xy, std::size_t n) {
    if (n == 0) return {};
    if (xy == nullptr) return {false, std::nullopt};
    std::vector<std::array<double, 2>> pts(n);  // throws for an impossible n
    std::memcpy(pts.data(), xy, n * sizeof pts[0]);
    auto c = Curve::create(pts);
    if (!c) return {false, std::nullopt};
    return {true, std::move(c).value()};
}

}  // namespace capi
}  // namespace vesk
