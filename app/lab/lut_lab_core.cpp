// The LUT lab's numeric work in the core: fits, evaluations, point sampling,
// reports, the size line of a cube and the export of compared cubes.
#include "lut_lab.h"
#include "lut_lab_internal.h"

#include "platform.h"

#include <vesk_core.h>

#include <QByteArray>
#include <QFileInfo>

#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace LutLab {

namespace detail {

// Lays the colours out as consecutive r, g, b triples, the layout in which the core calls below
// take and return them.
std::vector<double> flatten(std::span<const Rgb> colours) {
  std::vector<double> flat;
  flat.reserve(colours.size() * 3);
  for (const Rgb& c : colours) flat.insert(flat.end(), c.begin(), c.end());
  return flat;
}

// Copies valid sequences unchanged and puts one U+FFFD in place of each broken one, however many
// of its bytes were valid. E2 82 41 becomes one replacement followed by the letter A.
std::string repairUtf8(std::string_view s) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size() + 16);
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    const unsigned c = p[i];
    if (c < 0x80) {
      out.push_back(char(c));
      ++i;
      continue;
    }
    size_t len = 0;
    // Only the second byte has a narrower range after some lead bytes: E0 and F0 raise the lower
    // bound to refuse overlong forms, ED lowers the upper one to refuse surrogates, and F4 stops
    // at U+10FFFF.
    unsigned lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    if (len == 0) {  // a byte that never starts a sequence
      out += kReplacement;
      ++i;
      continue;
    }
    // Count the bytes of the longest valid prefix of the sequence.
    size_t good = 1;
    // The byte that ends the loop is not consumed; the outer loop examines it again as a possible
    // start. good is at least 1, so the scan always advances.
    while (good < len && i + good < n) {
      const unsigned cc = p[i + good];
      const unsigned a = good == 1 ? lo : 0x80, b = good == 1 ? hi : 0xBF;
      if (cc < a || cc > b) break;
      ++good;
    }
    if (good == len) {
      out.append(s.data() + i, len);
    } else {
      out += kReplacement;
    }
    i += good;
  }
  return out;
}

namespace {

// True when no byte has its high bit set, eight bytes at a time.
bool isAscii(std::string_view s) {
  const char* p = s.data();
  size_t n = s.size();
  // Collects the bits of all bytes and tests them once at the end, with no early exit. memcpy
  // makes the wide reads valid at any alignment.
  uint64_t any = 0;
  for (; n >= 32; p += 32, n -= 32) {
    uint64_t w[4];
    std::memcpy(w, p, 32);
    any |= w[0] | w[1] | w[2] | w[3];
  }
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    any |= w;
  }
  // Leftover bytes land in the lowest byte of any, whose high bit the mask also covers.
  for (; n > 0; ++p, --n) any |= uint8_t(*p);
  return (any & 0x8080808080808080ull) == 0;
}

}  // namespace

// Runs a producer that fills a buffer and returns the full length of its text, with zero or less
// meaning failure. A text that fits the hint takes one call; otherwise the first call only
// measures and a second one fills a buffer of the right size. The producer must therefore be
// repeatable. Running out of memory gives nothing instead of an exception.
std::optional<std::string> textResult(const TextProducer& produce, size_t hint) {
  try {
    // The hinted buffer is left uninitialised: the producer writes only the
    // bytes of its result, so the rest of a generous hint is never touched
    // (and, for large hints, never even mapped in).
    std::unique_ptr<char[]> first;
    int64_t n;
    if (hint > 0) {
      first.reset(new char[hint]);
      n = produce(first.get(), hint);
    } else {
      n = produce(nullptr, 0);
    }
    if (n <= 0) return std::nullopt;
    std::string text;
    if (uint64_t(n) <= hint) {
      text.assign(first.get(), size_t(n));
    } else {
      // Refuses absurd lengths before the cast and the + 1 below can wrap.
      if (uint64_t(n) >= uint64_t(std::numeric_limits<size_t>::max() / 2)) return std::nullopt;
      first.reset();
      text.assign(size_t(n) + 1, '\0');
      // A second call that reports another length means the buffer may hold a cut or partly filled
      // text, so the result is dropped.
      if (produce(text.data(), size_t(n)) != n) return std::nullopt;
      text.resize(size_t(n));
    }
    // ASCII is already valid UTF-8, so ordinary cube text skips the strict check, and the
    // repairing copy is made only when that check fails.
    if (isAscii(text) || Platform::isStrictUtf8(std::string_view(text))) return text;
    return repairUtf8(text);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

// Allows 30 bytes per lattice entry plus room for a header: size 33 gives 35937 * 30 + 4096 =
// 1082206. Other sizes return 0, which makes textResult measure first. Too low a guess costs a
// second call, not a wrong result.
size_t fitTextHint(int size) {
  if (size < 2 || size > 65) return 0;
  const size_t n = size_t(size);
  return n * n * n * 30 + 4096;
}

// The cap keeps the product within even a 32-bit size_t and avoids a huge speculative buffer;
// longer sources are measured first.
size_t shapedTextHint(size_t sourceLength) {
  if (sourceLength > (size_t(1) << 28)) return 0;
  return sourceLength * 5 + 4096;
}

}  // namespace detail

// The core gets one count for both arrays, so lists of unequal length must be refused here. The
// flattened arrays have to outlive textResult, as the callback may run twice.
std::optional<std::string> fitCube(const RgbList& inputs, const RgbList& targets, int size,
                                   double smoothness, double prior) {
  if (inputs.empty() || inputs.size() != targets.size()) return std::nullopt;
  const std::vector<double> in = detail::flatten(inputs);
  const std::vector<double> out = detail::flatten(targets);
  const size_t count = inputs.size();
  const auto coreSize = static_cast<uint32_t>(size);
  return detail::textResult(
      [&](char* dst, size_t len) {
        return int64_t(vesk_lut_fit_cube(in.data(), out.data(), count, coreSize, dst, len,
                                         smoothness, prior));
      },
      detail::fitTextHint(size));
}

std::optional<std::array<double, 4>> evalFit(std::string_view cube, const RgbList& inputs,
                                              const RgbList& targets) {
  if (inputs.empty() || inputs.size() != targets.size()) return std::nullopt;
  const std::vector<double> in = detail::flatten(inputs);
  const std::vector<double> out = detail::flatten(targets);
  // The core fills these in the order that report unpacks: mean and max CIEDE2000, then mean and
  // max CIE76. Any return other than 0 is a failure.
  std::array<double, 4> stats{};
  if (vesk_lut_eval_fit(cube.data(), cube.size(), in.data(), out.data(), inputs.size(),
                        stats.data()) != 0)
    return std::nullopt;
  return stats;
}

std::optional<RgbList> samplePoints(std::string_view cube, std::span<const Rgb> points) {
  if (points.empty()) return std::nullopt;
  const std::vector<double> in = detail::flatten(points);
  // Sized up front to three values per point, because the core writes through a bare pointer.
  std::vector<double> out(in.size(), 0.0);
  if (vesk_lut_sample_points(cube.data(), cube.size(), in.data(), points.size(), out.data()) != 0)
    return std::nullopt;
  RgbList result(points.size());
  for (size_t i = 0; i < result.size(); ++i)
    result[i] = {out[3 * i], out[3 * i + 1], out[3 * i + 2]};
  return result;
}

std::optional<LabReport> report(std::string_view cube, const RgbList& inputs,
                                const RgbList& targets, int size, double smoothness,
                                bool chart) {
  const auto stats = evalFit(cube, inputs, targets);
  if (!stats) return std::nullopt;
  const auto fitted = samplePoints(cube, inputs);
  if (!fitted) return std::nullopt;

  LabReport r;
  r.meanDE2000 = (*stats)[0];
  r.maxDE2000 = (*stats)[1];
  r.meanDE76 = (*stats)[2];
  r.maxDE76 = (*stats)[3];
  r.fittedSize = size;
  r.pairs = int(inputs.size());
  r.smoothness = smoothness;
  // 1024 is the 24 chart patches plus the 1000 lattice points. The count cannot tell a probe list
  // from another list of that length, so callers with other inputs must pass chart as false.
  if (chart && inputs.size() == 1024) {
    const std::vector<LabProbePatch> probe = probePatches();
    // Patches are paired with inputs by index alone, so a probe list of another length gives a
    // report without patches.
    if (probe.size() == 1024) {
      for (size_t i = 0; i < probe.size(); ++i) {
        if (!probe[i].isChart) continue;
        LabPatch p;
        p.id = int(i);
        p.name = probe[i].name;
        p.input = inputs[i];
        p.target = targets[i];
        p.fitted = (*fitted)[i];
        p.de2000 = deltaE2000(p.fitted, p.target);
        r.patches.push_back(std::move(p));
      }
    }
  }
  return r;
}

double deltaE2000(std::span<const double> a, std::span<const double> b) {
  // The core receives no lengths, so they are checked here. The 0 returned for a bad length looks
  // the same as a perfect match.
  if (a.size() != 3 || b.size() != 3) return 0;
  return vesk_delta_e2000(a.data(), b.data());
}

namespace {

// Length of a space separator (tab or a Unicode Zs character) starting at s[i].
size_t spaceAt(std::string_view s, size_t i) {
  // Reads past the end give 0, which matches no separator byte, so a sequence cut off at the end
  // is not taken for a space.
  const auto b = [&](size_t k) { return i + k < s.size() ? (unsigned char)s[i + k] : 0u; };
  const unsigned c = b(0);
  if (c == 0x20 || c == 0x09) return 1;
  if (c == 0xC2 && b(1) == 0xA0) return 2;                      // U+00A0
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;      // U+1680
  if (c == 0xE2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xAF))
    return 3;                                                   // U+2000..200A, U+202F
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;      // U+205F
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;      // U+3000
  return 0;
}

// Length of a space separator ending just before s[end].
size_t spaceBefore(std::string_view s, size_t end) {
  // A candidate counts only if it fills the bytes up to end exactly. For E3 80 80 lengths 1 and 2
  // fail and 3 matches.
  for (size_t len = 1; len <= 3 && len <= end; ++len)
    if (spaceAt(s, end - len) == len) return len;
  return 0;
}

std::string_view trimSpaces(std::string_view s) {
  size_t a = 0, e = s.size();
  while (a < e) {
    const size_t k = spaceAt(s.substr(0, e), a);
    if (k == 0) break;
    a += k;
  }
  while (e > a) {
    const size_t k = spaceBefore(s.substr(0, e), e);
    if (k == 0 || e - k < a) break;
    e -= k;
  }
  return s.substr(a, e - a);
}

// A decimal integer with an optional sign and digits only, fitting 64 bits.
std::optional<int64_t> decimalInteger(std::string_view t) {
  if (t.empty()) return std::nullopt;
  bool negative = false;
  if (t[0] == '+' || t[0] == '-') {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return std::nullopt;
  // With the sign already removed, this refuses a second sign, a decimal point and trailing text,
  // so "33.0" is not a size.
  for (char c : t)
    if (c < '0' || c > '9') return std::nullopt;
  // Parsed unsigned because the lowest 64-bit value has a magnitude of 2^63, one more than a
  // positive int64_t can hold; the last line returns it directly, since negating it would
  // overflow.
  uint64_t magnitude = 0;
  const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), magnitude);
  if (ec != std::errc() || ptr != t.data() + t.size()) return std::nullopt;
  const uint64_t limit = uint64_t(std::numeric_limits<int64_t>::max());
  if (!negative) {
    if (magnitude > limit) return std::nullopt;
    return int64_t(magnitude);
  }
  if (magnitude > limit + 1) return std::nullopt;
  return magnitude == limit + 1 ? std::numeric_limits<int64_t>::min() : -int64_t(magnitude);
}

}  // namespace

// A size line with an unusable value is passed over and the search goes on: "LUT_3D_SIZE 1"
// followed by "LUT_3D_SIZE 33" gives 33.
std::optional<int64_t> cubeSize(std::string_view text) {
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t lf = text.find('\n', pos);
    if (lf == std::string_view::npos) lf = text.size();
    std::string_view line = text.substr(pos, lf - pos);
    pos = lf + 1;
    // A carriage return belongs to the line ending only when a line feed follows it.
    if (!line.empty() && line.back() == '\r' && lf < text.size()) line.remove_suffix(1);
    line = trimSpaces(line);
    if (line.empty()) continue;
    if (line.starts_with("LUT_3D_SIZE")) {
      // Pieces split at spaces and tabs only.
      std::vector<std::string_view> pieces;
      size_t i = 0;
      // Stops at two pieces, the keyword and its value, so anything after the value is ignored.
      while (i < line.size() && pieces.size() < 2) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
        if (j > i) pieces.push_back(line.substr(i, j - i));
        i = j;
      }
      if (pieces.size() >= 2) {
        const auto v = decimalInteger(pieces[1]);
        if (v && *v > 1) return v;
      }
    } else if (line.starts_with("LUT_1D_SIZE")) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

int exportCubes(const std::vector<std::pair<QString, std::string>>& items,
                const QString& folder) {
  for (const auto& [id, text] : items) {
    QString name = id;
    // Keeps an id such as "a/b" a single file name, a_b.cube, and not a path into a subfolder.
    name.replace(u'/', u'_');
    name += QStringLiteral(".cube");
    const std::optional<QString> path = Platform::safeJoin(folder, name);
    if (!path) throw CubeExportError(QStringLiteral("Invalid file name: ") + name);
    // The names come from recipe ids: a link at one must not carry the cube
    // out of the chosen folder (nor create a file where a dangling one points).
    if (QFileInfo(*path).isSymLink() && !Platform::liesInside(folder, *path))
      throw CubeExportError(name + QStringLiteral(" links out of the folder"));
    // Wraps the text without copying its megabytes. The array is valid only while the item lives,
    // which holds because the write ends within this iteration.
    const QByteArray bytes = QByteArray::fromRawData(text.data(), qsizetype(text.size()));
    const QString error = Platform::writeFileAtomic(*path, bytes);
    // An empty string from the writer means success.
    if (!error.isEmpty()) throw CubeExportError(error);
  }
  return int(items.size());
}

}  // namespace LutLab
