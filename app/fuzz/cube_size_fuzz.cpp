// LutLab::cubeSize on any bytes, checked against a reading written straight
// from its rules over Qt's Unicode tables: lines split at LF (a CR before the
// LF belongs to the break), trimmed of tabs and space separators; the first
// "LUT_3D_SIZE" line whose second piece is a decimal integer above 1 gives
// the size; a "LUT_1D_SIZE" line before it gives nothing.
#include "app_fuzz.h"
#include "lut_lab.h"

#include <QString>

#include <charconv>
#include <optional>
#include <string>

namespace {

bool isSpace(char32_t c) { return c == U'\t' || QChar::category(c) == QChar::Separator_Space; }

std::string trimmed(std::string_view line) {
  const QString text = QString::fromUtf8(line.data(), qsizetype(line.size()));
  // Trim whole code points at both ends, then hand back the original bytes
  // between them (an invalid byte is never a space).
  const QList<uint> cps = text.toUcs4();
  qsizetype a = 0, e = cps.size();
  while (a < e && isSpace(cps[a])) ++a;
  while (e > a && isSpace(cps[e - 1])) --e;
  // Count the bytes of the trimmed ends: both are valid UTF-8 spaces.
  size_t lead = 0, tail = 0;
  for (qsizetype i = 0; i < a; ++i) lead += QString::fromUcs4(reinterpret_cast<const char32_t*>(&cps[i]), 1).toUtf8().size();
  for (qsizetype i = e; i < cps.size(); ++i) tail += QString::fromUcs4(reinterpret_cast<const char32_t*>(&cps[i]), 1).toUtf8().size();
  if (lead + tail >= line.size()) return {};
  return std::string(line.substr(lead, line.size() - lead - tail));
}

std::optional<int64_t> integer(std::string_view t) {
  if (t.empty()) return std::nullopt;
  std::string s(t);
  if (s[0] == '+') s.erase(0, 1);
  if (s.empty() || (s[0] == '-' && s.size() == 1)) return std::nullopt;
  for (size_t i = s[0] == '-' ? 1 : 0; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  int64_t v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<int64_t> oracle(std::string_view text) {
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t lf = text.find('\n', pos);
    if (lf == std::string_view::npos) lf = text.size();
    std::string_view raw = text.substr(pos, lf - pos);
    pos = lf + 1;
    if (lf < text.size() && !raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    const std::string line = trimmed(raw);
    if (line.empty()) continue;
    if (line.rfind("LUT_3D_SIZE", 0) == 0) {
      std::vector<std::string> pieces;
      std::string cur;
      for (char c : line) {
        if (c == ' ' || c == '\t') {
          if (!cur.empty()) pieces.push_back(cur);
          cur.clear();
        } else {
          cur += c;
        }
      }
      if (!cur.empty()) pieces.push_back(cur);
      if (pieces.size() >= 2)
        if (auto v = integer(pieces[1]); v && *v > 1) return v;
    } else if (line.rfind("LUT_1D_SIZE", 0) == 0) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<int64_t> got = LutLab::cubeSize(text);
  if (got) appfuzz::require(*got > 1);
  // The oracle trims through a UTF-8 decoder; keep it to texts it reads the
  // same way byte for byte.
  const QByteArray bytes(text.data(), qsizetype(text.size()));
  if (QString::fromUtf8(bytes).toUtf8() == bytes) appfuzz::require(got == oracle(text));
  return 0;
}
