// The stack, frame, grain, seal, signature and PNG functions with fuzzed
// sizes, offsets and numbers (NaN and infinities included) over small,
// exactly sized buffers. Input: 12 header bytes, then "@@\n"-separated parts:
// eight raw doubles and the pixel bytes (repeated to fill the buffers).
//   head[0] the function; head[1..8] four signed 16-bit integers (sizes,
//   offsets, radius, mode); head[9..11] small sizes for the buffers
// Every call returns a documented code and nothing is read or written
// outside the buffers; a rejected call writes nothing; the PNG follows the
// two-call rule.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "vesk_core.h"

namespace {

std::int32_t i16(const std::vector<std::uint8_t>& head, int at) {
    return static_cast<std::int16_t>(head[at] | head[at + 1] << 8);
}

std::vector<std::uint8_t> fill(const std::string& bytes, std::size_t n, std::size_t salt) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = bytes.empty() ? static_cast<std::uint8_t>(i * 31 + salt)
                             : static_cast<std::uint8_t>(bytes[(i + salt) % bytes.size()]);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size, 12, 2);
    std::vector<double> d = fuzz::doubles(in.parts[0]);
    d.resize(8, 1.0);
    const std::string& bytes = in.parts[1];
    const std::int32_t a = i16(in.head, 1), b = i16(in.head, 3), c = i16(in.head, 5),
                       e = i16(in.head, 7);
    // Buffer sizes come from their own bytes: 1..16 a side.
    const std::int32_t w = 1 + in.head[9] % 16, h = 1 + in.head[10] % 16;
    const std::int32_t lw = 1 + in.head[11] % 16, lh = 1 + (in.head[11] >> 4);

    switch (in.head[0] % 6) {
        case 0: {
            double out[3] = {7, 7, 7};
            const auto mode = static_cast<std::uint32_t>(a) % 9;
            const std::int32_t r = vesk_blend(mode, d.data(), d.data() + 3, out, d[6]);
            fuzz::require(r == (mode > 6 ? -2 : 0));
            if (r != 0) fuzz::require(out[0] == 7 && out[1] == 7 && out[2] == 7);
            fuzz::require(vesk_blend(0, nullptr, d.data(), out, 1) == -1);
            break;
        }
        case 1: {
            auto base = fill(bytes, std::size_t(w) * h * 3, 0);
            const auto layer = fill(bytes, std::size_t(lw) * lh * 3, 7);
            const auto before = base;
            const auto mode = static_cast<std::uint32_t>(e) % 9;
            // The offsets reach far beyond both sides.
            const std::int32_t r =
                vesk_stack_blend_layer(base.data(), w, h, layer.data(), lw, lh, a % 40, b % 40,
                                       d[0], mode);
            fuzz::require(r == (mode > 6 ? -2 : 0));
            if (r != 0) fuzz::require(base == before);
            fuzz::require(vesk_stack_blend_layer(base.data(), w, h, layer.data(), 0, lh, 0, 0, 1,
                                                 0) == -1);
            break;
        }
        case 2: {
            const auto fa = fill(bytes, std::size_t(w) * h * 3, 0);
            const auto fb = fill(bytes, std::size_t(w) * h * 3, std::size_t(c & 15));
            std::int32_t out[2] = {99, 99};
            const std::int32_t r = vesk_stack_align(fa.data(), fb.data(), w, h, a, out);
            fuzz::require(r == 0);
            fuzz::require(out[0] >= -64 && out[0] <= 64 && out[1] >= -64 && out[1] <= 64);
            break;
        }
        case 3: {
            std::int32_t o3[3];
            fuzz::require(vesk_frame_border(a * 1000, b * 1000, c, e * 1000, in.head[11] & 1, o3) ==
                          0);
            std::int32_t o2[2];
            fuzz::require(vesk_frame_ratio(a * 1000, b * 1000, c, e, o2) == 0);
            double f2[2];
            fuzz::require(vesk_frame_clamp(a, b, c, e, f2, d[0], d[1], d[2]) == 0);
            double g3[3];
            std::uint64_t seed = 0;
            std::memcpy(&seed, &d[7], sizeof seed);
            // Pixel positions over the whole int32 range.
            const auto pos = [](std::int32_t hi, std::int32_t lo) {
                return static_cast<std::int32_t>(static_cast<std::uint32_t>(hi) << 16 |
                                                 static_cast<std::uint16_t>(lo));
            };
            fuzz::require(vesk_grain_sample(seed, pos(a, b), pos(c, e), g3, d[3], d[4], d[5]) ==
                          0);
            break;
        }
        case 4: {
            double out[4] = {7, 7, 7, 7};
            const std::int32_t r = vesk_seal_rect(a, b, out);
            fuzz::require(r == ((a >= 0 && a <= 8 && b >= 0 && b <= 2) ? 0 : -2));
            const auto placement = static_cast<std::uint32_t>(c);
            const std::int32_t s = vesk_signature_place(placement, out, d[0], d[1], d[2], d[3],
                                                        d[4], d[5], d[6], d[7]);
            fuzz::require(s == 0 || s == -2);
            if (placement > 8) fuzz::require(s == -2);
            break;
        }
        default: {
            std::vector<std::uint16_t> px(std::size_t(w) * h * 4);
            const auto raw = fill(bytes, px.size() * 2, 3);
            std::memcpy(px.data(), raw.data(), raw.size());
            std::string png;
            const std::int64_t n = fuzz::two_call(
                [&](char* dst, std::size_t dst_len) {
                    return vesk_png16_encode(px.data(), std::uint32_t(w), std::uint32_t(h),
                                             reinterpret_cast<std::uint8_t*>(dst), dst_len);
                },
                png);
            fuzz::require(n > 8 && png.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0);
            break;
        }
    }
    return 0;
}
