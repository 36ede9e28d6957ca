// How the LUT lab calls the core: flattened colour lists and text results.
#pragma once

#include "lut_lab.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace LutLab::detail {

// The colours as one contiguous array of doubles, triple after triple.
std::vector<double> flatten(std::span<const Rgb> colours);

// Replaces every invalid UTF-8 sequence by U+FFFD (one per maximal invalid
// subpart, as the Unicode standard recommends); valid text comes back as is.
std::string repairUtf8(std::string_view bytes);

// A text result of a core function that follows the two-call rule. The
// producer is called with a buffer of `hint` bytes (or with no buffer when the
// hint is 0); only when the length it returns is larger does a second call
// with a buffer of that length follow, which must return the same length. A
// length of 0 or below gives nothing. The bytes come back repaired.
using TextProducer = std::function<int64_t(char* dst, size_t dstLen)>;
std::optional<std::string> textResult(const TextProducer& produce, size_t hint);

// Buffer hints: a fitted N^3 cube, and a shaped copy of a source text.
size_t fitTextHint(int size);
size_t shapedTextHint(size_t sourceLength);

}  // namespace LutLab::detail
