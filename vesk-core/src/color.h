// Colour helpers: hex colour text, and the colour science of the LUT tools
// (sRGB to CIE L*a*b*, CIEDE2000 and CIE76 differences, luma, the chart).
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace vesk::color {

using Triple = std::array<double, 3>;

// Exactly six hexadecimal digits with an optional leading '#', nothing else;
// components are sRGB-encoded values in 0..1.
std::optional<std::array<double, 3>> parse_hex(std::string_view text) noexcept;

// sRGB decoding of one encoded value; values outside 0..1 are not clamped
// (a negative value takes the linear branch).
double srgb_decode(double c) noexcept;

// sRGB-encoded triple (D65) to CIE L*a*b* with the seven-digit matrix and
// the 0.008856 / 7.787 constants of the classic formulation.
Triple srgb_to_lab(const Triple& rgb) noexcept;

// CIEDE2000 with kL = kC = kH = 1.
double delta_e2000_lab(const Triple& lab1, const Triple& lab2) noexcept;

// CIE76: Euclidean distance in L*a*b*.
double delta_e76_lab(const Triple& lab1, const Triple& lab2) noexcept;

// Rec. 709 weights on the values as given.
double luma(double r, double g, double b) noexcept;

// Rec. 709 weights on sRGB-decoded values.
double luminance(double r, double g, double b) noexcept;

// The 24 patches of the ColorChecker chart, 8-bit sRGB, reading order.
extern const std::array<std::array<unsigned char, 3>, 24> kChart24;

}  // namespace vesk::color
