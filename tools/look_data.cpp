// The built-in looks, the recipe LUTs and the demo look, as parameters of the
// film model. Every name here is invented.
#include "look_model.h"

namespace looks {
namespace {

// The braces fill Tone by position, so the arguments must keep the struct's field order. All four
// are doubles, so two swapped values would still compile.
Tone T(double k, double pivot, double black, double white) { return {k, pivot, black, white}; }

// Sets only the texts and the curve; whatever a look doesn't assign afterwards keeps its LookSpec
// default. Watch skin, which starts at 0.6 and not at 0: a look without a skin line still has its
// skin hues protected in evaluate(). The brand argument is an id from brands(), or empty for looks
// outside the brand list.
LookSpec L(const char* id, const char* name, const char* brand, const char* desc, Tone t) {
  LookSpec s;
  s.id = id;
  s.name = name;
  s.brand = brand;
  s.description = desc;
  // The same curve on all three channels means that equal inputs stay equal, so the curve itself
  // adds no cast. kc-cross breaks this on purpose by replacing all three entries.
  s.tone = {t, t, t};
  return s;
}

// Lets a tint be written as a colour times a strength. evaluate() subtracts the tint's own luma,
// so only its chroma counts: {1.0, 0.85, 0.7} at 0.06 gives {0.06, 0.051, 0.042} with luma 0.052,
// and about {0.008, -0.001, -0.010} is left to be weighted and added. A grey tint therefore adds
// nothing, whatever its strength.
Rgb scaled(Rgb c, double f) { return {c[0] * f, c[1] * f, c[2] * f}; }

}  // namespace

// The first string of each entry is the key that the looks in builtinLooks() carry in their brand
// field, so renaming one means changing its looks too. The Vesk text also states how many profiles
// are VLT tables and has to follow the vlt flags set there.
std::vector<Brand> brands() {
  return {
      {"halvmane", "Halvmåne Film", "Colour negative stocks: soft toes, forgiving shoulders, warm skin."},
      {"kobold", "Kobold Chrome", "Slide films: dense blacks, rich colour, little latitude."},
      {"ostara", "Ostara Cine", "Motion-picture negatives and print emulations."},
      {"lumo", "Lumo Instant", "Instant prints: lifted blacks, creamy highlights, shifted colour."},
      {"grafit", "Grafit Mono", "Black and white through coloured filters, toned and pushed."},
      {"vesk", "Vesk Camera", "In-camera profiles, two of them as camera VLT tables."},
  };
}

// Builds the list afresh on each call, grouped in the order of brands(). Every look lives in its
// own block, so the name s can be reused and no setting leaks from one look into the next.
std::vector<LookSpec> builtinLooks() {
  std::vector<LookSpec> v;
  // ---- Halvmåne Film: colour negatives ---------------------------------------
  {
    auto s = L("hm-soft-160", "Halvmåne Soft 160", "halvmane",
               "Low-contrast portrait negative; warm, gentle skin and pastel greens.",
               T(1.8, 0.4, 0.05, 0.95));
    // Stops become a factor in linear light, here 2^0.45 = 1.37. evaluate() scales the top of the
    // curve by the same factor, so white stays at the curve's end and greys shift only a little:
    // with exposure alone, an input of 0.5 sits at about 0.503 of the curve. The pivot and k have
    // far more effect on the mids.
    s.exposure = 0.45;
    s.gains = {1.08, 1.0, 0.9};
    s.sat = 0.85;
    s.hiDesat = 0.35;
    // At the centre of the skin range the weight is 0.9, so the saturation of 0.85 is pulled to
    // 0.85 + 0.15 * 0.9 * 0.95 = 0.98 before the highlight loss is counted. Skin stays almost
    // untouched while other hues turn pastel.
    s.skin = 0.9;
    s.highTint = scaled({1.0, 0.85, 0.7}, 0.06);
    v.push_back(s);
  }
  {
    auto s = L("hm-honey-200", "Halvmåne Honey 200", "halvmane",
               "Warm consumer negative: golden highlights, saturated reds, creamy shadows.",
               T(2.7, 0.5, 0.035, 0.965));
    // The largest gain sets the top of the curve, so the ratios between gains matter more than
    // their size. For a white input red reaches 1.0 on the curve, green about 0.96 and blue about
    // 0.89, which is where the warm cast in the whites comes from.
    s.gains = {1.09, 1.0, 0.84};
    s.sat = 1.14;
    s.hiDesat = 0.25;
    s.highTint = scaled({1.0, 0.8, 0.3}, 0.06);
    v.push_back(s);
  }
  {
    auto s = L("hm-studio-400", "Halvmåne Studio 400", "halvmane",
               "Neutral professional negative with slightly cool, green-leaning shadows.",
               T(2.3, 0.5, 0.05, 0.96));
    s.exposure = 0.1;
    s.gains = {0.97, 1.01, 1.0};
    s.sat = 0.95;
    s.shadowTint = scaled({0.0, 0.7, 0.4}, 0.15);
    s.hiDesat = 0.3;
    v.push_back(s);
  }
  {
    auto s = L("hm-night-800", "Halvmåne Night 800", "halvmane",
               "Fast negative pushed for night: punchy, magenta-warm highlights, open shadows.",
               T(3.4, 0.5, 0.08, 0.955));
    s.exposure = 0.45;
    s.sat = 1.2;
    s.highTint = scaled({1.0, 0.5, 0.7}, 0.18);
    // Takes effect below a luma of 0.35 and grows towards black. At a luma of 0.08 the saturation
    // of 1.2 has dropped to about 0.89, so the lifted blacks don't show strong colour.
    s.shDesat = 0.3;
    v.push_back(s);
  }
  {
    auto s = L("hm-expired-98", "Halvmåne Expired '98", "halvmane",
               "Outdated stock: faded magenta blacks, weak colour, soft highlights. Creative.",
               T(1.8, 0.48, 0.09, 0.9));
    s.gains = {1.05, 0.95, 1.0};
    s.sat = 0.72;
    s.skin = 0.3;
    s.shadowTint = scaled({0.9, 0.2, 0.8}, 0.12);
    s.highTint = scaled({1.0, 0.95, 0.5}, 0.06);
    v.push_back(s);
  }
  {
    auto s = L("hm-street-100", "Halvmåne Street 100", "halvmane",
               "Fine-grain negative with contrast: clean whites, cool shadows, true reds.",
               T(3.8, 0.52, 0.02, 0.97));
    s.exposure = -0.45;
    s.sat = 0.95;
    s.shadowTint = scaled({0.2, 0.4, 1.0}, 0.16);
    v.push_back(s);
  }
  {
    auto s = L("hm-dusk-400", "Halvmåne Dusk 400", "halvmane",
               "Evening negative: violet-leaning highlights over warm midtones.",
               T(2.5, 0.5, 0.045, 0.95));
    s.exposure = -0.15;
    s.gains = {1.03, 0.95, 1.06};
    // With neither hiDesat nor shDesat set, the saturation stays exactly 1 and evaluate() skips
    // the first skin step. The second one, which compares output chroma with input chroma, still
    // runs at the default skin strength.
    s.sat = 1.0;
    s.highTint = scaled({0.8, 0.6, 1.0}, 0.16);
    s.shadowTint = scaled({1.0, 0.6, 0.3}, 0.06);
    v.push_back(s);
  }
  // ---- Kobold Chrome: slides ------------------------------------------------
  {
    auto s = L("kc-dense-50", "Kobold Dense 50", "kobold",
               "Dense, saturated slide: deep blacks, glowing greens and skies.",
               T(4.2, 0.53, 0.012, 0.975));
    s.exposure = -0.2;
    s.gains = {1.04, 0.98, 0.98};
    s.sat = 1.45;
    s.hiDesat = 0.2;
    s.skin = 0.6;
    // Each row sums to 1, so greys pass the mix unchanged and only colours gain separation; keep
    // that sum when editing. The negative terms can push a saturated colour below zero, which
    // evaluate() catches with its smooth floor.
    s.mix = {1.05, -0.03, -0.02, -0.03, 1.06, -0.03, -0.01, -0.04, 1.05};
    v.push_back(s);
  }
  {
    auto s = L("kc-clear-100", "Kobold Clear 100", "kobold",
               "Neutral slide with clean colour and a firm, but not harsh, curve.",
               T(4.4, 0.5, 0.01, 0.975));
    s.exposure = 0.2;
    s.sat = 1.1;
    v.push_back(s);
  }
  {
    auto s = L("kc-tungsten-64", "Kobold Tungsten 64T", "kobold",
               "Tungsten-balanced slide shot in daylight: a cold blue world. Creative.",
               T(3.2, 0.5, 0.015, 0.97));
    s.gains = {0.78, 0.95, 1.3};
    s.sat = 1.1;
    // Has to be written out, because the default of 0.6 would pull hues near skin back towards the
    // chroma of the input and work against the blue cast.
    s.skin = 0.0;
    v.push_back(s);
  }
  {
    auto s = L("kc-cross", "Kobold Cross", "kobold",
               "Slide developed as negative: yellow highlights, blue shadows, hard greens. Creative.",
               T(3.0, 0.5, 0.02, 0.97));
    // These three lines replace the whole curve given to L() above, whose numbers have no effect
    // here. The ends of the curves make the cross: at the bottom red, green and blue start at
    // 0.02, 0.04 and 0.16, which is blue, and at the top they end at 0.985, 0.975 and 0.8, which
    // is yellow.
    s.tone[0] = T(4.2, 0.45, 0.02, 0.985);
    s.tone[1] = T(3.3, 0.47, 0.04, 0.975);
    s.tone[2] = T(2.0, 0.55, 0.16, 0.8);
    s.sat = 1.2;
    s.skin = 0.0;
    v.push_back(s);
  }
  {
    auto s = L("kc-velour-200", "Kobold Velour 200", "kobold",
               "Warm slide for people and autumn: rich reds and browns, soft shoulder.",
               T(3.6, 0.5, 0.018, 0.97));
    s.exposure = -0.2;
    s.gains = {1.1, 0.97, 0.88};
    s.sat = 1.35;
    s.hiDesat = 0.3;
    s.skin = 0.8;
    v.push_back(s);
  }
  {
    auto s = L("kc-azur-100", "Kobold Azur 100", "kobold",
               "Cool slide for sea and sky: cyan-blue depth, neutral skin.",
               T(3.8, 0.5, 0.015, 0.975));
    s.gains = {0.93, 1.0, 1.08};
    s.sat = 1.25;
    // The rows again sum to 1 to keep greys neutral. Blue takes a tenth of green and gives up some
    // red, so greens and cyans lean towards blue without a cast on neutral tones.
    s.mix = {1.0, 0.0, 0.0, -0.03, 1.0, 0.03, -0.06, 0.1, 0.96};
    s.skin = 0.9;
    v.push_back(s);
  }
  {
    auto s = L("kc-push-2", "Kobold Pushed +2", "kobold",
               "Slide pushed two stops: hard contrast, bright mids, thinned colour in the highs.",
               T(5.2, 0.47, 0.008, 0.98));
    s.exposure = 0.4;
    s.sat = 1.3;
    // Strong enough to turn the boost round: at a luma of 0.9 the factor is about 0.61, so a
    // saturation of 1.3 ends near 0.79. Below a luma of 0.55 the full 1.3 applies.
    s.hiDesat = 0.45;
    v.push_back(s);
  }
  // ---- Ostara Cine ------------------------------------------------------------
  {
    auto s = L("oc-lamp-500", "Ostara Lamp 500", "ostara",
               "Tungsten cine negative in daylight: cool, open shadows, warm halated highs.",
               T(2.2, 0.5, 0.04, 0.955));
    s.gains = {0.88, 0.98, 1.12};
    s.sat = 0.95;
    s.hiDesat = 0.3;
    s.highTint = scaled({1.0, 0.6, 0.4}, 0.12);
    s.skin = 0.4;
    v.push_back(s);
  }
  {
    auto s = L("oc-day-250", "Ostara Day 250", "ostara",
               "Daylight cine negative: flat, wide latitude, true colour for grading.",
               T(1.5, 0.6, 0.085, 0.93));
    s.gains = {0.95, 1.02, 1.02};
    s.sat = 0.82;
    v.push_back(s);
  }
  {
    auto s = L("oc-teal-amber", "Ostara Teal & Amber", "ostara",
               "Blockbuster split: teal shadows, amber skin and highlights.",
               T(3.4, 0.5, 0.025, 0.965));
    s.sat = 1.1;
    s.skin = 0.9;
    // The shadow weight in evaluate() peaks at about 0.58 near a luma of 0.11 and fades to zero at
    // black. This tint has a chroma of about {-0.108, 0.027, 0.057}, so at the peak red drops by
    // 0.063 while green rises by 0.015 and blue by 0.033.
    s.shadowTint = scaled({0.0, 0.45, 0.55}, 0.3);
    s.highTint = scaled({1.0, 0.6, 0.2}, 0.18);
    v.push_back(s);
  }
  {
    auto s = L("oc-bleach", "Ostara Bleach Bypass", "ostara",
               "Silver kept in the print: hard grey, a ghost of colour. Creative.",
               T(3.0, 0.5, 0.02, 0.965));
    // Blends 80 percent towards a hard grey that keeps 0.3 of the colour, so 0.2 + 0.8 * 0.3 =
    // 0.44 of the chroma survives. The hard curve borrows its black and white from the green
    // channel's tone, so changing those moves the bleached grey as well.
    s.bleach = 0.8;
    s.sat = 0.9;
    v.push_back(s);
  }
  {
    auto s = L("oc-print", "Ostara Cinema Print", "ostara",
               "Print emulation: dense mids, cool shadows, warm rolled-off highlights.",
               T(3.6, 0.6, 0.02, 0.96));
    s.sat = 1.05;
    s.hiDesat = 0.35;
    s.shadowTint = scaled({0.0, 0.5, 0.6}, 0.08);
    s.highTint = scaled({1.0, 0.8, 0.5}, 0.05);
    v.push_back(s);
  }
  {
    auto s = L("oc-faded-print", "Ostara Faded Print", "ostara",
               "An old reel: blue-lifted blacks, dim whites, tired warm colour. Creative.",
               T(2.0, 0.5, 0.1, 0.9));
    s.sat = 0.78;
    // At a luma of 0.1 this adds about 0.08 to blue and takes 0.014 from red, so the lifted blacks
    // turn blue while their luma stays the same.
    s.shadowTint = scaled({0.1, 0.2, 1.0}, 0.18);
    s.highTint = scaled({1.0, 0.8, 0.5}, 0.08);
    v.push_back(s);
  }
  {
    auto s = L("oc-nocturne", "Ostara Nocturne", "ostara",
               "Day for night: darker, blue-green cast, muted colour. Creative.",
               T(3.0, 0.52, 0.02, 0.93));
    s.exposure = -0.5;
    s.gains = {0.82, 1.0, 1.15};
    s.sat = 0.75;
    s.skin = 0.0;
    s.shadowTint = scaled({0.0, 0.5, 1.0}, 0.1);
    v.push_back(s);
  }
  // ---- Lumo Instant -------------------------------------------------------------
  {
    auto s = L("li-classic", "Lumo Classic", "lumo",
               "Instant print: milky blacks, teal shadows, cream highlights.",
               T(2.4, 0.45, 0.1, 0.93));
    s.gains = {1.03, 1.0, 0.94};
    s.sat = 0.8;
    s.shadowTint = scaled({0.0, 0.55, 0.6}, 0.18);
    s.highTint = scaled({1.0, 0.9, 0.55}, 0.1);
    v.push_back(s);
  }
  {
    auto s = L("li-cool", "Lumo Cool Glow", "lumo",
               "Cold-room instant: icy blues, pale skin, soft glow in the highs.",
               T(2.1, 0.44, 0.07, 0.95));
    s.exposure = 0.4;
    s.gains = {0.9, 1.0, 1.2};
    s.sat = 0.8;
    s.highTint = scaled({0.6, 0.85, 1.0}, 0.1);
    v.push_back(s);
  }
  {
    auto s = L("li-sun", "Lumo Sunbleached", "lumo",
               "A print left on the dashboard: yellowed, faded, low contrast. Creative.",
               T(1.7, 0.46, 0.13, 0.88));
    s.gains = {1.05, 1.02, 0.86};
    s.sat = 0.6;
    s.skin = 0.2;
    s.highTint = scaled({1.0, 0.95, 0.4}, 0.08);
    v.push_back(s);
  }
  {
    auto s = L("li-1972", "Lumo 1972", "lumo",
               "Early instant colour: magenta-warm mids over green shadows. Creative.",
               T(2.8, 0.48, 0.06, 0.93));
    s.gains = {1.06, 0.96, 0.98};
    s.sat = 0.92;
    s.skin = 0.4;
    s.shadowTint = scaled({0.2, 1.0, 0.4}, 0.16);
    s.highTint = scaled({1.0, 0.6, 0.7}, 0.06);
    v.push_back(s);
  }
  {
    auto s = L("li-peel", "Lumo Peel-Apart", "lumo",
               "Peel-apart instant: crisp, cool shadows, warm mids, rich colour.",
               T(3.6, 0.5, 0.05, 0.95));
    s.exposure = -0.1;
    s.sat = 1.15;
    s.shadowTint = scaled({0.6, 0.2, 1.0}, 0.14);
    s.highTint = scaled({1.0, 0.95, 0.3}, 0.08);
    v.push_back(s);
  }
  {
    auto s = L("li-pastel", "Lumo Pastel", "lumo",
               "Airy, pale instant with pink-cream highlights and very lifted blacks.",
               T(1.6, 0.42, 0.15, 0.96));
    s.sat = 0.72;
    // The highlight weight mirrors the shadow one: it peaks near a luma of 0.89 and falls to zero
    // at white, so a tint can't push pure white out of range.
    s.highTint = scaled({1.0, 0.7, 0.75}, 0.07);
    v.push_back(s);
  }
  // ---- Grafit Mono -----------------------------------------------------------------
  {
    auto s = L("gm-pan-100", "Grafit Pan 100", "grafit",
               "Panchromatic black and white with a classic curve.",
               T(3.0, 0.5, 0.02, 0.97));
    s.mono = 1;
    // The weights should sum to 1. evaluate() derives the top of the curve from mix and gains
    // without looking at monoMix, so a larger sum would be cut off at the top and a smaller one
    // would keep white from reaching it.
    s.monoMix = {0.3, 0.59, 0.11};
    // mono = 1 already makes the channels equal up to rounding, and zero saturation drops that
    // residue. It also leaves no output chroma, so the skin steps do nothing although skin keeps
    // its default.
    s.sat = 0;
    v.push_back(s);
  }
  {
    auto s = L("gm-red", "Grafit Red Filter", "grafit",
               "Mono through a red filter: dark skies, pale skin and lips, dramatic.",
               T(3.7, 0.5, 0.015, 0.975));
    s.mono = 1;
    s.monoMix = {0.8, 0.18, 0.02};
    s.sat = 0;
    v.push_back(s);
  }
  {
    auto s = L("gm-green", "Grafit Green Filter", "grafit",
               "Mono through a green filter: bright foliage, darker lips and skin.",
               T(2.6, 0.47, 0.03, 0.965));
    s.mono = 1;
    s.monoMix = {0.08, 0.87, 0.05};
    s.sat = 0;
    v.push_back(s);
  }
  {
    auto s = L("gm-ortho", "Grafit Ortho", "grafit",
               "Orthochromatic mono, blind to red: dark reds and skin, glowing skies.",
               T(3.2, 0.52, 0.02, 0.97));
    s.mono = 1;
    s.monoMix = {0.02, 0.4, 0.58};
    s.sat = 0;
    v.push_back(s);
  }
  {
    auto s = L("gm-selenium", "Grafit Selenium", "grafit",
               "Deep mono print toned in selenium: cold purple-brown blacks.",
               T(3.9, 0.5, 0.01, 0.965));
    s.mono = 1;
    s.monoMix = {0.35, 0.55, 0.1};
    s.sat = 0;
    // Split toning comes after mono and saturation in evaluate(), so a tint still colours a look
    // whose saturation is 0.
    s.shadowTint = scaled({0.55, 0.3, 0.6}, 0.2);
    v.push_back(s);
  }
  {
    auto s = L("gm-sepia", "Grafit Sepia", "grafit",
               "Warm sepia-toned mono with softened blacks.",
               T(2.4, 0.48, 0.05, 0.95));
    s.mono = 1;
    s.monoMix = {0.3, 0.6, 0.1};
    s.sat = 0;
    s.shadowTint = scaled({1.0, 0.6, 0.3}, 0.16);
    s.highTint = scaled({1.0, 0.85, 0.6}, 0.1);
    v.push_back(s);
  }
  {
    auto s = L("gm-push-3200", "Grafit Push 3200", "grafit",
               "Fast mono pushed hard: inky blacks, chalky whites, reportage bite.",
               T(5.6, 0.46, 0.008, 0.98));
    s.exposure = 0.25;
    s.mono = 1;
    s.monoMix = {0.45, 0.47, 0.08};
    s.sat = 0;
    v.push_back(s);
  }
  // ---- Vesk Camera profiles ----------------------------------------------------------
  {
    auto s = L("vc-natural", "Vesk Natural", "vesk",
               "The camera's natural profile: gentle contrast, honest colour.",
               T(3.4, 0.48, 0.03, 0.97));
    // Makes cubeText() write integers from 0 to 4095 under a VLT header, without the TITLE and
    // DOMAIN lines. The gamut fit ends at 0.997, so codes stay at or below 4083.
    s.vlt = true;
    s.exposure = -0.2;
    s.gains = {0.98, 1.03, 0.93};
    s.sat = 1.1;
    v.push_back(s);
  }
  {
    auto s = L("vc-portrait", "Vesk Portrait", "vesk",
               "Soft skin rendering: warm, low chroma in reds, gentle highs.",
               T(1.6, 0.42, 0.04, 0.965));
    s.exposure = 0.1;
    s.gains = {1.06, 0.96, 1.0};
    s.sat = 0.85;
    // Full protection: at the centre of the skin range and with enough input chroma, a doubled
    // chroma is compressed to 2^0.4 = 1.32 times the input's.
    s.skin = 1.0;
    s.hiDesat = 0.2;
    s.highTint = scaled({1.0, 0.7, 0.75}, 0.12);
    v.push_back(s);
  }
  {
    auto s = L("vc-landscape", "Vesk Landscape", "vesk",
               "Crisp greens and deep blue skies for landscapes.",
               T(3.5, 0.5, 0.015, 0.975));
    s.exposure = -0.3;
    s.gains = {1.0, 1.02, 0.97};
    s.sat = 1.5;
    s.mix = {1.0, 0.04, -0.04, -0.05, 1.1, -0.05, -0.05, 0.0, 1.05};
    s.skin = 0.5;
    v.push_back(s);
  }
  {
    auto s = L("vc-cine", "Vesk Cine-D", "vesk",
               "Flat video profile with lifted blacks, for grading later.",
               T(1.0, 0.5, 0.12, 0.9));
    s.vlt = true;
    s.exposure = 0.1;
    s.sat = 0.6;
    v.push_back(s);
  }
  {
    auto s = L("vc-vivid", "Vesk Vivid", "vesk",
               "Bright, saturated JPEG profile with a lifted midtone.",
               T(1.8, 0.45, 0.015, 0.98));
    s.exposure = -0.3;
    s.gains = {1.04, 1.0, 0.94};
    // Saturation this high relies on the gamut fit. A colour that would use 0.9 of the room left
    // around its luma is eased back to about 0.83 instead of being clipped.
    s.sat = 1.6;
    s.skin = 0.6;
    v.push_back(s);
  }
  return v;
}

// Same model and same defaults as the built-in looks, but brand and description stay empty, so
// these entries belong to no group of brands().
std::vector<LookSpec> recipeLuts() {
  std::vector<LookSpec> v;
  {
    auto s = L("rx-zalu-sun", "Zalu Sun", "", "", T(2.8, 0.48, 0.03, 0.96));
    s.gains = {1.1, 1.0, 0.82};
    s.sat = 1.15;
    s.highTint = scaled({1.0, 0.8, 0.3}, 0.08);
    v.push_back(s);
  }
  {
    auto s = L("rx-zalu-dusk", "Zalu Dusk", "", "", T(2.6, 0.5, 0.05, 0.93));
    s.gains = {1.0, 0.92, 1.08};
    s.sat = 0.95;
    s.shadowTint = scaled({0.4, 0.2, 1.0}, 0.12);
    s.highTint = scaled({1.0, 0.5, 0.5}, 0.08);
    v.push_back(s);
  }
  {
    auto s = L("rx-zalu-neon", "Zalu Neon", "", "", T(3.8, 0.5, 0.02, 0.97));
    s.sat = 1.4;
    s.skin = 0.2;
    s.shadowTint = scaled({0.6, 0.0, 1.0}, 0.12);
    s.highTint = scaled({0.0, 1.0, 0.9}, 0.08);
    v.push_back(s);
  }
  {
    auto s = L("rx-zalu-mint", "Zalu Mint", "", "", T(2.2, 0.47, 0.07, 0.95));
    s.sat = 0.85;
    s.shadowTint = scaled({0.2, 1.0, 0.7}, 0.1);
    s.highTint = scaled({1.0, 0.95, 0.8}, 0.04);
    v.push_back(s);
  }
  {
    auto s = L("rx-zalu-paper", "Zalu Paper", "", "", T(1.9, 0.46, 0.1, 0.92));
    s.sat = 0.65;
    s.highTint = scaled({1.0, 0.9, 0.7}, 0.08);
    v.push_back(s);
  }
  {
    auto s = L("rx-aura-glow", "Aura Glow", "", "", T(2.2, 0.42, 0.04, 0.97));
    s.exposure = 0.2;
    s.sat = 1.05;
    s.highTint = scaled({1.0, 0.85, 0.6}, 0.06);
    v.push_back(s);
  }
  {
    auto s = L("rx-aura-mist", "Aura Mist", "", "", T(1.6, 0.45, 0.12, 0.96));
    s.sat = 0.7;
    s.highTint = scaled({0.8, 0.9, 1.0}, 0.06);
    v.push_back(s);
  }
  {
    auto s = L("rx-aura-dream", "Aura Dream", "", "", T(2.0, 0.44, 0.06, 0.96));
    s.sat = 0.95;
    s.highTint = scaled({1.0, 0.7, 0.9}, 0.08);
    s.shadowTint = scaled({0.5, 0.3, 1.0}, 0.08);
    v.push_back(s);
  }
  {
    auto s = L("rx-aura-gold", "Aura Gold", "", "", T(2.8, 0.48, 0.03, 0.96));
    s.gains = {1.12, 1.02, 0.8};
    s.sat = 1.2;
    v.push_back(s);
  }
  {
    auto s = L("rx-bone-ink", "Bone Ink", "", "", T(5.0, 0.5, 0.01, 0.97));
    // monoMix is not set, so the grey uses the default Rec. 709 luma weights.
    s.mono = 1;
    s.sat = 0;
    v.push_back(s);
  }
  {
    auto s = L("rx-bone-riso", "Bone Riso", "", "", T(3.4, 0.5, 0.06, 0.95));
    s.sat = 1.3;
    s.skin = 0.0;
    s.shadowTint = scaled({0.0, 0.3, 1.0}, 0.16);
    s.highTint = scaled({1.0, 0.3, 0.5}, 0.1);
    v.push_back(s);
  }
  {
    auto s = L("rx-bone-cyan", "Bone Cyanotype", "", "", T(3.0, 0.5, 0.03, 0.95));
    s.mono = 1;
    s.sat = 0;
    s.shadowTint = scaled({0.0, 0.3, 1.0}, 0.22);
    s.highTint = scaled({0.7, 0.85, 1.0}, 0.06);
    v.push_back(s);
  }
  {
    auto s = L("rx-bone-poster", "Bone Poster", "", "", T(4.6, 0.5, 0.015, 0.975));
    s.sat = 1.5;
    s.skin = 0.3;
    v.push_back(s);
  }
  {
    auto s = L("rx-bone-noir", "Bone Noir", "", "", T(4.4, 0.55, 0.01, 0.95));
    // A partial mix: 15 percent of the channel differences survive in linear light before the
    // curve, and the saturation then halves what the curve makes of them, less so for skin hues.
    s.mono = 0.85;
    s.sat = 0.5;
    s.shadowTint = scaled({0.0, 0.4, 0.6}, 0.06);
    v.push_back(s);
  }
  return v;
}

// A single look that appears in neither list, so a caller has to ask for it separately. Skin hues
// get far less of the boost: at full hue weight 1.38 becomes 1.38 - 0.38 * 0.6 * 0.95 = 1.16.
LookSpec demoLook() {
  auto s = L("demo-look", "Tolv Vivid (demo)", "", "", T(3.9, 0.52, 0.014, 0.975));
  s.sat = 1.38;
  s.gains = {1.03, 1.0, 0.96};
  s.hiDesat = 0.2;
  s.skin = 0.6;
  return s;
}

}  // namespace looks
