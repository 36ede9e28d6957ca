// The two readers of colour texts: ElementFx::rgb (tints and shadows, black
// for any text that does not read) and the text layers' colour reader (absent
// for any text that does not read, so the text draws white). Both drop one
// leading "#" and want exactly six hexadecimal digits; the element reader also
// takes a leading "+" as one of the six. The input is read as UTF-8 and as
// UTF-16 code units, and each result is checked against the rule.
#include "app_fuzz.h"
#include "element_fx.h"
#include "text_bitmaps.h"

#include <QString>

#include <optional>

namespace {

int digit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

std::optional<uint32_t> rule(const QString& text, bool plusCounts) {
  QString s = text;
  if (s.startsWith(u'#')) s.remove(0, 1);
  if (s.size() != 6) return std::nullopt;
  uint32_t v = 0;
  for (qsizetype i = 0; i < 6; ++i) {
    if (i == 0 && plusCounts && s[0] == u'+') continue;
    const int d = digit(s[i].unicode());
    if (d < 0) return std::nullopt;
    v = v * 16 + uint32_t(d);
  }
  return v;
}

void check(const QString& text) {
  const auto fx = ElementFx::rgb(text);
  const uint32_t want = rule(text, true).value_or(0);
  appfuzz::require(fx[0] == double((want >> 16) & 255) && fx[1] == double((want >> 8) & 255) &&
                   fx[2] == double(want & 255));
  appfuzz::require(ProjectRenderer::detail::parseHexColor(text) == rule(text, false));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64) return 0;
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  check(QString::fromUtf8(bytes));
  check(QString::fromLatin1(bytes));
  if (size % 2 == 0)
    check(QString(reinterpret_cast<const QChar*>(bytes.constData()), qsizetype(size / 2)));
  return 0;
}
