// Colour helpers: hex colour text, and the colour science of the LUT tools.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace vesk::color {

// Exactly six hexadecimal digits with an optional leading '#', nothing else;
// components are sRGB-encoded values in 0..1.
std::optional<std::array<double, 3>> parse_hex(std::string_view text) noexcept;

}  // namespace vesk::color
