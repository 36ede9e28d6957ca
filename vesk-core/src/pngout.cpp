#include "pngout.h"

#include <zlib.h>

#include <array>
#include <charconv>
#include <cstring>
#include <string_view>

namespace vesk::pngout {
namespace {

constexpr std::size_t kBytesPerPixel = 8;             // four 16-bit samples
constexpr std::size_t kIdatPayload = std::size_t{1} << 20;  // bytes of one IDAT chunk
constexpr std::uint32_t kPngMaxDimension = 0x7FFFFFFFu;  // PNG caps width and height at 2^31 - 1

std::string decimal(std::uint64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

void put_u32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// Writes the length and CRC of a chunk whose type and `len` payload bytes
// already sit at out[start + 4 ..].
void seal_chunk(std::vector<std::uint8_t>& out, std::size_t start, std::size_t len) {
    put_u32(&out[start], static_cast<std::uint32_t>(len));
    uLong crc = crc32(0L, Z_NULL, 0);
    const std::uint8_t* p = &out[start + 4];
    std::size_t n = len + 4;
    while (n > 0) {  // crc32 takes a uInt length
        uInt step = n > 0x40000000u ? 0x40000000u : static_cast<uInt>(n);
        crc = crc32(crc, p, step);
        p += step;
        n -= step;
    }
    std::array<std::uint8_t, 4> c{};
    put_u32(c.data(), static_cast<std::uint32_t>(crc));
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(start + 8 + len), c.begin(), c.end());
}

void append_chunk(std::vector<std::uint8_t>& out, const char type[4], const std::uint8_t* data,
                  std::size_t len) {
    std::size_t start = out.size();
    out.resize(start + 8);
    std::memcpy(&out[start + 4], type, 4);
    out.insert(out.end(), data, data + len);
    seal_chunk(out, start, len);
}

inline unsigned absval(std::uint8_t v) { return v < 128 ? v : 256u - v; }

inline std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    int p = int{a} + int{b} - int{c};
    int pa = p > a ? p - a : a - p;
    int pb = p > b ? p - b : b - p;
    int pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc) return a;
    if (pb <= pc) return b;
    return c;
}

// Filters one row four ways and returns the filter type with the smallest sum
// of absolute values (ties go to the earlier of Sub, Up, Average, Paeth); its
// bytes are left in cand[type - 1].
int choose_filter(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n,
                  std::uint8_t* const cand[4]) {
    std::uint8_t* sub = cand[0];
    std::uint8_t* up = cand[1];
    std::uint8_t* avg = cand[2];
    std::uint8_t* pae = cand[3];
    std::uint64_t s_sub = 0, s_up = 0, s_avg = 0, s_pae = 0;
    const std::size_t first = n < kBytesPerPixel ? n : kBytesPerPixel;
    for (std::size_t i = 0; i < first; ++i) {
        std::uint8_t x = cur[i], b = prev[i];
        sub[i] = x;
        up[i] = static_cast<std::uint8_t>(x - b);
        avg[i] = static_cast<std::uint8_t>(x - (b >> 1));
        pae[i] = static_cast<std::uint8_t>(x - b);  // Paeth of (0, b, 0) is b
        s_sub += absval(sub[i]);
        s_up += absval(up[i]);
        s_avg += absval(avg[i]);
        s_pae += absval(pae[i]);
    }
    for (std::size_t i = kBytesPerPixel; i < n; ++i) {
        std::uint8_t x = cur[i], a = cur[i - kBytesPerPixel], b = prev[i],
                     c = prev[i - kBytesPerPixel];
        sub[i] = static_cast<std::uint8_t>(x - a);
        up[i] = static_cast<std::uint8_t>(x - b);
        avg[i] = static_cast<std::uint8_t>(x - ((unsigned{a} + b) >> 1));
        pae[i] = static_cast<std::uint8_t>(x - paeth(a, b, c));
        s_sub += absval(sub[i]);
        s_up += absval(up[i]);
        s_avg += absval(avg[i]);
        s_pae += absval(pae[i]);
    }
    int best = 1;
    std::uint64_t best_sum = s_sub;
    if (s_up < best_sum) best = 2, best_sum = s_up;
    if (s_avg < best_sum) best = 3, best_sum = s_avg;
    if (s_pae < best_sum) best = 4, best_sum = s_pae;
    return best;
}

struct Deflater {
    z_stream zs{};
    bool live = false;
    ~Deflater() {
        if (live) deflateEnd(&zs);
    }
};

std::string zlib_text(const z_stream& zs, int code) {
    if (zs.msg != nullptr) return zs.msg;
    const char* t = zError(code);
    return t != nullptr ? t : "zlib error";
}

}  // namespace

Result<std::vector<std::uint8_t>, std::string> encode_srgb16_rgba(
    std::uint32_t width, std::uint32_t height, std::span<const std::uint16_t> samples) {
    // width * height * 4 fits 64 bits whenever it can match a real slice; a
    // product that wraps cannot equal the slice length, which is all we test.
    const std::uint64_t pixels = std::uint64_t{width} * height;
    const bool wraps = pixels > (UINT64_MAX >> 2);
    if (width == 0 || height == 0 || wraps || samples.size() != pixels * 4)
        return Err{"rgba16 length " + decimal(samples.size()) + " != " + decimal(width) + " x " +
                   decimal(height) + " x 4"};
    if (width > kPngMaxDimension || height > kPngMaxDimension)
        return Err{std::string("png header: image dimensions exceed the PNG limit of 2^31 - 1")};

    std::vector<std::uint8_t> out;
    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out.insert(out.end(), kSignature, kSignature + 8);

    std::uint8_t ihdr[13];
    put_u32(ihdr, width);
    put_u32(ihdr + 4, height);
    ihdr[8] = 16;  // bit depth
    ihdr[9] = 6;   // colour type RGBA
    ihdr[10] = 0;  // deflate
    ihdr[11] = 0;  // adaptive filtering
    ihdr[12] = 0;  // no interlace
    append_chunk(out, "IHDR", ihdr, sizeof ihdr);

    Deflater d;
    int rc = deflateInit2(&d.zs, Z_BEST_SPEED, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) return Err{"png data: " + zlib_text(d.zs, rc)};
    d.live = true;

    const std::size_t row_bytes = std::size_t{width} * kBytesPerPixel;
    // Two big-endian rows (current, previous) and four filtered candidates,
    // each candidate led by its filter-type byte.
    std::vector<std::uint8_t> rows(2 * row_bytes, 0);
    std::vector<std::uint8_t> cands(4 * (row_bytes + 1));
    std::uint8_t* cand[4];
    for (int k = 0; k < 4; ++k) {
        cands[static_cast<std::size_t>(k) * (row_bytes + 1)] = static_cast<std::uint8_t>(k + 1);
        cand[k] = &cands[static_cast<std::size_t>(k) * (row_bytes + 1) + 1];
    }
    std::uint8_t* cur = rows.data();
    std::uint8_t* prev = rows.data() + row_bytes;

    // IDAT chunks are filled in place: 8 header bytes, then the payload.
    std::size_t chunk = out.size();
    out.resize(chunk + 8 + kIdatPayload);
    std::memcpy(&out[chunk + 4], "IDAT", 4);
    auto aim_output = [&](std::size_t used) {
        d.zs.next_out = &out[chunk + 8 + used];
        d.zs.avail_out = static_cast<uInt>(kIdatPayload - used);
    };
    aim_output(0);
    auto flush_full_chunk = [&]() {
        out.resize(chunk + 8 + kIdatPayload);
        seal_chunk(out, chunk, kIdatPayload);
        chunk = out.size();
        out.resize(chunk + 8 + kIdatPayload);
        std::memcpy(&out[chunk + 4], "IDAT", 4);
        aim_output(0);
    };
    // Deflates `len` bytes; Z_OK, Z_STREAM_END after Z_FINISH, or a zlib error.
    auto feed = [&](const std::uint8_t* data, std::size_t len, int flush) -> int {
        d.zs.next_in = const_cast<Bytef*>(data);
        for (;;) {
            std::size_t step = len > 0x40000000u ? 0x40000000u : len;  // avail_in is a uInt
            d.zs.avail_in = static_cast<uInt>(step);
            len -= step;
            const int f = len == 0 ? flush : Z_NO_FLUSH;
            do {
                if (d.zs.avail_out == 0) flush_full_chunk();
                int r = deflate(&d.zs, f);
                if (r == Z_STREAM_END) return Z_STREAM_END;
                if (r != Z_OK && r != Z_BUF_ERROR) return r;
            } while (d.zs.avail_out == 0 || d.zs.avail_in != 0);
            if (len == 0) return Z_OK;
        }
    };

    const std::uint16_t* src = samples.data();
    for (std::uint32_t y = 0; y < height; ++y) {
        std::swap(cur, prev);
        const std::uint16_t* s = src + std::size_t{y} * width * 4;
        for (std::size_t i = 0; i < std::size_t{width} * 4; ++i) {
            cur[2 * i] = static_cast<std::uint8_t>(s[i] >> 8);
            cur[2 * i + 1] = static_cast<std::uint8_t>(s[i]);
        }
        int type = choose_filter(cur, prev, row_bytes, cand);
        const std::uint8_t* line = cand[type - 1] - 1;
        rc = feed(line, row_bytes + 1, y + 1 == height ? Z_FINISH : Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) return Err{"png data: " + zlib_text(d.zs, rc)};
    }
    if (rc != Z_STREAM_END) return Err{std::string("png data: deflate stream did not finish")};

    const std::size_t used = kIdatPayload - d.zs.avail_out;
    out.resize(chunk + 8 + used);
    if (used > 0) {
        seal_chunk(out, chunk, used);
    } else {
        out.resize(chunk);  // the stream ended exactly at a chunk boundary
    }
    append_chunk(out, "IEND", nullptr, 0);
    return out;
}

}  // namespace vesk::pngout
