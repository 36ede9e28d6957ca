// 16-bit PNG encoding: the core's writer against libpng at the same zlib
// level (1, fastest), the same strategy and the same filter choice (adaptive
// among Sub, Up, Average and Paeth), in one binary. Throughput counts the raw
// sample bytes (width x height x 8).
#include <benchmark/benchmark.h>
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

#include "vesk_core.h"

namespace {

// A photo-like frame: smooth gradients with a little sensor noise, opaque.
std::vector<std::uint16_t> frame(std::uint32_t w, std::uint32_t h) {
    // Widening w before the multiplication keeps the whole product in size_t instead of 32 bits.
    std::vector<std::uint16_t> px(std::size_t{w} * h * 4);
    // The fixed seed gives both encoders the same pixels, so their times and png_bytes can be
    // compared.
    std::mt19937 rng(42);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint16_t* p = &px[(std::size_t{y} * w + x) * 4];
            const double u = double(x) / w, v = double(y) / h;
            // The noise adds at most 255, and the sums stay within 16 bits: red stays below 40000
            // + 12000 + 255 = 52255, so no cast wraps.
            p[0] = static_cast<std::uint16_t>(40000 * u + 12000 * v + (rng() & 255));
            p[1] = static_cast<std::uint16_t>(30000 * v + 20000 * u * v + (rng() & 255));
            p[2] = static_cast<std::uint16_t>(50000 * (1 - u) * v + (rng() & 255));
            p[3] = 0xFFFF;
        }
    return px;
}

void BM_VeskPng16(benchmark::State& st) {
    const auto w = static_cast<std::uint32_t>(st.range(0)), h = static_cast<std::uint32_t>(st.range(1));
    const auto px = frame(w, h);
    // The call without a buffer supplies the size for the allocation. Both happen before the loop,
    // so only encoding into an existing buffer is timed.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(vesk_png16_encode(px.data(), w, h, nullptr, 0)) + 1024);
    std::int64_t len = 0;
    for (auto _ : st) {
        len = vesk_png16_encode(px.data(), w, h, out.data(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
    // A frame of 820 x 820 counts as 820 * 820 * 8 = 5,379,200 bytes per iteration, however small
    // the PNG gets.
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * std::int64_t{w} * h * 8);
    st.counters["png_bytes"] = static_cast<double>(len);
}

// libpng delivers the file in pieces, so each one is appended to the vector registered through
// png_set_write_fn.
void write_cb(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
// Nothing is buffered here, but the function must exist: given a null flush callback, a libpng
// with stdio support falls back to one that treats the I/O pointer as a FILE.
void flush_cb(png_structp) {}

std::size_t libpng_encode(const std::vector<std::uint16_t>& px, std::uint32_t w, std::uint32_t h,
                          std::vector<std::uint8_t>& out) {
    // Clearing keeps the capacity, so later iterations reuse the memory of earlier ones.
    out.clear();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error handler installed, libpng reports a fatal error by jumping back here. The
    // structs are then freed and 0 is returned.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return 0;
    }
    png_set_write_fn(png, &out, write_cb, flush_cb);
    png_set_IHDR(png, info, w, h, 16, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE,
                   PNG_FILTER_SUB | PNG_FILTER_UP | PNG_FILTER_AVG | PNG_FILTER_PAETH);
    // Compression settings must be in place before the first image data is written.
    png_set_compression_level(png, Z_BEST_SPEED);
    png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
    png_write_info(png, info);
    png_set_swap(png);  // native little-endian samples to PNG byte order
    for (std::uint32_t y = 0; y < h; ++y)
        png_write_row(png, reinterpret_cast<png_const_bytep>(&px[std::size_t{y} * w * 4]));
    // Writes the closing chunk, so out.size() is the full file size only after this call.
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out.size();
}

void BM_Libpng16(benchmark::State& st) {
    const auto w = static_cast<std::uint32_t>(st.range(0)), h = static_cast<std::uint32_t>(st.range(1));
    const auto px = frame(w, h);
    std::vector<std::uint8_t> out;
    // Nine bytes per pixel against eight raw ones leaves room for filter bytes and chunk framing
    // without growing the vector during the timing.
    out.reserve(std::size_t{w} * h * 9);
    std::size_t len = 0;
    for (auto _ : st) {
        len = libpng_encode(px, w, h, out);
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * std::int64_t{w} * h * 8);
    st.counters["png_bytes"] = static_cast<double>(len);
}

}  // namespace

// The default CPU time covers only the main thread; real time also reflects work done on other
// threads.
BENCHMARK(BM_VeskPng16)->Args({820, 820})->Args({4000, 3000})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Libpng16)->Args({820, 820})->Args({4000, 3000})->Unit(benchmark::kMillisecond)->UseRealTime();
