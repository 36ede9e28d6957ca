// Deriving editable parameters from catalog recipes: defaults for every
// missing value, the order and blends of the passes, labels, and equality.
#include "recipe_catalog.h"
#include "recipe_params.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// A pass without its id, to compare derived passes with expectations.
struct Pass {
  // The expectation tables fill these members by position, so reordering them would change the
  // meaning of each row.
  QString filter;
  double amount;
  QString blend;
  double opacity;
  QString label;
  QString mask;
  double tol;
  // Doubles are compared exactly, which suits values that are copied or defaulted rather than
  // computed.
  bool operator==(const Pass&) const = default;
};

// Ids are random per pass, so they are dropped here; otherwise no derived pass could equal a
// written expectation.
Pass strip(const OverlayParam& o) {
  return {o.filter, o.amount, o.blend, o.opacity, o.label, o.mask, o.tol};
}

// Order and length are kept, so comparing two stripped lists also checks the sequence of passes
// and that none is missing.
std::vector<Pass> strip(const std::vector<OverlayParam>& list) {
  std::vector<Pass> out;
  for (const auto& o : list) out.push_back(strip(o));
  return out;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Pass.
// Without it a failed comparison would print raw bytes.
void PrintTo(const Pass& p, std::ostream* os) {
  *os << "(" << p.filter.toStdString() << ", " << p.amount << ", " << p.blend.toStdString()
      << ", " << p.opacity << ", " << p.label.toStdString() << ", " << p.mask.toStdString()
      << ", " << p.tol << ")";
}

// Sets only the three texts and leaves the rest absent, so each test states just the members it is
// about.
Recipe bare() { return Recipe(QStringLiteral("r"), QStringLiteral("R"), QStringLiteral("sub")); }

// Type and filter have no defaults, so each call has to say which of the two names the pass.
RecipeFilter pass(std::optional<QString> type, std::optional<QString> filter,
                  std::optional<double> amount = std::nullopt,
                  std::optional<QString> blend = std::nullopt,
                  std::optional<double> opacity = std::nullopt,
                  std::optional<QString> mask = std::nullopt,
                  std::optional<double> tol = std::nullopt) {
  return RecipeFilter(std::move(type), std::move(filter), amount, std::move(blend), opacity,
                      std::move(mask), tol);
}

// Means "member absent" in the calls below. It is not the filter name "none", which is a string
// and is treated as a value.
const std::nullopt_t none = std::nullopt;

}  // namespace

TEST(RecipeParams, DefaultsAreTheParametersOfARecipeThatStatesNothing) {
  const RecipeParams d;
  EXPECT_EQ(d.exposure, 0);
  EXPECT_EQ(d.contrast, 0);
  // Saturation rests at 1 while the other six grade values rest at 0, so a missing grade cannot
  // simply be filled with zeros.
  EXPECT_EQ(d.saturation, 1);
  EXPECT_EQ(d.temp, 0);
  EXPECT_EQ(d.tint, 0);
  EXPECT_EQ(d.highlights, 0);
  EXPECT_EQ(d.shadows, 0);
  EXPECT_EQ(d.filter, "none");
  // Amount, grain and vignette are not zero by default: a recipe that omits them still gets these
  // values.
  EXPECT_EQ(d.amount, 0.5);
  EXPECT_EQ(d.grain, 0.2);
  EXPECT_EQ(d.vignette, 0.3);
  EXPECT_EQ(d.letterbox, 0);
  EXPECT_EQ(d.bg, "#000000");
  EXPECT_TRUE(d.overlays.empty());
  EXPECT_TRUE(d.brushOverlays.empty());
  EXPECT_EQ(d.brushAmount, 0.85);
  EXPECT_EQ(d.burnTint, "#ff6a2a");
  EXPECT_EQ(d.burnOpacity, 0.5);
  EXPECT_EQ(d.burnBlend, "screen");
  EXPECT_FALSE(d.hasBrush());

  // The empty recipe gives exactly these, member by member.
  EXPECT_EQ(RecipeParams::from(bare()), d);
  // So does a recipe whose nested records are present but empty, and one
  // whose name, LUT and components are set (they play no part here).
  Recipe r = bare();
  // Missing values occur at two levels, a whole record or a member inside it, and both must lead
  // to the same defaults.
  r.grade = RecipeGrade();
  r.global = RecipeGlobal();
  r.brush = RecipeBrush();
  r.fx = std::vector<RecipeFilter>{};
  r.overlays = std::vector<RecipeFilter>{};
  r.lut = QStringLiteral("kodak");
  r.ref = QStringLiteral("ref");
  r.components = std::vector<RecipeComponent>{RecipeComponent(QStringLiteral("bokeh"))};
  // Equality includes pass ids, so this direct comparison works only because both sides have no
  // passes.
  EXPECT_EQ(RecipeParams::from(r), d);
}

// The values are deliberately far out, such as an amount of 7 or a vignette of -0.25, so that any
// clamping during derivation would show.
TEST(RecipeParams, PresentValuesAreTakenUnclamped) {
  Recipe r = bare();
  // The arguments are exposure, contrast, saturation, temp, tint, highlights and shadows, in that
  // order.
  r.grade = RecipeGrade(9.0, -3.0, 0.0, 0.25, -0.5, 2.0, -2.0);
  r.filter = QStringLiteral("mono");
  r.amount = 7.0;
  r.global = RecipeGlobal(1.5, -0.25, 0.12, QStringLiteral("#123456"));
  r.brush = RecipeBrush(none, QStringLiteral("#00ff00"), 3.0, QStringLiteral("multiply"));
  const RecipeParams p = RecipeParams::from(r);
  EXPECT_EQ(p.exposure, 9.0);
  EXPECT_EQ(p.contrast, -3.0);
  EXPECT_EQ(p.saturation, 0.0);  // 0 is kept, not replaced by the default 1
  EXPECT_EQ(p.temp, 0.25);
  EXPECT_EQ(p.tint, -0.5);
  EXPECT_EQ(p.highlights, 2.0);
  EXPECT_EQ(p.shadows, -2.0);
  EXPECT_EQ(p.filter, "mono");
  EXPECT_EQ(p.amount, 7.0);
  EXPECT_EQ(p.grain, 1.5);
  EXPECT_EQ(p.vignette, -0.25);
  EXPECT_EQ(p.letterbox, 0.12);
  EXPECT_EQ(p.bg, "#123456");
  EXPECT_EQ(p.burnTint, "#00ff00");
  EXPECT_EQ(p.burnOpacity, 3.0);
  EXPECT_EQ(p.burnBlend, "multiply");
  EXPECT_TRUE(p.brushOverlays.empty());  // a brush with only a tint has no passes
  EXPECT_FALSE(p.hasBrush());
  EXPECT_EQ(p.brushAmount, 0.85);  // a recipe cannot set it

  // A grade with only saturation leaves the other six at 0.
  Recipe s = bare();
  // The third argument is saturation. Its 0 must survive although it is the one grade value whose
  // default is not 0, so a test for zero instead of presence would fail here.
  s.grade = RecipeGrade(none, none, 0.0);
  const RecipeParams q = RecipeParams::from(s);
  EXPECT_EQ(q.saturation, 0.0);
  EXPECT_EQ(q.exposure, 0.0);
  EXPECT_EQ(q.shadows, 0.0);
}

// The three sources have different defaults. Overlays get amount 0.5, source-over and opacity 1;
// fx get 0.5, a blend looked up by filter name and 0.55; brush passes get 0.6, screen and 0.9.
// Only overlays pass on their own mask and tol; the others use "none" and 30.
TEST(RecipeParams, PassesFromOverlaysFxAndBrush) {
  struct Case {
    const char* what;
    // The brush list becomes the overlays of the recipe's brush, not a brush record of its own.
    std::vector<RecipeFilter> overlays, fx, brush;
    std::vector<Pass> expectOverlays, expectBrush;
  };
  // For example, an fx entry "halftone" that asks for screen still ends up as multiply, because
  // the table decides, while its opacity of 0.3 is kept. The name "none" drops an fx entry but is
  // kept for overlays and brush passes. Upper-casing can lengthen a label: "straße" becomes
  // "STRASSE".
  const std::vector<Case> cases = {
      {"overlay named by type",
       {pass(QStringLiteral("blur"), none)}, {}, {},
       {{"blur", 0.5, "source-over", 1, "BLUR", "none", 30}}, {}},
      {"overlay filter beats type",
       {pass(QStringLiteral("blur"), QStringLiteral("halftone"))}, {}, {},
       {{"halftone", 0.5, "source-over", 1, "HALFTONE", "none", 30}}, {}},
      {"overlay keeps its own blend, opacity, mask and tol",
       {pass(none, QStringLiteral("glitch"), 0.3, QStringLiteral("screen"), 0.7,
             QStringLiteral("circle"), 12.0)}, {}, {},
       {{"glitch", 0.3, "screen", 0.7, "GLITCH", "circle", 12}}, {}},
      {"an empty overlay entry is a pass named none",
       {pass(none, none)}, {}, {},
       {{"none", 0.5, "source-over", 1, "NONE", "none", 30}}, {}},
      {"fx table beats the entry's blend; mask and tol of fx are not used",
       {}, {pass(none, QStringLiteral("halftone"), none, QStringLiteral("screen"), 0.3,
                 QStringLiteral("circle"), 5.0)}, {},
       {{"halftone", 0.5, "multiply", 0.3, "HALFTONE", "none", 30}}, {}},
      {"fx none and empty fx entries give no pass",
       {}, {pass(none, QStringLiteral("none")), pass(none, none),
            pass(QStringLiteral("none"), none)}, {},
       {}, {}},
      {"fx scanline is not the table's scanlines",
       {}, {pass(none, QStringLiteral("scanline")), pass(none, QStringLiteral("scanlines"))}, {},
       {{"scanline", 0.5, "source-over", 0.55, "SCANLINE", "none", 30},
        {"scanlines", 0.5, "multiply", 0.55, "SCANLINES", "none", 30}}, {}},
      {"every fx table row, and a name outside it",
       {}, {pass(none, QStringLiteral("metal")), pass(none, QStringLiteral("emboss")),
            pass(none, QStringLiteral("brushed")), pass(QStringLiteral("blur"), none),
            pass(none, QStringLiteral("glitch")), pass(none, QStringLiteral("mono"), 0.9)}, {},
       {{"metal", 0.5, "overlay", 0.55, "METAL", "none", 30},
        {"emboss", 0.5, "overlay", 0.55, "EMBOSS", "none", 30},
        {"brushed", 0.5, "screen", 0.55, "BRUSHED", "none", 30},
        {"blur", 0.5, "screen", 0.55, "BLUR", "none", 30},
        {"glitch", 0.5, "screen", 0.55, "GLITCH", "none", 30},
        {"mono", 0.9, "source-over", 0.55, "MONO", "none", 30}}, {}},
      {"overlays come before fx whatever the file order",
       {pass(none, QStringLiteral("mono")), pass(none, QStringLiteral("fade"))},
       {pass(none, QStringLiteral("blur"))}, {},
       {{"mono", 0.5, "source-over", 1, "MONO", "none", 30},
        {"fade", 0.5, "source-over", 1, "FADE", "none", 30},
        {"blur", 0.5, "screen", 0.55, "BLUR", "none", 30}}, {}},
      {"brush pass defaults",
       {}, {}, {pass(none, QStringLiteral("glitch"))},
       {}, {{"glitch", 0.6, "screen", 0.9, "BRUSH GLITCH", "none", 30}}},
      {"brush pass keeps blend, amount and opacity but not mask and tol; none is kept",
       {}, {}, {pass(QStringLiteral("blur"), none, 0.2, QStringLiteral("overlay"), 0.4,
                     QStringLiteral("torn"), 3.0),
                pass(none, none)},
       {}, {{"blur", 0.2, "overlay", 0.4, "BRUSH BLUR", "none", 30},
            {"none", 0.6, "screen", 0.9, "BRUSH NONE", "none", 30}}},
      {"upper case is full Unicode",
       {pass(none, QStringLiteral("straße"))}, {pass(none, QStringLiteral("ﬁx"))},
       {pass(none, QStringLiteral("éß"))},
       {{"straße", 0.5, "source-over", 1, "STRASSE", "none", 30},
        {"ﬁx", 0.5, "source-over", 0.55, "FIX", "none", 30}},
       {{"éß", 0.6, "screen", 0.9, "BRUSH ÉSS", "none", 30}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recipe r = bare();
    // An empty list in the table leaves the member absent, so these rows also run with the other
    // sources missing altogether.
    if (!c.overlays.empty()) r.overlays = c.overlays;
    if (!c.fx.empty()) r.fx = c.fx;
    if (!c.brush.empty()) r.brush = RecipeBrush(c.brush);
    const RecipeParams p = RecipeParams::from(r);
    EXPECT_EQ(strip(p.overlays), c.expectOverlays);
    EXPECT_EQ(strip(p.brushOverlays), c.expectBrush);
    // Whether there is a brush follows from the derived passes alone, so a lone "none" entry would
    // count as well.
    EXPECT_EQ(p.hasBrush(), !c.expectBrush.empty());
  }
}

TEST(RecipeParams, EveryDerivationGivesFreshPassIds) {
  Recipe r = bare();
  // Two identical entries show that ids are given per pass and not worked out from the content.
  r.overlays = std::vector<RecipeFilter>{pass(none, QStringLiteral("mono")),
                                         pass(none, QStringLiteral("mono"))};
  r.fx = std::vector<RecipeFilter>{pass(none, QStringLiteral("blur"))};
  r.brush = RecipeBrush(std::vector<RecipeFilter>{pass(none, QStringLiteral("glitch"))});
  const RecipeParams a = RecipeParams::from(r);
  const RecipeParams b = RecipeParams::from(r);

  // Each derivation yields two overlays, one fx pass and one brush pass. Two derivations make
  // eight passes, and a set of size 8 means no id was used twice.
  std::set<QString> ids;
  for (const auto* p : {&a, &b})
    for (const auto* list : {&p->overlays, &p->brushOverlays})
      for (const OverlayParam& o : *list) {
        // Checked separately because a single null id would still count as one distinct entry in
        // the set.
        EXPECT_FALSE(o.id.isNull());
        ids.insert(o.id.toString());
      }
  EXPECT_EQ(ids.size(), 8u);

  // Same values, different ids: not equal; a copy is equal.
  EXPECT_EQ(strip(a.overlays), strip(b.overlays));
  // Anyone comparing parameters to detect edits must keep a copy of the derived object; deriving
  // again from the same recipe gives an unequal one.
  EXPECT_NE(a, b);
  // Copying carries the ids over instead of creating new ones, which is what makes the copy equal.
  const RecipeParams copy = a;
  EXPECT_EQ(copy, a);
}

TEST(RecipeParams, EqualityComparesEveryMemberAndPassIds) {
  // No id is given, so the pass receives one on creation, and the copies made below share it.
  const RecipeParams base{.overlays = {OverlayParam{.filter = QStringLiteral("mono"),
                                                    .amount = 0.5,
                                                    .blend = QStringLiteral("screen"),
                                                    .opacity = 1,
                                                    .label = QStringLiteral("MONO")}}};
  EXPECT_EQ(base, base);

  // The edit is applied to a copy of base, ids included, so the edited member is the only
  // difference in each comparison.
  auto changed = [&](auto edit) {
    RecipeParams p = base;
    edit(p);
    return p;
  };
  EXPECT_NE(changed([](RecipeParams& p) { p.exposure = 0.1; }), base);
  EXPECT_NE(changed([](RecipeParams& p) { p.bg = QStringLiteral("#000"); }), base);
  // Blend names are compared with regard to case.
  EXPECT_NE(changed([](RecipeParams& p) { p.burnBlend = QStringLiteral("Screen"); }), base);
  EXPECT_NE(changed([](RecipeParams& p) { p.brushAmount = 0.86; }), base);
  // The values stay the same and only the id is replaced, which alone must make the parameters
  // differ.
  EXPECT_NE(changed([](RecipeParams& p) { p.overlays[0].id = QUuid::createUuid(); }), base);
  // The pass did not set tol, so it holds the default 30, and 31 is a real change.
  EXPECT_NE(changed([](RecipeParams& p) { p.overlays[0].tol = 31; }), base);
  // The same pass, id included, is added to the other list, so the two lists must be compared
  // separately.
  EXPECT_NE(changed([](RecipeParams& p) { p.brushOverlays.push_back(p.overlays[0]); }), base);
  EXPECT_TRUE(changed([](RecipeParams& p) { p.brushOverlays.push_back(p.overlays[0]); }).hasBrush());
  // Doubles compare numerically.
  EXPECT_EQ(changed([](RecipeParams& p) { p.exposure = -0.0; }), base);
}

TEST(RecipeParams, OverlayAndElementDefaults) {
  // Both passes are written out with the same values, so the id is the only thing that can make
  // them unequal.
  const OverlayParam a{.filter = QStringLiteral("blur"), .amount = 0.4,
                       .blend = QStringLiteral("screen"), .opacity = 0.9,
                       .label = QStringLiteral("BLUR")};
  const OverlayParam b{.filter = QStringLiteral("blur"), .amount = 0.4,
                       .blend = QStringLiteral("screen"), .opacity = 0.9,
                       .label = QStringLiteral("BLUR")};
  EXPECT_EQ(a.mask, "none");
  EXPECT_EQ(a.tol, 30);
  EXPECT_FALSE(a.id.isNull());
  // The default id is created anew for each object, not once for the type.
  EXPECT_NE(a.id, b.id);
  EXPECT_NE(a, b);

  // Unlike a pass, an element is given its id by the caller. Only id and dataURL are set, so the
  // checks below read pure defaults.
  const ElementSpec e{.id = 1002, .dataURL = QStringLiteral("data:image/png;base64,")};
  EXPECT_EQ(e.blend, "source-over");
  EXPECT_EQ(e.opacity, 1);
  EXPECT_EQ(e.scale, 0.5);
  EXPECT_EQ(e.x, 0);
  EXPECT_EQ(e.y, 0);
  EXPECT_EQ(e.rot, 0);
  EXPECT_EQ(e.filter, "none");
  // The amount starts at 0 here, matching the filter "none", whereas recipe parameters start at
  // 0.5.
  EXPECT_EQ(e.amount, 0);
}
