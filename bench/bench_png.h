// A minimal PNG reader for the benchmarks' photos: 8-bit RGB or RGBA,
// non-interlaced, decoded to RGBA.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// The pixels lie row by row from the top, four bytes each, so rgba holds w × h × 4 bytes.
struct Photo {
    std::uint32_t w = 0, h = 0;
    std::vector<std::uint8_t> rgba;
};

// Reads a big-endian number: the bytes 0, 0, 3, 52 give 3 × 256 + 52 = 820. The bytes are widened
// before the shift so that a high first byte does not land in the sign bit of an int.
inline std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

inline Photo read_png(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // A file that cannot be opened gives an empty buffer and also ends up here.
    if (b.size() < 8) throw std::runtime_error("no png: " + path);
    Photo ph;
    int channels = 0;
    std::vector<std::uint8_t> idat;
    // The chunks follow the 8-byte signature. Each has 12 bytes around its data: length, type and
    // a closing CRC, which is skipped unchecked.
    for (std::size_t i = 8; i + 12 <= b.size();) {
        const std::uint32_t len = be32(&b[i]);
        const std::string type(reinterpret_cast<const char*>(&b[i + 4]), 4);
        const std::uint8_t* d = &b[i + 8];
        if (type == "IHDR") {
            ph.w = be32(d);
            ph.h = be32(d + 4);
            // Bytes 8, 9 and 12 of the header are bit depth, colour type (2 is RGB, 6 is RGBA) and
            // interlacing.
            if (d[8] != 8 || d[12] != 0 || (d[9] != 2 && d[9] != 6)) throw std::runtime_error("png kind");
            channels = d[9] == 2 ? 3 : 4;
        } else if (type == "IDAT") {
            // The IDAT chunks together form one zlib stream, so they are joined before inflating.
            idat.insert(idat.end(), d, d + len);
        }
        i += 12 + len;
    }
    const std::size_t stride = std::size_t{ph.w} * channels;
    // Each row is preceded by its filter type: 820 RGB pixels take 2460 bytes plus one.
    std::vector<std::uint8_t> raw((stride + 1) * ph.h);
    uLongf n = raw.size();
    if (uncompress(raw.data(), &n, idat.data(), idat.size()) != Z_OK) throw std::runtime_error("inflate");
    // The row above the first one counts as zeros.
    std::vector<std::uint8_t> prev(stride, 0), cur(stride);
    ph.rgba.resize(std::size_t{ph.w} * ph.h * 4);
    for (std::uint32_t y = 0; y < ph.h; ++y) {
        const std::uint8_t* row = &raw[y * (stride + 1)];
        const int ft = row[0];
        for (std::size_t x = 0; x < stride; ++x) {
            // The neighbours are bytes already restored, of the same channel: left, above and
            // above left.
            const int a = x >= static_cast<std::size_t>(channels) ? cur[x - channels] : 0;
            const int up = prev[x];
            const int c = x >= static_cast<std::size_t>(channels) ? prev[x - channels] : 0;
            int v = row[1 + x];
            if (ft == 1) v += a;
            else if (ft == 2) v += up;
            else if (ft == 3) v += (a + up) / 2;
            else if (ft == 4) {
                // Paeth picks the neighbour nearest to a + up - c, with ties going to left, then
                // above. For 50, 80 and 60 the estimate is 70, the distances are 20, 10 and 10,
                // and above is taken.
                const int p = a + up - c, pa = std::abs(p - a), pb = std::abs(p - up), pc = std::abs(p - c);
                v += (pa <= pb && pa <= pc) ? a : (pb <= pc ? up : c);
            }
            // The cast keeps the sum modulo 256, as the filters require: 200 + 100 becomes 44.
            cur[x] = static_cast<std::uint8_t>(v);
        }
        for (std::uint32_t x = 0; x < ph.w; ++x) {
            std::uint8_t* o = &ph.rgba[(std::size_t{y} * ph.w + x) * 4];
            o[0] = cur[x * channels];
            o[1] = cur[x * channels + 1];
            o[2] = cur[x * channels + 2];
            o[3] = channels == 4 ? cur[x * channels + 3] : 255;
        }
        std::swap(prev, cur);
    }
    return ph;
}

}  // namespace bench
