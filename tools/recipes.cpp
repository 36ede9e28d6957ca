// The recipe tree: three top-level groups, each nested three deep, 42 recipes
// in all. Names, subtitles and references are invented.
#include "recipes.h"

namespace recipes {
namespace {

using J = nlohmann::ordered_json;

// Starts a recipe with the three keys that every one has. An ordered_json keeps keys in the order
// they are added, so these come first and the caller's keys follow as it sets them. A key that is
// never set is absent, not null.
J rec(const char* id, const char* name, const char* sub) {
  J r;
  r["id"] = id;
  r["name"] = name;
  r["sub"] = sub;
  return r;
}

// Seven doubles in a row: the compiler cannot catch two swapped arguments. Calls here give
// saturation around 1 (0.9 to 1.15) and the other six around 0 (-0.25 to 0.25). A literal 0 turns
// into a double and is dumped as 0.0.
J grade(double exposure, double contrast, double saturation, double temp, double tint,
        double highlights, double shadows) {
  return J{{"exposure", exposure}, {"contrast", contrast},     {"saturation", saturation},
           {"temp", temp},         {"tint", tint},             {"highlights", highlights},
           {"shadows", shadows}};
}

// All four keys are written even when a value is 0, so a recipe has either the complete object or
// no global key. Only zalu-tram (0.08) and zalu-arcade (0.1) use a letterbox other than 0.
J global(double grain, double vignette, double letterbox, const char* bg) {
  return J{{"grain", grain}, {"vignette", vignette}, {"letterbox", letterbox}, {"bg", bg}};
}

J pass(const char* filter, double amount, const char* blend, double opacity) {
  return J{{"filter", filter}, {"amount", amount}, {"blend", blend}, {"opacity", opacity}};
}

// The overlays list of a recipe is filled with objects built here. The mask key is always present,
// even when its value is the string none, as in aura-halo.
J masked(const char* filter, double amount, const char* blend, double opacity, const char* mask) {
  J p = pass(filter, amount, blend, opacity);
  p["mask"] = mask;
  return p;
}

// Unlike pass(), it writes no blend key, so an entry moved between the fx and overlays lists has
// to lose or gain one.
J fx(const char* filter, double amount, double opacity) {
  return J{{"filter", filter}, {"amount", amount}, {"opacity", opacity}};
}

// The outer braces hold one pair whose first element is a string, which nlohmann reads as an
// object, not an array. It serves components with a kind alone; one with opacity, blend or other
// keys is written out as a J in its recipe.
J comp(const char* kind) { return J{{"kind", kind}}; }

// The overlays are filter entries with optional amount and opacity, without the blend and mask
// that masked() writes. The array is taken by value and moved on, so a temporary is not copied.
// tintOpacity and tintBlend go with the tint, not with the overlays.
J brush(J overlays, const char* tint, double tintOpacity, const char* tintBlend) {
  return J{{"overlays", std::move(overlays)},
           {"tint", tint},
           {"tintOpacity", tintOpacity},
           {"tintBlend", tintBlend}};
}

// Children are full groups themselves, so nesting is made by calling group() inside the children
// argument. The recipes key is always written, while children is left out when the array is empty,
// so a leaf group has no such key.
J group(const char* id, const char* name, const char* sub, J recipes, J children = J::array()) {
  J g;
  g["id"] = id;
  g["name"] = name;
  g["sub"] = sub;
  g["recipes"] = std::move(recipes);
  if (!children.empty()) g["children"] = std::move(children);
  return g;
}

// Fills one array per group and ties them together at the end: gold goes under day, neon under
// night, and top stays with the root. That makes 3 + 4 + 3 + 2 + 3 = 15 recipes, kept in the order
// they are pushed.
J zalu() {
  J top = J::array();
  {
    // Each recipe sits in its own block, so the name r can be used again and no key leaks from one
    // recipe into the next.
    J r = rec("zalu-sunday", "Sunday Roll", "warm negative, soft grain");
    r["ref"] = "a lazy afternoon on consumer film";
    // The lut is stored as a bare name that is not checked here. Names are shared: this one also
    // serves zalu-backlit, so a rename has to be made in both.
    r["lut"] = "hm-honey-200";
    r["grade"] = grade(0.05, 0.08, 1.05, 0.12, 0.0, -0.1, 0.08);
    r["global"] = global(0.28, 0.25, 0, "#000000");
    top.push_back(r);
  }
  {
    J r = rec("zalu-harbor", "Harbor Blue", "cool slide, crisp water");
    r["lut"] = "kc-azur-100";
    r["grade"] = grade(0, 0.12, 1.0, -0.1, 0, -0.05, 0);
    // J::array is spelled out because braces alone around a single J may copy it instead of
    // wrapping it, depending on the compiler.
    r["fx"] = J::array({fx("blur", 0.2, 0.3)});
    r["global"] = global(0.15, 0.3, 0, "#000000");
    top.push_back(r);
  }
  {
    J r = rec("zalu-kitchen", "Kitchen Table", "portrait negative, window light");
    r["lut"] = "hm-soft-160";
    r["grade"] = grade(0.1, -0.05, 0.95, 0.06, 0.02, -0.15, 0.12);
    r["components"] = J::array({J{{"kind", "soft"}, {"opacity", 0.25}}});
    top.push_back(r);
  }
  J day = J::array();
  {
    J r = rec("zalu-noon", "High Noon", "hard sun, deep shadows");
    r["lut"] = "rx-zalu-sun";
    r["grade"] = grade(-0.1, 0.2, 1.1, 0.05, 0, -0.2, -0.05);
    r["global"] = global(0.2, 0.35, 0, "#000000");
    day.push_back(r);
  }
  {
    J r = rec("zalu-beach", "Beach Day", "pastel sea and sand");
    r["lut"] = "li-pastel";
    r["grade"] = grade(0.15, -0.1, 0.9, 0.04, 0, -0.2, 0.1);
    r["overlays"] = J::array({masked("fade", 0.4, "screen", 0.35, "ellipse")});
    day.push_back(r);
  }
  {
    J r = rec("zalu-market", "Market Colours", "dense slide, saturated stalls");
    r["lut"] = "kc-dense-50";
    r["grade"] = grade(0, 0.1, 1.1, 0, 0, -0.1, 0.05);
    r["global"] = global(0.18, 0.25, 0, "#000000");
    day.push_back(r);
  }
  {
    J r = rec("zalu-garden", "Garden Green", "minty shadows, soft leaves");
    r["lut"] = "rx-zalu-mint";
    r["grade"] = grade(0.05, 0, 1.0, -0.04, -0.04, -0.1, 0.1);
    // A separate object, because tol has to be added after masked() has built it. Both overlays
    // with the color mask, here and in bone-stencil, carry a tol. It is an int and so is dumped as
    // 24, not 24.0.
    J o = masked("mono", 0.8, "soft-light", 0.4, "color");
    o["tol"] = 24;
    r["overlays"] = J::array({o});
    day.push_back(r);
  }
  J gold = J::array();
  {
    J r = rec("zalu-gold-hour", "Gold Hour", "low sun, amber skin");
    r["lut"] = "rx-zalu-sun";
    r["grade"] = grade(0.05, 0.05, 1.05, 0.2, 0.02, -0.15, 0.1);
    r["components"] = J::array({comp("leak"), J{{"kind", "haze"}, {"opacity", 0.35}}});
    r["global"] = global(0.22, 0.3, 0, "#000000");
    gold.push_back(r);
  }
  {
    J r = rec("zalu-backlit", "Backlit Hair", "rim light and flare");
    r["lut"] = "hm-honey-200";
    r["grade"] = grade(0.1, -0.05, 1.0, 0.15, 0, -0.25, 0.15);
    r["overlays"] = J::array({masked("blur", 0.5, "screen", 0.4, "circle")});
    r["brush"] = brush(J::array({J{{"filter", "blur"}, {"amount", 0.6}}}), "#ffb060", 0.45,
                       "screen");
    gold.push_back(r);
  }
  {
    J r = rec("zalu-haystack", "Haystack", "faded gold, dry fields");
    r["lut"] = "li-sun";
    r["grade"] = grade(0, 0.05, 0.9, 0.1, 0, -0.1, 0.05);
    // Here filter and amount sit on the recipe itself, not in an overlay, and so have no opacity,
    // blend or mask. bone-poster is the only other recipe that does this.
    r["filter"] = "fade";
    r["amount"] = 0.25;
    gold.push_back(r);
  }
  J night = J::array();
  {
    J r = rec("zalu-tram", "Last Tram", "tungsten cine, wet streets");
    r["lut"] = "oc-lamp-500";
    r["grade"] = grade(0.1, 0.1, 1.0, -0.05, 0, -0.1, 0.1);
    r["global"] = global(0.35, 0.4, 0.08, "#000000");
    night.push_back(r);
  }
  {
    J r = rec("zalu-rain", "Rain Window", "streaked glass, soft lamps");
    r["lut"] = "rx-zalu-dusk";
    r["grade"] = grade(0, 0, 0.95, 0, 0.03, -0.1, 0.1);
    r["overlays"] = J::array({masked("streak", 0.45, "screen", 0.5, "strip")});
    r["components"] = J::array({J{{"kind", "bokeh"}, {"opacity", 0.4}, {"scale", 1.4}}});
    night.push_back(r);
  }
  J neon = J::array();
  {
    J r = rec("zalu-neon-sign", "Neon Sign", "magenta and cyan night");
    r["lut"] = "rx-zalu-neon";
    r["grade"] = grade(0.05, 0.15, 1.15, 0, 0.05, -0.1, 0);
    r["fx"] = J::array({fx("glitch", 0.2, 0.3)});
    // This brush entry gives a filter without an amount; the other brush entries all set one.
    r["brush"] = brush(J::array({J{{"filter", "glitch"}}}), "#ff2a8a", 0.5, "screen");
    neon.push_back(r);
  }
  {
    J r = rec("zalu-arcade", "Arcade", "scanned glow, letterboxed");
    r["lut"] = "rx-zalu-neon";
    r["grade"] = grade(0, 0.1, 1.1, -0.05, 0, 0, 0);
    r["fx"] = J::array({fx("scanline", 0.3, 0.35)});
    r["global"] = global(0.25, 0.35, 0.1, "#0a0a14");
    neon.push_back(r);
  }
  {
    J r = rec("zalu-kiosk", "Night Kiosk", "pushed fast negative");
    r["lut"] = "hm-night-800";
    r["grade"] = grade(0.15, 0.1, 1.05, 0.05, 0, -0.15, 0.15);
    r["components"] = J::array({comp("highlights")});
    neon.push_back(r);
  }
  // The named arrays are copied into the tree. Group ids spell the path, as in zalu, zalu-day,
  // zalu-day-gold, whereas recipe ids carry only the root name, so a recipe can move between the
  // groups of one root and keep its id.
  J g = group("zalu", "Zalu Film", "film recipes for everyday light", top,
              J::array({group("zalu-day", "Daylight", "sun, sea and markets", day,
                              J::array({group("zalu-day-gold", "Golden hour", "low warm sun",
                                              gold)})),
                        group("zalu-night", "After dark", "streets and lamps", night,
                              J::array({group("zalu-night-neon", "Neon", "signs and screens",
                                              neon)}))}));
  return g;
}

// Built like zalu(), with 2 + 3 + 3 + 3 + 2 = 13 recipes: dream goes under glow and burn under
// leak. Grade and global are both optional; aura-morning, for example, has a global but no grade.
J aura() {
  J top = J::array();
  {
    J r = rec("aura-window", "Window Light", "soft focus by the glass");
    r["lut"] = "rx-aura-glow";
    r["grade"] = grade(0.1, -0.1, 0.95, 0.05, 0, -0.2, 0.15);
    r["components"] = J::array({comp("soft"), comp("highlights")});
    top.push_back(r);
  }
  {
    J r = rec("aura-morning", "Morning Haze", "milky air, lifted blacks");
    r["lut"] = "rx-aura-mist";
    r["components"] = J::array({J{{"kind", "haze"}, {"opacity", 0.6}, {"blend", "screen"}}});
    r["global"] = global(0.12, 0.2, 0, "#000000");
    top.push_back(r);
  }
  J glow = J::array();
  {
    J r = rec("aura-halo", "Halo", "glowing highlights");
    r["lut"] = "rx-aura-glow";
    r["grade"] = grade(0.05, 0.05, 1.0, 0.04, 0, -0.1, 0.05);
    r["overlays"] = J::array({masked("blur", 0.7, "screen", 0.45, "none")});
    // A component may bring its own filter and amount. Besides this one, aura-veil sets an amount
    // alone and bone-swirl sets both.
    r["components"] = J::array({J{{"kind", "highlights"}, {"opacity", 0.6}, {"filter", "blur"},
                                  {"amount", 0.35}}});
    glow.push_back(r);
  }
  {
    J r = rec("aura-candle", "Candle", "warm glow, deep shadows");
    r["lut"] = "rx-aura-gold";
    r["grade"] = grade(-0.1, 0.1, 1.05, 0.25, 0.02, -0.1, -0.05);
    r["components"] = J::array({J{{"kind", "bokeh"}, {"opacity", 0.5}}});
    r["brush"] = brush(J::array({J{{"filter", "blur"}, {"amount", 0.5}, {"opacity", 0.8}}}),
                       "#ff8a3a", 0.55, "screen");
    glow.push_back(r);
  }
  {
    J r = rec("aura-lantern", "Lantern", "paper lamps and bokeh");
    r["lut"] = "hm-dusk-400";
    r["components"] = J::array({comp("bokeh"), comp("leak")});
    r["global"] = global(0.2, 0.35, 0, "#000000");
    glow.push_back(r);
  }
  J dream = J::array();
  {
    J r = rec("aura-dream", "Dream", "pink haze, soft edges");
    r["lut"] = "rx-aura-dream";
    r["overlays"] = J::array({masked("blur", 0.6, "soft-light", 0.5, "ellipse")});
    r["components"] = J::array({comp("haze"), J{{"kind", "soft"}, {"opacity", 0.4}}});
    dream.push_back(r);
  }
  {
    J r = rec("aura-veil", "Veil", "diffusion filter");
    r["lut"] = "rx-aura-mist";
    r["grade"] = grade(0.05, -0.15, 0.9, 0, 0, -0.2, 0.2);
    r["components"] = J::array({J{{"kind", "soft"}, {"opacity", 0.5}, {"amount", 0.6}}});
    dream.push_back(r);
  }
  {
    J r = rec("aura-fairy", "Fairy Lights", "sparkle in the dark");
    r["lut"] = "rx-aura-dream";
    r["grade"] = grade(-0.05, 0.05, 1.05, 0, 0.04, 0, 0);
    r["components"] = J::array({J{{"kind", "bokeh"}, {"opacity", 0.7}, {"scale", 1.5},
                                  {"blend", "lighten"}}});
    r["brush"] = brush(J::array({J{{"filter", "streak"}, {"amount", 0.5}}}), "#ffd0f0", 0.4,
                       "screen");
    dream.push_back(r);
  }
  J leak = J::array();
  {
    J r = rec("aura-leak-edge", "Edge Leak", "orange light from the side");
    r["lut"] = "hm-soft-160";
    r["components"] = J::array({comp("leak")});
    r["global"] = global(0.25, 0.25, 0, "#000000");
    leak.push_back(r);
  }
  {
    J r = rec("aura-leak-sunset", "Sunset Leak", "burnt red corners");
    r["lut"] = "rx-aura-gold";
    r["grade"] = grade(0, 0.05, 1.05, 0.15, 0, -0.1, 0.05);
    r["components"] = J::array({J{{"kind", "leak"}, {"opacity", 0.7}, {"blend", "lighten"}}});
    r["overlays"] = J::array({masked("fade", 0.3, "overlay", 0.4, "circle")});
    leak.push_back(r);
  }
  {
    J r = rec("aura-prism", "Prism", "rainbow streaks");
    r["lut"] = "rx-aura-glow";
    r["overlays"] = J::array({masked("streak", 0.5, "screen", 0.45, "strip")});
    r["fx"] = J::array({fx("glitch", 0.15, 0.25)});
    leak.push_back(r);
  }
  J burn = J::array();
  {
    J r = rec("aura-burn", "Film Burn", "torn light at the end of the roll");
    r["lut"] = "hm-expired-98";
    r["overlays"] = J::array({masked("fade", 0.6, "screen", 0.6, "torn")});
    r["components"] = J::array({J{{"kind", "leak"}, {"opacity", 0.8}, {"scale", 1.6}}});
    r["brush"] = brush(J::array({J{{"filter", "fade"}, {"amount", 0.7}, {"opacity", 1.0}}}),
                       "#ff5a1a", 0.6, "screen");
    burn.push_back(r);
  }
  {
    J r = rec("aura-flare", "Lens Flare", "sun in the frame");
    r["lut"] = "rx-aura-glow";
    r["grade"] = grade(0.1, -0.05, 1.0, 0.1, 0, -0.2, 0.1);
    // The haze entry has a blend but no opacity: the extra keys are independent of one another,
    // and each may be left out.
    r["components"] = J::array({comp("highlights"), J{{"kind", "haze"}, {"blend", "screen"}}});
    burn.push_back(r);
  }
  return group(
      "aura", "Aura Light", "glow, haze and bokeh", top,
      J::array({group("aura-glow", "Glow", "light that spreads", glow,
                      J::array({group("aura-glow-dream", "Dream", "soft and pink", dream)})),
                group("aura-leak", "Leaks", "light in the camera", leak,
                      J::array({group("aura-leak-burn", "Burnt", "roll ends", burn)}))}));
}

// Holds 2 + 3 + 3 + 3 + 3 = 14 recipes, with cut under print and metal under signal. None of them
// sets a grade, unlike most in the other two roots.
J bone() {
  J top = J::array();
  {
    J r = rec("bone-poster", "Poster", "flat colour, hard edges");
    r["lut"] = "rx-bone-poster";
    r["filter"] = "posterize";
    r["amount"] = 0.3;
    r["components"] = J::array({comp("color"), comp("edges")});
    r["global"] = global(0.05, 0.15, 0, "#000000");
    top.push_back(r);
  }
  {
    J r = rec("bone-ink", "Ink", "mono with drawn edges");
    r["lut"] = "rx-bone-ink";
    r["components"] = J::array({J{{"kind", "edges"}, {"opacity", 0.6}, {"blend", "multiply"}},
                                comp("shadows")});
    // Four bone recipes use a bg other than black: #ffffff here, #f4f1ea in bone-riso, #eeeae0 in
    // bone-halftone and #d8d2c4 in bone-emboss.
    r["global"] = global(0.1, 0.3, 0, "#ffffff");
    top.push_back(r);
  }
  J print = J::array();
  {
    J r = rec("bone-riso", "Riso", "two-ink print, offset grain");
    r["lut"] = "rx-bone-riso";
    r["fx"] = J::array({fx("halftone", 0.35, 0.4)});
    r["components"] = J::array({J{{"kind", "cobalt"}, {"opacity", 0.5}}});
    r["global"] = global(0.3, 0.1, 0, "#f4f1ea");
    print.push_back(r);
  }
  {
    J r = rec("bone-halftone", "Halftone", "newsprint dots");
    r["lut"] = "gm-pan-100";
    r["overlays"] = J::array({masked("halftone", 0.6, "multiply", 0.7, "none")});
    r["global"] = global(0.15, 0.2, 0, "#eeeae0");
    print.push_back(r);
  }
  {
    J r = rec("bone-cyan", "Cyanotype", "blue print on rag paper");
    r["lut"] = "rx-bone-cyan";
    r["components"] = J::array({J{{"kind", "paper"}, {"opacity", 0.5}, {"blend", "multiply"},
                                  {"scale", 1.0}}});
    print.push_back(r);
  }
  J cut = J::array();
  {
    J r = rec("bone-collage", "Collage", "cobalt blocks and paper");
    r["lut"] = "rx-bone-poster";
    r["components"] = J::array({comp("cobalt"), comp("paper"), comp("color")});
    cut.push_back(r);
  }
  {
    J r = rec("bone-torn", "Torn Edge", "ripped print over colour");
    r["lut"] = "rx-bone-riso";
    r["overlays"] = J::array({masked("mono", 1.0, "multiply", 0.6, "torn")});
    r["components"] = J::array({J{{"kind", "paper"}, {"opacity", 0.7}, {"scale", 1.1}}});
    // The one brush with a multiply tint; the others use screen.
    r["brush"] = brush(J::array({J{{"filter", "posterize"}, {"amount", 0.6}}}), "#2a50ff", 0.5,
                       "multiply");
    cut.push_back(r);
  }
  {
    J r = rec("bone-stencil", "Stencil", "one colour kept, the rest in grey");
    r["lut"] = "rx-bone-noir";
    // The overlay is finished before it goes into the array, because J::array takes a copy; a tol
    // set on o afterwards would not reach the recipe.
    J o = masked("posterize", 0.5, "source-over", 0.9, "color");
    o["tol"] = 36;
    r["overlays"] = J::array({o});
    r["components"] = J::array({J{{"kind", "shadows"}, {"opacity", 0.4}}});
    cut.push_back(r);
  }
  J signal = J::array();
  {
    J r = rec("bone-glitch", "Glitch", "broken signal");
    r["lut"] = "rx-bone-poster";
    r["overlays"] = J::array({masked("glitch", 0.6, "screen", 0.6, "strip")});
    // To fx() the name none is an ordinary string, so the second entry is written out with its own
    // amount and opacity like the first.
    r["fx"] = J::array({fx("glitch", 0.3, 0.4), fx("none", 0.5, 0.5)});
    r["brush"] = brush(J::array({J{{"filter", "glitch"}, {"amount", 0.8}}}), "#00ffd0", 0.4,
                       "screen");
    signal.push_back(r);
  }
  {
    J r = rec("bone-scan", "Scan Lines", "old monitor");
    r["lut"] = "rx-bone-noir";
    r["fx"] = J::array({fx("scanline", 0.5, 0.5)});
    r["global"] = global(0.2, 0.45, 0, "#000000");
    signal.push_back(r);
  }
  {
    J r = rec("bone-vhs", "Tape", "ripples and bleed");
    r["lut"] = "li-1972";
    r["overlays"] = J::array({masked("ripple", 0.4, "overlay", 0.5, "none")});
    r["fx"] = J::array({fx("blur", 0.25, 0.3)});
    r["components"] = J::array({comp("edges")});
    signal.push_back(r);
  }
  J metal = J::array();
  {
    J r = rec("bone-chrome", "Chrome", "brushed metal sheen");
    r["lut"] = "gm-selenium";
    r["fx"] = J::array({fx("metal", 0.5, 0.5), fx("brushed", 0.4, 0.35)});
    r["components"] = J::array({J{{"kind", "edges"}, {"opacity", 0.5}}});
    metal.push_back(r);
  }
  {
    J r = rec("bone-emboss", "Emboss", "pressed into card");
    r["lut"] = "rx-bone-ink";
    r["fx"] = J::array({fx("emboss", 0.6, 0.5)});
    r["overlays"] = J::array({masked("marble", 0.3, "soft-light", 0.3, "ellipse")});
    r["global"] = global(0.1, 0.2, 0, "#d8d2c4");
    metal.push_back(r);
  }
  {
    J r = rec("bone-swirl", "Swirl", "liquid bend in the middle");
    r["lut"] = "rx-bone-riso";
    r["overlays"] = J::array({masked("swirl", 0.5, "source-over", 0.8, "circle")});
    r["components"] = J::array({J{{"kind", "cobalt"}, {"opacity", 0.45}, {"blend", "overlay"},
                                  {"filter", "blur"}, {"amount", 0.2}}});
    metal.push_back(r);
  }
  return group(
      "bone", "Bone Graphic", "blocks, edges and paper", top,
      J::array({group("bone-print", "Print", "inks and paper", print,
                      J::array({group("bone-print-cut", "Cut paper", "collage and stencil",
                                      cut)})),
                group("bone-signal", "Signal", "screens and tape", signal,
                      J::array({group("bone-signal-metal", "Metal", "sheen and relief",
                                      metal)}))}));
}

}  // namespace

// Builds the whole tree anew on each call and keeps no copy, so a caller may change its result
// freely. The roots stand in this order, with 15 + 13 + 14 = 42 recipes; a further root needs its
// own function and a place in this list.
nlohmann::ordered_json groups() { return J::array({zalu(), aura(), bone()}); }

}  // namespace recipes
