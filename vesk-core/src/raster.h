// The render engine's one image type and the two sRGB transfer functions.
//
// A FloatRgba is width x height pixels of four 32-bit floats, row-major,
// interleaved R, G, B, A. R, G, B are linear light (nominally 0..1, never
// clamped in memory); A is straight (not premultiplied) alpha, nominally 0..1,
// clamped to 0..1 by every reader that uses it as a weight.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace vesk {

struct GradeParams;  // the seven-parameter grade; defined with the grade pass

namespace raster {

// The allocator of raster values: as std::allocator, except that an element
// added without a value (resize(n), or a vector of n elements) is left
// uninitialised instead of being set to 0. A large raster is then first
// written by the pass that fills it, on the row workers, rather than zeroed
// once more on the calling thread. Every FloatRgba constructor below writes
// each value; code that grows `data` itself must write the new values.
//
// Buffers of kLargeBytes and more are mapped on their own, in memory the
// system may back with large pages (far fewer page faults for a raster than
// the usual 4 KiB pages); the rest come from std::allocator.
inline constexpr std::size_t kLargeBytes = std::size_t{1} << 20;
void* allocate_large(std::size_t bytes);  // throws std::bad_alloc
void free_large(void* p, std::size_t bytes) noexcept;

template <class T>
struct ValueAllocator {
    using value_type = T;
    ValueAllocator() noexcept = default;
    template <class U>
    ValueAllocator(const ValueAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n >= kLargeBytes / sizeof(T)) {
            if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
            return static_cast<T*>(allocate_large(n * sizeof(T)));
        }
        return std::allocator<T>{}.allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n >= kLargeBytes / sizeof(T))
            free_large(p, n * sizeof(T));
        else
            std::allocator<T>{}.deallocate(p, n);
    }
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    friend bool operator==(const ValueAllocator&, const ValueAllocator&) noexcept { return true; }
};
using Values = std::vector<float, ValueAllocator<float>>;
// Raster values compare with plain vectors of floats element by element.
inline bool operator==(const Values& a, const std::vector<float>& b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

// Encoded sRGB value to linear light, in 64-bit: e <= 0.04045 gives e / 12.92,
// otherwise ((e + 0.055) / 1.055)^2.4. Callers clamp e to 0..1 first unless
// they say otherwise; a NaN stays NaN.
double srgb_decode(double e) noexcept;

// Linear light to encoded sRGB, in 64-bit from a 32-bit input: negative
// values and NaN become 0 first; v <= 0.0031308 gives 12.92 v, otherwise
// 1.055 v^(1/2.4) - 0.055. There is no upper clamp: values above 1 encode
// above 1 (and +inf to +inf); each caller clamps where it needs to.
double srgb_encode(float v) noexcept;

// width * height * 4 without wrapping; nothing when it does not fit size_t.
std::optional<std::size_t> value_count(std::size_t width, std::size_t height) noexcept;

// One pixel of straight-alpha source-over: `d` takes the colour `s` drawn at
// weight a (already clamped and multiplied by the opacity, a > 0).
inline void over_pixel(float* d, const float* s, float a) noexcept {
    const float da = d[3] > 0.0f ? (d[3] < 1.0f ? d[3] : 1.0f) : 0.0f;
    const float keep = (1.0f - a) * da;
    const float out = a + keep;
    if (out <= 0.0f) {
        d[0] = d[1] = d[2] = d[3] = 0.0f;
        return;
    }
    d[0] = (a * s[0] + keep * d[0]) / out;
    d[1] = (a * s[1] + keep * d[1]) / out;
    d[2] = (a * s[2] + keep * d[2]) / out;
    d[3] = out;
}

// Vector instruction sets the batch conversions may use. Every level gives
// the same bits; a level the processor lacks falls back to the next lower
// one. `best_simd` is the highest this processor has; tests pass each level
// explicitly so every path is exercised whatever machine runs them.
enum class Simd { Scalar = 0, Avx2 = 1, Avx512 = 2 };
Simd best_simd() noexcept;

// The 8-bit and 16-bit conversions of FloatRgba::to_srgb8 / to_srgb16 with an
// explicit instruction-set level.
std::vector<std::uint8_t> to_srgb8(std::span<const float> data, Simd level);
std::vector<std::uint16_t> to_srgb16(std::span<const float> data, Simd level);
// to_srgb16 of every whole pixel of `data`, written to `out` (data.size()
// rounded down to a multiple of 4 samples) without a buffer of its own.
void to_srgb16_into(std::span<const float> data, std::uint16_t* out);
// The colour and alpha levels of to_srgb8 (or to_srgb16) of n interleaved
// RGBA values (n a multiple of 4), bit for bit, by the eight-lane encoding
// of the render's transfer batches; false, and nothing written, when this
// processor lacks those instructions.
bool levels_fast(const float* in, std::uint8_t* out, std::size_t n) noexcept;
bool levels_fast(const float* in, std::uint16_t* out, std::size_t n) noexcept;
// The same for to_srgb8; `copy`, when not null, receives the bytes too.
void to_srgb8_into(std::span<const float> data, std::uint8_t* out, std::uint8_t* copy);
// FloatRgba::from_srgb8's values of every whole pixel of `bytes` (as many as
// `out` holds), written to `out` in bands on the row workers.
void from_srgb8_into(std::span<const std::uint8_t> bytes, std::span<float> out);
// The same two conversions of n values (a multiple of 4) on the calling
// thread, for passes that run them on a few rows inside their own bands.
void to_srgb8_values(const float* in, std::uint8_t* out, std::size_t n) noexcept;
void from_srgb8_values(const std::uint8_t* in, float* out, std::size_t n) noexcept;

}  // namespace raster

namespace raster {
// While a BufferPool lives, the value buffers of large rasters released on
// its thread are kept (a few) and handed to the next rasters of the same
// value count made there by transparent(), filled(), from_srgb8() or
// clone(), which then fill them on the row workers; a render pays the
// system's fresh zeroed pages once per buffer instead of once per pass. The
// values are exactly those of a new buffer. Pools on one thread nest (the
// outer one serves); the buffers are freed with the pool.
class BufferPool {
public:
    BufferPool();
    ~BufferPool();
    BufferPool(const BufferPool&) = delete;
    BufferPool& operator=(const BufferPool&) = delete;

    struct Store;

private:
    Store* store_ = nullptr;
};
}  // namespace raster

struct FloatRgba {
    std::size_t width = 0;    // pixels per row
    std::size_t height = 0;   // rows
    raster::Values data;      // exactly width * height * 4 values

    FloatRgba() = default;  // 0 x 0
    FloatRgba(FloatRgba&&) noexcept = default;
    // As the defaulted ones, except that the values released go to the
    // thread's raster::BufferPool when one is active.
    FloatRgba& operator=(FloatRgba&& other) noexcept;
    ~FloatRgba();
    // Rasters are large: copies are made only on purpose, through clone().
    FloatRgba(const FloatRgba&) = delete;
    FloatRgba& operator=(const FloatRgba&) = delete;

    // A raster with every value 0. Throws std::bad_alloc when width * height * 4
    // does not fit size_t or the memory is not there.
    static FloatRgba transparent(std::size_t width, std::size_t height);
    // A raster whose values are left unset (possibly stale values of a
    // pooled buffer): for a pass that writes every value before any is
    // read. Throws as transparent().
    static FloatRgba unset(std::size_t width, std::size_t height);
    // A raster with every pixel set to `rgba` (linear R, G, B and straight A).
    // Throws as transparent().
    static FloatRgba filled(std::size_t width, std::size_t height, std::array<float, 4> rgba);

    // 8-bit sRGB RGBA (straight alpha, row-major, no row gaps) to a raster:
    // R, G, B each become srgb_decode(byte / 255) stored as float (exact,
    // through a 256-entry table), A becomes byte / 255 in float. Nothing when
    // bytes.size() != width * height * 4 (including when that product
    // overflows); width or height 0 with no bytes gives an empty raster.
    static std::optional<FloatRgba> from_srgb8(std::size_t width, std::size_t height,
                                               std::span<const std::uint8_t> bytes);

    FloatRgba clone() const;

    bool same_size(const FloatRgba& other) const noexcept {
        return width == other.width && height == other.height;
    }
    // Index of pixel (x, y)'s R value in data. No bounds check.
    std::size_t index(std::size_t x, std::size_t y) const noexcept { return (y * width + x) * 4; }
    // The four values of pixel (x, y). Precondition: x < width, y < height.
    std::span<float, 4> pixel(std::size_t x, std::size_t y) noexcept {
        return std::span<float, 4>(data.data() + index(x, y), 4);
    }
    std::span<const float, 4> pixel(std::size_t x, std::size_t y) const noexcept {
        return std::span<const float, 4>(data.data() + index(x, y), 4);
    }
    // The width * 4 values of row y. Precondition: y < height.
    std::span<float> row(std::size_t y) noexcept {
        return std::span<float>(data.data() + y * width * 4, width * 4);
    }
    std::span<const float> row(std::size_t y) const noexcept {
        return std::span<const float>(data.data() + y * width * 4, width * 4);
    }

    // width * height * 4 bytes of 8-bit sRGB RGBA, straight alpha. Colour:
    // round(255 * clamp(srgb_encode(c), 0, 1)), halves away from zero. Alpha:
    // round(clamp(a, 0, 1) * 255) in float; NaN gives 0. (Bit-identical to that
    // formula; a table of chords spares the pow for nearly every value.)
    std::vector<std::uint8_t> to_srgb8() const;
    // width * height * 4 samples of 16-bit sRGB RGBA, straight alpha, native
    // byte order; as to_srgb8 with 65535 (colour scaled in 64-bit, alpha in
    // 32-bit).
    std::vector<std::uint16_t> to_srgb16() const;

    // Straight-alpha source-over of `src` onto this raster with an opacity, in
    // place, all in 32-bit: per pixel a = clamp(src.A) * clamp(opacity); a <= 0
    // leaves the pixel; d = clamp(A); out = a + (1 - a) d; out <= 0 gives
    // (0, 0, 0, 0), else c = (a src.c + (1 - a) d c) / out and A = out.
    // A NaN alpha or opacity counts as 0. Returns false and changes nothing when
    // the sizes differ.
    bool over(const FloatRgba& src, float opacity);

    // The seven-parameter grade of R, G, B in place (alpha untouched); defined
    // with the grade pass, in the render module.
    void grade(const GradeParams& params);
};

}  // namespace vesk
