/*
 * Converts hex text to sRGB triples, sRGB to L*a*b*, and pairs of L*a*b* triples to a single
 * difference. What parse_hex returns is what srgb_to_lab takes, and its result is what both
 * difference functions take. The decoding curve sits in srgb_decode alone, so srgb_to_lab and
 * luminance cannot drift apart. The functions only calculate on their arguments and keep no state
 * between calls.
 */
#include "color.h"

#include <cmath>

namespace vesk::color {

namespace {
int hex_digit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = 180.0 / kPi;  // radians to degrees
constexpr double kRad = kPi / 180.0;  // degrees to radians
constexpr double k25pow7 = 6103515625.0;

// The straight line replaces the cube root near zero, where the root's slope grows without bound,
// and it also takes negative input. At t = 0 it gives 16/116, which makes L exactly cancel to
// about 0 for black.
double lab_f(double t) noexcept { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; }

double pow7(double v) noexcept {
    double v2 = v * v;
    return v2 * v2 * v2 * v;
}

// atan2 gives -180..180, so negative angles move up a turn: b = -1, a = 0 gives -90 and returns
// 270. The explicit zero case matters because atan2(0, -0.0) would be 180 degrees, not 0.
double hue_deg(double b, double a) noexcept {
    if (a == 0.0 && b == 0.0) return 0.0;
    double h = std::atan2(b, a) * kDeg;
    return h < 0.0 ? h + 360.0 : h;
}
}  // namespace

std::optional<std::array<double, 3>> parse_hex(std::string_view text) noexcept {
    // Only one '#' is dropped; a second one stays in the text and fails the length or digit test
    // below.
    if (!text.empty() && text.front() == '#') text.remove_prefix(1);
    if (text.size() != 6) return std::nullopt;
    std::array<double, 3> rgb{};
    for (int i = 0; i < 3; ++i) {
        int hi = hex_digit(text[2 * i]);
        int lo = hex_digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        rgb[i] = static_cast<double>(hi * 16 + lo) / 255.0;
    }
    return rgb;
}

double srgb_decode(double c) noexcept {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

Triple srgb_to_lab(const Triple& rgb) noexcept {
    const double r = srgb_decode(rgb[0]);
    const double g = srgb_decode(rgb[1]);
    const double b = srgb_decode(rgb[2]);
    const double x = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
    const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    const double z = 0.0193339 * r + 0.1191920 * g + 0.9503041 * b;
    // Each of X, Y and Z is taken relative to white. The matrix rows sum to 0.95047, about 1 and
    // 1.08883, so white gives 1 in all three, hence L = 100 and a = b = 0 but for rounding; y
    // needs no divisor.
    const double fx = lab_f(x / 0.95047);
    const double fy = lab_f(y);
    const double fz = lab_f(z / 1.08883);
    return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

double delta_e2000_lab(const Triple& lab1, const Triple& lab2) noexcept {
    const double l1 = lab1[0], a1 = lab1[1], b1 = lab1[2];
    const double l2 = lab2[0], a2 = lab2[1], b2 = lab2[2];

    const double c1 = std::sqrt(a1 * a1 + b1 * b1);
    const double c2 = std::sqrt(a2 * a2 + b2 * b2);
    const double c_mean = (c1 + c2) / 2.0;
    const double c_mean7 = pow7(c_mean);
    // g stretches the a axis for weak colours: it is 0.5 at zero chroma, about 0.146 at a mean
    // chroma of 25, and tends to 0 for strong colours.
    const double g = 0.5 * (1.0 - std::sqrt(c_mean7 / (c_mean7 + k25pow7)));
    const double a1p = (1.0 + g) * a1;
    const double a2p = (1.0 + g) * a2;
    const double c1p = std::sqrt(a1p * a1p + b1 * b1);
    const double c2p = std::sqrt(a2p * a2p + b2 * b2);
    const double h1p = hue_deg(b1, a1p);
    const double h2p = hue_deg(b2, a2p);

    const double dl = l2 - l1;
    const double dc = c2p - c1p;
    const double cc = c1p * c2p;
    // The hue difference takes the short way round the circle: hues 350 and 10 give -340, which
    // becomes 20.
    double dh = h2p - h1p;
    if (dh > 180.0)
        dh -= 360.0;
    else if (dh < -180.0)
        dh += 360.0;
    const double dH = cc == 0.0 ? 0.0 : 2.0 * std::sqrt(cc) * std::sin(dh / 2.0 * kRad);

    double h_mean;
    // A neutral colour has hue 0 from hue_deg, so the plain sum is the other colour's hue and must
    // not be halved. Otherwise the mean lies on the shorter arc: 350 and 20 average to 5, and 300
    // and 20 to 340.
    if (cc == 0.0)
        h_mean = h1p + h2p;
    else if (std::fabs(h1p - h2p) <= 180.0)
        h_mean = (h1p + h2p) / 2.0;
    else if (h1p + h2p < 360.0)
        h_mean = (h1p + h2p + 360.0) / 2.0;
    else
        h_mean = (h1p + h2p - 360.0) / 2.0;

    const double l_mean = (l1 + l2) / 2.0;
    const double cp_mean = (c1p + c2p) / 2.0;
    const double t = 1.0 - 0.17 * std::cos((h_mean - 30.0) * kRad) +
                     0.24 * std::cos(2.0 * h_mean * kRad) +
                     0.32 * std::cos((3.0 * h_mean + 6.0) * kRad) -
                     0.20 * std::cos((4.0 * h_mean - 63.0) * kRad);
    const double l50 = (l_mean - 50.0) * (l_mean - 50.0);
    const double sl = 1.0 + 0.015 * l50 / std::sqrt(20.0 + l50);
    const double sc = 1.0 + 0.045 * cp_mean;
    const double sh = 1.0 + 0.015 * cp_mean * t;
    const double dtheta_arg = (h_mean - 275.0) / 25.0;
    const double dtheta = 30.0 * std::exp(-(dtheta_arg * dtheta_arg));
    const double cp_mean7 = pow7(cp_mean);
    const double rc = 2.0 * std::sqrt(cp_mean7 / (cp_mean7 + k25pow7));
    const double rt = -std::sin(2.0 * dtheta * kRad) * rc;

    const double tl = dl / sl, tc = dc / sc, th = dH / sh;
    const double radicand = tl * tl + tc * tc + th * th + rt * tc * th;
    // Floored at 0 before the root; a NaN radicand stays NaN.
    return std::sqrt(radicand < 0.0 ? 0.0 : radicand);
}

double delta_e76_lab(const Triple& lab1, const Triple& lab2) noexcept {
    const double dl = lab1[0] - lab2[0];
    const double da = lab1[1] - lab2[1];
    const double db = lab1[2] - lab2[2];
    return std::sqrt(dl * dl + da * da + db * db);
}

double luma(double r, double g, double b) noexcept { return 0.2126 * r + 0.7152 * g + 0.0722 * b; }

double luminance(double r, double g, double b) noexcept {
    return luma(srgb_decode(r), srgb_decode(g), srgb_decode(b));
}

const std::array<std::array<unsigned char, 3>, 24> kChart24 = {{
    {115, 82, 68},   {194, 150, 130}, {98, 122, 157}, {87, 108, 67},   {133, 128, 177},
    {103, 189, 170}, {214, 126, 44},  {80, 91, 166},  {193, 90, 99},   {94, 60, 108},
    {157, 188, 64},  {224, 163, 46},  {56, 61, 150},  {70, 148, 73},   {175, 54, 60},
    {231, 199, 31},  {187, 86, 149},  {8, 133, 161},  {243, 243, 242}, {200, 200, 200},
    {160, 160, 160}, {122, 122, 121}, {85, 85, 85},   {52, 52, 52},
}};

}  // namespace vesk::color
