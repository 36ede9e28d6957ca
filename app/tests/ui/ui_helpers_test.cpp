// The view helpers: value texts against glibc's printf, the colour-text
// readers and writer, the interface scale rule, the preview fit and the
// provider's scaling.
#include "test_support.h"
#include "tolv_ui.h"
#include "vesk_ui.h"

#include <QLocale>
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <locale.h>
#include <memory>
#include <random>

using TolvUi::ParamFormat;

namespace {

// Checks pure helper functions against tables of literal results, and the number formatter also
// against snprintf. Each formatter test holds a FormatLocale, which switches the thread's locale
// around every single call, so that the formatter meets a decimal comma while the reference text
// keeps its point. Colour tests reduce results to 8-bit channels before comparing. The last test
// needs more than values: it registers a model, requests its preview through the provider and
// counts the scalings, and it must unregister the model before that is destroyed.
std::string printfOracle(double v, ParamFormat f) {
  // The longest text is the largest double with two decimals: 309 digits, a sign, the point, two
  // digits and the terminator make 314 bytes.
  char buf[512];
  switch (f) {
    case ParamFormat::signedValue:
      std::snprintf(buf, sizeof buf, "%+.2f", v);
      break;
    case ParamFormat::plain:
      std::snprintf(buf, sizeof buf, "%.2f", v);
      break;
    case ParamFormat::percent:
      // The product is formed before rounding, so 0.125 becomes 12.5 and prints as 12, while the
      // largest double overflows to infinity.
      std::snprintf(buf, sizeof buf, "%.0f%%", v * 100.0);
      break;
  }
  return buf;
}

// Runs the formatter under a decimal-comma locale where one exists (and a
// German Qt default locale always), the oracle in the C locale.
class FormatLocale {
 public:
  FormatLocale() {
    // Qt's default locale is separate from the C library's; this one catches a formatter that goes
    // through QLocale().
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // The spelling of the name differs between systems, and newlocale returns null for a locale
    // that is not installed. With none found, the formatter runs under the global C locale and
    // only Qt's default is German.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"}) {
      german_ = newlocale(LC_ALL_MASK, name, locale_t(nullptr));
      if (german_) break;
    }
    c_ = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
  }
  ~FormatLocale() {
    // A locale must not be in use when it is freed, so the thread goes back to the global one
    // first.
    uselocale(LC_GLOBAL_LOCALE);
    if (german_) freelocale(german_);
    if (c_) freelocale(c_);
    QLocale::setDefault(QLocale::c());
  }
  // uselocale affects only the calling thread. The switch is undone before returning, so the test
  // framework's own output never runs under the German locale.
  std::string mine(double v, ParamFormat f) {
    if (german_) uselocale(german_);
    const std::string s = TolvUi::formatParam(v, f).toStdString();
    uselocale(LC_GLOBAL_LOCALE);
    return s;
  }
  std::string oracle(double v, ParamFormat f) {
    if (c_) uselocale(c_);
    const std::string s = printfOracle(v, f);
    uselocale(LC_GLOBAL_LOCALE);
    return s;
  }

 private:
  // Null means that the locale could not be made; each use and each freelocale checks for it.
  locale_t german_ = locale_t(nullptr);
  locale_t c_ = locale_t(nullptr);
};

struct Rgb {
  int r, g, b;
};
// QColor stores 16-bit components and compares its colour model too; 8-bit channels keep such
// differences out of the checks.
Rgb rgb(const QColor& c) { return {c.red(), c.green(), c.blue()}; }

}  // namespace

TEST(ParamFormatTest, CasesOfTheSliderRows) {
  struct Case {
    double v;
    ParamFormat f;
    const char* text;
  };
  // The sign of a negative value survives rounding to zero, hence "-0.00" for both -0.0 and
  // -0.001.
  const Case cases[] = {
      {0.5, ParamFormat::signedValue, "+0.50"}, {0.5, ParamFormat::plain, "0.50"},
      {0.5, ParamFormat::percent, "50%"},       {0.25, ParamFormat::percent, "25%"},
      {0.126, ParamFormat::percent, "13%"},     {0.0, ParamFormat::signedValue, "+0.00"},
      {-0.5, ParamFormat::plain, "-0.50"},      {0.125, ParamFormat::percent, "12%"},  // 12.5 ties to even
      {0.135, ParamFormat::percent, "14%"},     {-0.0, ParamFormat::signedValue, "-0.00"},
      {-0.001, ParamFormat::plain, "-0.00"},    {2.675, ParamFormat::plain, "2.67"},  // binary 2.67499…
      {1.5, ParamFormat::signedValue, "+1.50"}, {-1.25, ParamFormat::signedValue, "-1.25"},
  };
  FormatLocale locale;
  for (const Case& c : cases) {
    EXPECT_EQ(locale.mine(c.v, c.f), c.text) << c.v;
    // The reference is held to the same literals, so an error shared by both sides cannot pass
    // unnoticed.
    EXPECT_EQ(locale.oracle(c.v, c.f), c.text) << c.v;
  }
}

TEST(ParamFormatTest, MatchesPrintfOnRandomAndSpecialValues) {
  FormatLocale locale;
  // A fixed seed repeats the same engine sequence on every run.
  std::mt19937_64 rng(20261226);
  std::uniform_real_distribution<double> unit(-2.0, 2.0);
  std::uniform_int_distribution<int> exponent(-12, 12);
  std::vector<double> values = {0.005,  0.015, 0.025, 1e-300, -1e-300, 1e300, -1e300, 0.995, 0.9949999,
                                1.0 / 3, 2.0 / 3, 12.5 / 100, 99.5 / 100};
  // Scaling by powers of two from -12 to 12 spreads the magnitudes from tiny fractions up to 8192.
  for (int i = 0; i < 20000; ++i) values.push_back(std::ldexp(unit(rng), exponent(rng)));
  // Thousandths ending in 5 look like ties at two decimals, but only some are ties in binary:
  // 0.125 is exact, 0.135 is not.
  for (int i = 0; i < 2000; ++i) values.push_back(std::round(unit(rng) * 1000) / 1000);  // ties in decimal text
  values.push_back(std::numeric_limits<double>::infinity());
  values.push_back(-std::numeric_limits<double>::infinity());
  values.push_back(std::numeric_limits<double>::max());
  for (double v : values)
    for (ParamFormat f : {ParamFormat::signedValue, ParamFormat::plain, ParamFormat::percent})
      ASSERT_EQ(locale.mine(v, f), locale.oracle(v, f)) << v << " format " << int(f);
}

TEST(ParamFormatTest, NotANumberPrintsAsPrintfDoes) {
  FormatLocale locale;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Compared with printf and not with a literal, because the spelling and sign of a NaN are the C
  // library's choice.
  EXPECT_EQ(locale.mine(nan, ParamFormat::plain), locale.oracle(nan, ParamFormat::plain));
  EXPECT_EQ(locale.mine(nan, ParamFormat::signedValue), locale.oracle(nan, ParamFormat::signedValue));
}

TEST(HexColourTest, ColourWellReaderNeedsExactlySixDigits) {
  struct Case {
    const char* text;
    Rgb want;
  };
  // 0.42 * 255 = 107.1 gives 107, and 0.16 * 255 = 40.8 gives 41.
  const Rgb fallback{255, 107, 41};  // (1.0, 0.42, 0.16)
  // One leading # is dropped and six characters must remain, of which a sign may be one: "+33669"
  // reads as 0x033669, and "-00000" is zero, but "-00001" is negative and falls back. "##336699"
  // still has seven characters after the first # is gone.
  const Case cases[] = {
      {"#336699", {0x33, 0x66, 0x99}}, {"336699", {0x33, 0x66, 0x99}}, {"#36a", fallback},
      {"#3366991", fallback},          {"#33669g", fallback},           {" 336699", fallback},
      {"+33669", {0x03, 0x36, 0x69}},  {"-00000", {0, 0, 0}},           {"-00001", fallback},
      {"##336699", fallback},          {"", fallback},                  {"#", fallback},
      {"123456789", fallback},         {"#FFaa00", {0xff, 0xaa, 0x00}}, {"+", fallback},
      {"３３６６９９", fallback},  // full-width digits are not hexadecimal digits
  };
  for (const Case& c : cases) {
    const Rgb got = rgb(TolvUi::colorWellFromHex(QString::fromUtf8(c.text)));
    EXPECT_EQ(got.r, c.want.r) << c.text;
    EXPECT_EQ(got.g, c.want.g) << c.text;
    EXPECT_EQ(got.b, c.want.b) << c.text;
  }
  const QColor f = TolvUi::colorWellFromHex(QStringLiteral("#36a"));
  // The tolerance is finer than an 8-bit step: 107 / 255 is 0.4196, so a fallback built from bytes
  // would fail here.
  EXPECT_NEAR(f.redF(), 1.0, 1e-4);
  EXPECT_NEAR(f.greenF(), 0.42, 1e-4);
  EXPECT_NEAR(f.blueF(), 0.16, 1e-4);
  EXPECT_EQ(f.alpha(), 255);
}

TEST(HexColourTest, SwatchReaderTakesAnyLengthAndFallsBackToBlack) {
  struct Case {
    const char* text;
    Rgb want;
  };
  // The text is read as one number and its low 24 bits are the colour. "#36a" is therefore
  // 0x00036a and not a shorthand, and "#ff6a2a80" loses its leading ff. Length is no limit but the
  // value is: sixteen digits with leading zeros pass, while "123456789" exceeds 32 bits and turns
  // black.
  const Case cases[] = {
      {"#36a", {0, 0x03, 0x6a}},          {"", {0, 0, 0}},
      {"#xyz", {0, 0, 0}},                {"#ff6a2a80", {0x6a, 0x2a, 0x80}},
      {"123456789", {0, 0, 0}},           {"0000000000ff6a2a", {0xff, 0x6a, 0x2a}},
      {"ffffffff", {0xff, 0xff, 0xff}},   {"+ff", {0, 0, 0xff}},
      {"-0", {0, 0, 0}},                  {"-1", {0, 0, 0}},
      {" 336699", {0, 0, 0}},             {"+33669", {0x03, 0x36, 0x69}},
      {"-00000", {0, 0, 0}},              {"#336699", {0x33, 0x66, 0x99}},
      {"#", {0, 0, 0}},                   {"+-1", {0, 0, 0}},
  };
  for (const Case& c : cases) {
    const Rgb got = rgb(TolvUi::colorFromHex(QString::fromUtf8(c.text)));
    EXPECT_EQ(got.r, c.want.r) << c.text;
    EXPECT_EQ(got.g, c.want.g) << c.text;
    EXPECT_EQ(got.b, c.want.b) << c.text;
  }
}

TEST(HexColourTest, HexStringRoundsAndClamps) {
  // 0.5 * 255 = 127.5 rounds up to 128, which is 80 in hexadecimal.
  EXPECT_EQ(TolvUi::hexString(QColor::fromRgbF(1, 0.5, 0)), "#ff8000");
  EXPECT_EQ(TolvUi::hexString(QColor::fromRgbF(0, 0, 0)), "#000000");
  // An invalid colour has a text of its own and does not come out as black.
  EXPECT_EQ(TolvUi::hexString(QColor()), "#ff6a2a");
  EXPECT_EQ(TolvUi::hexString(QColor::fromHsvF(0, 1, 1)), "#ff0000");
  // Wide-gamut components are limited to 0…1 so the text keeps six digits.
  EXPECT_EQ(TolvUi::hexString(QColor::fromRgbF(1.25f, -0.2f, 0.5f)), "#ff0080");
  // Every grey level survives the trip through the swatch reader.
  for (int k = 0; k < 256; ++k) {
    // The channels run differently, so swapped ones would show: k = 40 gives "#28d718". As 7 is
    // odd, k * 7 modulo 256 also takes each value from 0 to 255 once.
    const QString hex = QString::asprintf("#%02x%02x%02x", k, 255 - k, (k * 7) & 255);
    ASSERT_EQ(TolvUi::hexString(TolvUi::colorFromHex(hex)), hex);
  }
}

TEST(ScaleTest, StoredScalesThatCannotShowTextBecomeTheDefault) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Zero, negative and non-finite scales become 1.18; positive ones pass unchanged, with 3 showing
  // no cap up to there. NaN needs its own care, since every ordering comparison with it is false.
  const std::pair<double, double> cases[] = {{nan, 1.18}, {inf, 1.18}, {-inf, 1.18}, {-1, 1.18},
                                             {0, 1.18},   {3, 3},      {0.5, 0.5},   {1.8, 1.8}};
  for (auto [in, want] : cases) EXPECT_EQ(TolvUi::effectiveScale(in), want) << in;
}

TEST(FitTest, ImageKeepsItsAspectInsideTheAreaLess28PointsASide) {
  struct Case {
    double W, H, iw, ih;
    bool has;
    double w, h;
  };
  // 856 x 656 less 56 each way leaves 800 x 600. For 1000 x 500 the factor is the smaller of 0.8
  // and 1.2, giving 800 x 400. In a 40 x 40 area the remainder would be -16, so it is raised to 1
  // and the same picture shrinks to 1 x 0.5.
  const Case cases[] = {
      {856, 656, 1000, 500, true, 800, 400},  // limited by the width
      {856, 656, 500, 1000, true, 300, 600},  // limited by the height
      {856, 656, 0, 0, false, 600, 600},      // empty state: a square
      {40, 40, 1000, 500, true, 1, 0.5},      // each available extent is at least 1
      {40, 40, 500, 1000, true, 0.5, 1},
      {20, 900, 820, 820, true, 1, 1},
      {856, 656, 0, 500, true, 600, 600},     // a picture 0 pixels wide shows as absent
      {856, 656, 500, 0, true, 600, 600},
  };
  for (const Case& c : cases) {
    const QSizeF s = TolvUi::fitFrame(c.W, c.H, c.iw, c.ih, c.has);
    EXPECT_DOUBLE_EQ(s.width(), c.w) << c.W << "x" << c.H << " image " << c.iw << "x" << c.ih;
    EXPECT_DOUBLE_EQ(s.height(), c.h) << c.W << "x" << c.H << " image " << c.iw << "x" << c.ih;
  }
}

TEST(PreviewScalingTest, DownscalingAveragesAreasInsteadOfPickingPixels) {
  QImage checker(64, 64, QImage::Format_RGBA8888_Premultiplied);
  // Squares of one pixel are the hardest pattern here: taking every fourth pixel would hit a
  // single colour and give a flat black or white picture.
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) checker.setPixelColor(x, y, ((x + y) & 1) ? Qt::white : Qt::black);
  const QImage small = VeskImageProvider::scaledForView(checker, QSize(16, 16));
  ASSERT_EQ(small.size(), QSize(16, 16));
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const int g = qGray(small.pixel(x, y));
      // Each 4 x 4 block holds eight white and eight black pixels, a mean of 127.5; the bounds
      // leave about 16 levels either way for the filter.
      ASSERT_GE(g, 112) << x << "," << y;
      ASSERT_LE(g, 143) << x << "," << y;
    }
}

TEST(PreviewScalingTest, ProviderScalesOncePerImageAndSize) {
  auto model = std::make_unique<VeskModel>();
  // The provider is given no model of its own, so the one to serve has to be registered before the
  // first request.
  VeskUi::setModel(model.get());
  model->assignPreview(TestSupport::gradientImage(300, 200));
  VeskImageProvider provider;
  const QString id = VeskUi::imageKey(model->imageUrl(QStringLiteral("preview")));
  ASSERT_FALSE(id.isEmpty());
  QSize size;
  QImage a = provider.requestImage(id, &size, QSize(150, 100));
  EXPECT_EQ(size, QSize(150, 100));
  EXPECT_EQ(a.size(), QSize(150, 100));
  provider.requestImage(id, &size, QSize(150, 100));
  // The second request had the same key and size, so it must reuse the first result; the new size
  // below costs one more scaling.
  EXPECT_EQ(provider.scalings(), 1);
  provider.requestImage(id, &size, QSize(75, 50));
  EXPECT_EQ(provider.scalings(), 2);
  // Unknown keys give no picture.
  EXPECT_TRUE(provider.requestImage(QStringLiteral("nothing-here"), &size, QSize(10, 10)).isNull());
  // The model dies at the end of this scope, so the global pointer to it is cleared first.
  VeskUi::setModel(nullptr);
}
