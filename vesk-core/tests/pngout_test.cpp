// The PNG writer, read back with libpng and taken apart chunk by chunk.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pngout.h"
#include "vesk_core.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Works in two steps: a null buffer with length 0 asks only for the size, then a buffer of exactly
// that size is filled. The second call must report the same length. A zero or negative result
// returns an empty vector after the failed expectation, because a negative code cast to size_t
// would ask for an enormous allocation.
Bytes encode(const std::vector<std::uint16_t>& px, std::uint32_t w, std::uint32_t h) {
    const std::int64_t len = vesk_png16_encode(px.data(), w, h, nullptr, 0);
    EXPECT_GT(len, 0);
    if (len <= 0) return {};
    Bytes out(static_cast<std::size_t>(len));
    EXPECT_EQ(vesk_png16_encode(px.data(), w, h, out.data(), out.size()), len);
    return out;
}

// What decode() learns about a file. The samples are in host byte order, row after row, so for
// RGBA sample c of pixel (x, y) sits at (y * width + x) * 4 + c, the layout of the encoder's
// input.
struct Decoded {
    std::uint32_t width = 0, height = 0;
    int bit_depth = 0, colour_type = 0, interlace = 0;
    bool colour_space_chunk = false;
    std::vector<std::uint16_t> samples;
};

// A read cursor for libpng. It borrows the file bytes, which must outlive the decoding.
struct Reader {
    const Bytes* data;
    std::size_t at;
};

void read_cb(png_structp png, png_bytep out, png_size_t n) {
    auto* r = static_cast<Reader*>(png_get_io_ptr(png));
    // png_error does not return: it jumps back to the setjmp in decode(), so the copy below runs
    // only when n bytes are left.
    if (r->at + n > r->data->size()) png_error(png, "read past the end");
    std::memcpy(out, r->data->data() + r->at, n);
    r->at += n;
}

// Decodes with libpng, which also checks every CRC and the zlib stream.
bool decode(const Bytes& file, Decoded& d) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Reader r{&file, 0};
    // These vectors are declared ahead of setjmp because a longjmp out of their scope would skip
    // their destructors, which C++ leaves undefined.
    std::vector<png_bytep> rows;
    std::vector<std::uint8_t> raw;
    // The direct call returns 0 and goes on. An error that libpng raises later lands here with a
    // non-zero value, and d may then be partly filled.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &r, read_cb);
    png_read_info(png, info);
    d.width = png_get_image_width(png, info);
    d.height = png_get_image_height(png, info);
    d.bit_depth = png_get_bit_depth(png, info);
    d.colour_type = png_get_color_type(png, info);
    d.interlace = png_get_interlace_type(png, info);
    // Despite its name the flag also covers physical size, time and text, so one check shows that
    // none of these extras was found.
    d.colour_space_chunk =
        png_get_valid(png, info, PNG_INFO_sRGB | PNG_INFO_gAMA | PNG_INFO_cHRM | PNG_INFO_iCCP |
                                     PNG_INFO_pHYs | PNG_INFO_tIME) != 0 ||
        png_get_text(png, info, nullptr, nullptr) != 0;
    // For 16-bit RGBA this is 8 bytes per pixel. The row pointers are taken after raw has its
    // final size, since a later resize could move the buffer.
    const std::size_t rb = png_get_rowbytes(png, info);
    raw.resize(rb * d.height);
    rows.resize(d.height);
    for (std::uint32_t y = 0; y < d.height; ++y) rows[y] = raw.data() + rb * y;
    png_read_image(png, rows.data());
    // Reads on to IEND, so damage after the pixel data also makes decode() fail.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    d.samples.resize(raw.size() / 2);
    for (std::size_t i = 0; i < d.samples.size(); ++i)  // PNG samples are big-endian
        d.samples[i] = static_cast<std::uint16_t>((raw[2 * i] << 8) | raw[2 * i + 1]);
    return true;
}

// One chunk without its length field. The CRC result is stored, not asserted, so only tests that
// look at crc_ok depend on it.
struct Chunk {
    std::string type;
    Bytes data;
    bool crc_ok;
};

// Each byte is widened before its shift: as a plain int, a first byte of 0x80 or more would not
// fit after << 24. The bytes 00 00 01 90 give 400.
std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::vector<Chunk> chunks(const Bytes& f) {
    std::vector<Chunk> out;
    static const std::uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_GE(f.size(), 8u);
    EXPECT_EQ(std::memcmp(f.data(), sig, 8), 0);
    std::size_t at = 8;
    // Length, type and CRC take 4 bytes each, so a chunk with no data is 12 bytes long.
    while (at + 12 <= f.size()) {
        const std::uint32_t len = be32(&f[at]);
        // A chunk that claims more than the file holds ends the walk with at short of the end,
        // which the check after the loop reports.
        if (at + 12 + len > f.size()) break;
        Chunk c;
        c.type.assign(reinterpret_cast<const char*>(&f[at + 4]), 4);
        c.data.assign(f.begin() + static_cast<std::ptrdiff_t>(at + 8),
                      f.begin() + static_cast<std::ptrdiff_t>(at + 8 + len));
        // The CRC covers the type and the data but not the length field, hence the start at at + 4
        // and the count len + 4.
        const uLong crc = crc32(crc32(0L, Z_NULL, 0), &f[at + 4], len + 4);
        c.crc_ok = crc == be32(&f[at + 8 + len]);
        out.push_back(std::move(c));
        at += 12 + len;
    }
    EXPECT_EQ(at, f.size()) << "bytes after the last whole chunk";
    return out;
}

// Joins the IDAT data before inflating, since chunk borders may fall anywhere in the one zlib
// stream. The result is still filtered: each row is a filter byte followed by its sample bytes.
Bytes inflate_idat(const std::vector<Chunk>& cs) {
    Bytes z;
    for (const auto& c : cs)
        if (c.type == "IDAT") z.insert(z.end(), c.data.begin(), c.data.end());
    Bytes out(1 << 16);
    z_stream s{};
    EXPECT_EQ(inflateInit(&s), Z_OK);
    s.next_in = z.data();
    s.avail_in = static_cast<uInt>(z.size());
    std::size_t have = 0;
    int rc;
    do {
        // Growing may move the buffer, so next_out is worked out again from have in each round.
        // With room for output guaranteed, a truncated stream makes inflate return Z_BUF_ERROR,
        // and the loop ends instead of spinning.
        if (have == out.size()) out.resize(out.size() * 2);
        s.next_out = out.data() + have;
        s.avail_out = static_cast<uInt>(out.size() - have);
        rc = inflate(&s, Z_NO_FLUSH);
        have = out.size() - s.avail_out;
    } while (rc == Z_OK);
    EXPECT_EQ(rc, Z_STREAM_END);
    EXPECT_EQ(s.avail_in, 0u) << "data after the end of the zlib stream";
    inflateEnd(&s);
    out.resize(have);
    return out;
}

// The same arguments give the same image. Smooth images are gradients with noise in the low four
// bits, wrapping at 65536: the first channel at x = 2, y = 1 is 194 + 131 plus 0 to 15.
std::vector<std::uint16_t> random_image(std::uint32_t w, std::uint32_t h, std::uint32_t seed,
                                        bool smooth) {
    std::mt19937 rng(seed);
    std::vector<std::uint16_t> px(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (std::uint32_t c = 0; c < 4; ++c) {
                const std::size_t i = (std::size_t{y} * w + x) * 4 + c;
                px[i] = smooth ? static_cast<std::uint16_t>(x * 97 * (c + 1) + y * 131 + (rng() & 15))
                               : static_cast<std::uint16_t>(rng());
            }
    return px;
}

}  // namespace

TEST(Png16, OnePixelHoldsItsBigEndianSamples) {
    const std::vector<std::uint16_t> px = {0x1234, 0, 0xFFFF, 0xFFFF};
    const Bytes f = encode(px, 1, 1);
    const auto cs = chunks(f);
    ASSERT_EQ(cs.size(), 3u);
    EXPECT_EQ(cs[0].type, "IHDR");
    const Bytes raw = inflate_idat(cs);
    ASSERT_EQ(raw.size(), 9u);  // filter byte + 8 sample bytes
    // Filter type 0 (None) is not accepted, although it would decode to the same pixel.
    EXPECT_GE(raw[0], 1);
    EXPECT_LE(raw[0], 4);
    // With no left or upper neighbour every filter leaves the bytes as they are.
    const Bytes want = {0x12, 0x34, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(Bytes(raw.begin() + 1, raw.end()), want);
    Decoded d;
    ASSERT_TRUE(decode(f, d));
    EXPECT_EQ(d.samples, px);
}

TEST(Png16, ChunksAreHeaderDataEndOnly) {
    // 400 x 400 noise is 1.28 MB of incompressible rows: several IDAT chunks.
    for (auto [w, h, smooth] : {std::tuple{3u, 5u, false}, std::tuple{400u, 400u, false},
                                std::tuple{257u, 3u, true}}) {
        const Bytes f = encode(random_image(w, h, 7, smooth), w, h);
        const auto cs = chunks(f);
        ASSERT_GE(cs.size(), 3u);
        EXPECT_EQ(cs.front().type, "IHDR");
        EXPECT_EQ(cs.back().type, "IEND");
        EXPECT_TRUE(cs.back().data.empty());
        for (std::size_t i = 1; i + 1 < cs.size(); ++i) EXPECT_EQ(cs[i].type, "IDAT") << i;
        for (const auto& c : cs) EXPECT_TRUE(c.crc_ok) << c.type;
        // Header and end take two of the four, so this asks for at least two IDAT chunks.
        if (w == 400) {
            EXPECT_GE(cs.size(), 4u) << "expected the data split over several chunks";
        }
        const Bytes& ihdr = cs.front().data;
        ASSERT_EQ(ihdr.size(), 13u);
        EXPECT_EQ(be32(&ihdr[0]), w);
        EXPECT_EQ(be32(&ihdr[4]), h);
        EXPECT_EQ(ihdr[8], 16);   // bit depth
        EXPECT_EQ(ihdr[9], 6);    // RGBA
        EXPECT_EQ(ihdr[10], 0);   // deflate
        EXPECT_EQ(ihdr[11], 0);   // filter method
        EXPECT_EQ(ihdr[12], 0);   // no interlace
        // zlib header of the fastest level: CM 8, 32K window, FLEVEL 0.
        const Bytes z = cs[1].data;
        ASSERT_GE(z.size(), 2u);
        // The low bits are a check: the two header bytes read as one big-endian number must divide
        // by 31, and 0x7801 = 30721 = 31 x 991.
        EXPECT_EQ(z[0], 0x78);
        EXPECT_EQ(z[1], 0x01);
    }
}

TEST(Png16, LibpngReadsBackEverySample) {
    // The 1-wide image has no left neighbours and the 1-high image no row above, so the filters'
    // border rules are covered too.
    struct Case {
        std::uint32_t w, h;
        bool smooth;
    } cases[] = {{1, 7, true}, {7, 1, false}, {2, 2, false}, {64, 33, true},
                 {127, 64, false}, {300, 200, true}, {820, 20, true}};
    for (const auto& c : cases) {
        auto px = random_image(c.w, c.h, c.w * 31 + c.h, c.smooth);
        // Replaces the random samples with 16 chosen ones (2 x 2 x 4), including both extremes and
        // values whose two bytes differ strongly, which would expose a byte swap.
        if (c.w == 2) px = {0, 0xFFFF, 0x8000, 0x7FFF, 1, 0xFFFE, 0x00FF, 0xFF00,
                            0xFFFF, 0xFFFF, 0xFFFF, 0, 0, 0, 0, 0};
        const Bytes f = encode(px, c.w, c.h);
        Decoded d;
        ASSERT_TRUE(decode(f, d)) << c.w << "x" << c.h;
        EXPECT_EQ(d.width, c.w);
        EXPECT_EQ(d.height, c.h);
        EXPECT_EQ(d.bit_depth, 16);
        EXPECT_EQ(d.colour_type, PNG_COLOR_TYPE_RGB_ALPHA);
        EXPECT_EQ(d.interlace, PNG_INTERLACE_NONE);
        EXPECT_FALSE(d.colour_space_chunk);
        EXPECT_TRUE(d.samples == px) << c.w << "x" << c.h;
    }
}

// Each row's filter is the one of Sub, Up, Average and Paeth with the smallest
// sum of the filtered bytes taken as signed values; ties go to the earlier.
TEST(Png16, EachRowTakesTheFilterWithTheSmallestAbsoluteSum) {
    const std::uint32_t w = 61, h = 40;
    const std::size_t rb = std::size_t{w} * 8;
    // Rows built byte by byte so that each filter wins somewhere: noise, a
    // copy of the row above (Up), the mean of left and up (Average), the Paeth
    // prediction (Paeth), a flat row under noise (Sub).
    std::mt19937 rng(11);
    std::vector<Bytes> rows(h, Bytes(rb));
    for (std::uint32_t y = 0; y < h; ++y) {
        Bytes& r = rows[y];
        // PNG filters treat the row above the first one as all zeros.
        const Bytes zero(rb, 0);
        const Bytes& up = y > 0 ? rows[y - 1] : zero;
        for (std::size_t i = 0; i < rb; ++i) {
            // The left neighbour is the same byte of the previous pixel, 8 bytes back. It is read
            // from the row being built, so bytes must be filled from left to right.
            const int a = i >= 8 ? r[i - 8] : 0, b = up[i], c = i >= 8 ? up[i - 8] : 0;
            const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            switch (y % 5) {
                case 0: r[i] = static_cast<std::uint8_t>(rng()); break;
                case 1: r[i] = up[i]; break;
                case 2: r[i] = static_cast<std::uint8_t>((a + b) / 2); break;
                case 3: r[i] = static_cast<std::uint8_t>((pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c)); break;
                // Sub turns this row into eight 1s followed by 480 zeros, a sum of only 8.
                default: r[i] = 1; break;
            }
        }
        if (y % 5 == 3) {  // make the next flat row sit under noise
            for (std::size_t i = 0; i < rb; ++i) r[i] = static_cast<std::uint8_t>(r[i] ^ (rng() & 0xF0));
        }
    }
    std::vector<std::uint16_t> px(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::size_t i = 0; i < std::size_t{w} * 4; ++i)
            px[std::size_t{y} * w * 4 + i] =
                static_cast<std::uint16_t>((rows[y][2 * i] << 8) | rows[y][2 * i + 1]);
    const Bytes raw = inflate_idat(chunks(encode(px, w, h)));
    ASSERT_EQ(raw.size(), (rb + 1) * h);
    Bytes prev(rb, 0), cur(rb);
    int seen[5] = {0, 0, 0, 0, 0};
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::size_t i = 0; i < std::size_t{w} * 4; ++i) {
            const std::uint16_t v = px[std::size_t{y} * w * 4 + i];
            cur[2 * i] = static_cast<std::uint8_t>(v >> 8);
            cur[2 * i + 1] = static_cast<std::uint8_t>(v & 0xFF);
        }
        long sums[5] = {0, 0, 0, 0, 0};
        for (std::size_t i = 0; i < rb; ++i) {
            const int x = cur[i], a = i >= 8 ? cur[i - 8] : 0, b = prev[i], c = i >= 8 ? prev[i - 8] : 0;
            const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            const int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
            // The index is the PNG filter type. Entry 0 is the unfiltered byte and only keeps the
            // numbering; the sums start at 1.
            const int f[5] = {x, x - a, x - b, x - (a + b) / 2, x - pred};
            for (int k = 1; k <= 4; ++k) {
                // Differences wrap modulo 256 before the sign is read: 1 - 255 = -254 becomes 2
                // and counts 2, while 0 - 1 becomes 255, reads as -1 and counts 1.
                const auto s = static_cast<std::int8_t>(static_cast<std::uint8_t>(f[k] & 0xFF));
                sums[k] += std::abs(int{s});
            }
        }
        int want = 1;
        for (int k = 2; k <= 4; ++k)
            if (sums[k] < sums[want]) want = k;
        // Each row takes rb + 1 = 489 bytes, so the filter byte of row 2 is at 978.
        const int got = raw[y * (rb + 1)];
        EXPECT_EQ(got, want) << "row " << y;
        if (got >= 1 && got <= 4) ++seen[got];
        // Prediction uses the unfiltered row above, so the original bytes are carried over, not
        // the filtered ones from raw.
        prev = cur;
    }
    // Without this the test could pass on input that never exercises one of the filters.
    for (int k = 1; k <= 4; ++k) EXPECT_GT(seen[k], 0) << "filter " << k << " never chosen";
}

TEST(Png16, TwoCallsGiveTheSameBytes) {
    const auto px = random_image(33, 17, 5, true);
    const std::int64_t len = vesk_png16_encode(px.data(), 33, 17, nullptr, 0);
    ASSERT_GT(len, 0);
    const auto L = static_cast<std::size_t>(len);
    EXPECT_EQ(vesk_png16_encode(px.data(), 33, 17, nullptr, 1u << 20), len);  // null dst, any length

    // One byte too short: the call still returns the full length, so a caller can allocate and
    // retry.
    Bytes small(L - 1, 0xAA);
    EXPECT_EQ(vesk_png16_encode(px.data(), 33, 17, small.data(), small.size()), len);
    EXPECT_EQ(small, Bytes(L - 1, 0xAA)) << "a short buffer must stay untouched";

    Bytes big(L + 16, 0xAA);
    EXPECT_EQ(vesk_png16_encode(px.data(), 33, 17, big.data(), big.size()), len);
    EXPECT_EQ(Bytes(big.begin() + len, big.end()), Bytes(16, 0xAA)) << "wrote past L bytes";
    Bytes again(L);
    EXPECT_EQ(vesk_png16_encode(px.data(), 33, 17, again.data(), L), len);
    EXPECT_EQ(Bytes(big.begin(), big.begin() + len), again);
}

TEST(Png16, BadArguments) {
    const std::uint16_t px[4] = {1, 2, 3, 4};
    std::uint8_t dst[64];
    std::memset(dst, 0x5A, sizeof dst);
    EXPECT_EQ(vesk_png16_encode(nullptr, 1, 1, dst, sizeof dst), -1);
    EXPECT_EQ(vesk_png16_encode(px, 0, 1, dst, sizeof dst), -1);
    EXPECT_EQ(vesk_png16_encode(px, 1, 0, dst, sizeof dst), -1);
    // A null source outranks the size check: these sides with a real pointer give -2 below.
    EXPECT_EQ(vesk_png16_encode(nullptr, 0x80000000u, 0x80000000u, dst, sizeof dst), -1);
    // 2^31 x 2^31 = 2^62 pixels: answered from the sizes alone, the four
    // samples behind px are never read past.
    EXPECT_EQ(vesk_png16_encode(px, 0x80000000u, 0x80000000u, dst, sizeof dst), -2);
    // The pixel count still fits in 64 bits here, but four samples per pixel would overflow it.
    EXPECT_EQ(vesk_png16_encode(px, 0xFFFFFFFFu, 0xFFFFFFFFu, dst, sizeof dst), -2);
    for (std::uint8_t b : dst) EXPECT_EQ(b, 0x5A);
}

TEST(Png16, EncoderMessages) {
    // One sample short of the 2 x 3 x 4 = 24 that the first call needs.
    const std::vector<std::uint16_t> px(23, 0);
    auto r = vesk::pngout::encode_srgb16_rgba(2, 3, px);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "rgba16 length 23 != 2 x 3 x 4");
    // The empty span does match 0 x 3 x 4, yet a zero side is still refused, with the same form of
    // message.
    r = vesk::pngout::encode_srgb16_rgba(0, 3, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "rgba16 length 0 != 0 x 3 x 4");
    // PNG caps a side at 2^31 - 1; the header check comes before any sample
    // is read, so a span that only claims the length is enough here.
    const std::span<const std::uint16_t> claimed(px.data(), std::size_t{0x80000000u} * 4);
    r = vesk::pngout::encode_srgb16_rgba(0x80000000u, 1, claimed);
    ASSERT_FALSE(r);
    // rfind with position 0 tests for a prefix, so the text after it is left open.
    EXPECT_EQ(r.error().rfind("png header: ", 0), 0u) << r.error();
}
