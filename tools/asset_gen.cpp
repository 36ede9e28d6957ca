// vesk_asset_gen: writes the looks root (the application's resources folder)
// into a folder, byte for byte the same on every run:
//   looks/builtin/      manifest and the built-in looks (33-point cubes, two VLT tables)
//   looks/recipes/      manifest of the recipe tree and the recipes' own LUTs
//   materials/          photos, generated textures, composites and collages
//   signatures/         manifest and the white-on-transparent marks
//   dna-library.json    the DNA record of every built-in look
//   demo-look.cube      the demo look
//   sample.jpg          the sample photo, 2400 x 1600
// The passports are written by vesk_passport_sign (their key is made fresh
// on every run); the contact sheet by vesk_contact_sheet.
//
// Usage: vesk_asset_gen OUT_DIR [--photos DIR]
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QSaveFile>
#include <QBuffer>
#include <QImageWriter>

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include "dna.h"
#include "json.h"
#include "look_model.h"
#include "lut.h"
#include "pictures.h"
#include "recipes.h"
#include "vesk_core.h"

namespace {

using J = nlohmann::ordered_json;

// Generates the looks root from code and a folder of photos. The writers funnel through
// writeBytes(), which resolves paths against gOut, and errors are noted in gFailed instead of
// stopping the run, so one pass reports as many problems as it can. writeLooks() hands its cube
// texts to writeDna(), which must therefore run after it. Manifests are written from the same
// tables that name the files, which keeps ids and paths in step.
QString gOut;
// Set by fail() and not reset; main() turns it into exit code 1. The writers' callers can
// therefore ignore the returned bool.
bool gFailed = false;

void fail(const std::string& what) {
  std::fprintf(stderr, "vesk_asset_gen: %s\n", what.c_str());
  gFailed = true;
}

bool writeBytes(const QString& rel, const QByteArray& bytes) {
  const QString path = gOut + "/" + rel;
  // QSaveFile does not create folders, so the parent path is made first.
  QDir().mkpath(QFileInfo(path).absolutePath());
  QSaveFile f(path);
  // The data goes to a temporary file that replaces the target only on commit(), so a failed write
  // leaves an earlier file as it was. The order of the three tests matters: a short write must not
  // reach commit().
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
    fail("cannot write " + path.toStdString());
    return false;
  }
  return true;
}

bool writeText(const QString& rel, const std::string& text) {
  return writeBytes(rel, QByteArray(text.data(), static_cast<qsizetype>(text.size())));
}

// ordered_json keeps keys in insertion order, so the layout follows the order in which the code
// adds them.
bool writeJson(const QString& rel, const J& j) { return writeText(rel, j.dump(2) + "\n"); }

QByteArray encodeImage(const QImage& img, const char* format, int quality) {
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  QImageWriter w(&buf, format);
  // A negative quality leaves the encoder's default in place; writeImage() passes -1 for PNG.
  if (quality >= 0) w.setQuality(quality);
  if (!w.write(img)) fail(std::string("cannot encode ") + format);
  return bytes;
}

bool writeImage(const QString& rel, const QImage& img, int quality = 88) {
  // The suffix decides the format. PNG keeps the image as it is, including transparency, while
  // anything else becomes JPEG, which has no alpha channel, and is converted to RGB32 first.
  const bool png = rel.endsWith(".png");
  return writeBytes(rel, encodeImage(png ? img : img.convertToFormat(QImage::Format_RGB32),
                                     png ? "png" : "jpeg", png ? -1 : quality));
}

// ---- numbers the core's JSON reader reads back exactly ------------------------

std::string exactNumber(double x) {
  // The test is a round trip through the core's own parser, compared with ==, because a text that
  // is exact for a standard parser may still come back one step off from another.
  auto reads = [&](const std::string& s) {
    auto v = vesk::json::parse(s);
    return v.ok() && v.value().is_number() && v.value().to_double() == x;
  };
  char buf[64];
  // Without a precision, to_chars gives the shortest text that identifies the double, which is the
  // preferred form if the core reads it back.
  auto r = std::to_chars(buf, buf + sizeof buf, x);
  std::string shortest(buf, r.ptr);
  if (reads(shortest)) return shortest;
  // Precision 16 means 17 significant digits, enough to identify any double; the higher values
  // offer the parser longer texts that may round differently.
  for (int prec = 16; prec <= 20; ++prec) {
    r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, prec);
    std::string s(buf, r.ptr);
    if (reads(s)) return s;
  }
  // Neighbours of the shortest text in its last digit.
  r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, 16);
  std::string base(buf, r.ptr);
  auto e = base.find('e');
  for (int d = -9; d <= 9; ++d) {
    std::string s = base;
    // The step replaces the last mantissa digit without a carry. If that digit is 7, d = -9 and -8
    // fall below 0 and are skipped, d = -7 to 2 try the digits 0 to 9, and larger steps are
    // skipped again.
    int digit = s[e - 1] - '0' + d;
    if (digit < 0 || digit > 9) continue;
    s[e - 1] = static_cast<char>('0' + digit);
    if (reads(s)) return s;
  }
  fail("no exact text for a DNA number");
  return shortest;
}

// ---- looks ------------------------------------------------------------------------

std::string lookFile(const looks::LookSpec& s) {
  // The path is relative to the looks root and is used for the file itself, the manifest entry and
  // the DNA record, so the three agree.
  return "looks/builtin/" + s.id + (s.vlt ? ".vlt" : ".cube");
}

// Appends one text per look in the order of builtinLooks(). writeDna() pairs texts[i] with look i,
// so nothing may be skipped or reordered here.
void writeLooks(std::vector<std::string>& texts) {
  const auto all = looks::builtinLooks();
  J brandsJ = J::array();
  for (const auto& b : looks::brands()) {
    J ids = J::array();
    // A look joins a brand by matching its brand id. One with an unknown brand would still be
    // written and listed under luts, but no brand would refer to it.
    for (const auto& s : all)
      if (s.brand == b.id) ids.push_back(s.id);
    brandsJ.push_back(J{{"id", b.id}, {"name", b.name}, {"description", b.description},
                        {"looks", ids}});
  }
  J luts = J::array();
  for (const auto& s : all) {
    luts.push_back(J{{"id", s.id},
                     {"name", s.name},
                     {"brand", s.brand},
                     {"file", lookFile(s)},
                     {"description", s.description}});
    std::string text = looks::cubeText(s, 33, s.name);
    writeText(QString::fromStdString(lookFile(s)), text);
    // The text is moved only after it has been written, since the move gives up its contents.
    texts.push_back(std::move(text));
  }
  writeJson("looks/builtin/manifest.json", J{{"brands", brandsJ}, {"luts", luts}});
}

void writeRecipes() {
  J luts = J::array();
  for (const auto& s : looks::recipeLuts()) {
    const std::string file = "looks/recipes/luts/" + s.id + ".cube";
    luts.push_back(J{{"id", s.id}, {"name", s.name}, {"file", file}});
    // These cubes use 25 points per axis instead of 33, which is 15625 entries against 35937, less
    // than half the size.
    writeText(QString::fromStdString(file), looks::cubeText(s, 25, s.name));
  }
  writeJson("looks/recipes/manifest.json", J{{"luts", luts}, {"groups", recipes::groups()}});
}

// The records are put together as text, not as J values, so that the digits chosen by
// exactNumber() reach the file unchanged. The features come from parsing the very texts that were
// written as look files.
void writeDna(const std::vector<std::string>& texts) {
  const auto all = looks::builtinLooks();
  std::string out = "[\n";
  for (size_t i = 0; i < all.size(); ++i) {
    auto cube = vesk::lut::parse_cube(texts[i]);
    if (!cube.ok()) {
      fail("look " + all[i].id + " does not parse");
      continue;
    }
    auto dna = vesk::Dna::from_cube(cube.value(), all[i].name, lookFile(all[i]));
    if (!dna.ok()) {
      fail("look " + all[i].id + ": " + dna.error());
      continue;
    }
    // As used here, f[0] to f[5] are the tone values, f[6] the saturation gain, f[7] the neutral
    // cast and f[8] to f[40] the 33 neutral luminances.
    const auto& f = dna.value().features;
    // Dumping through J adds the quotes and escapes special characters, so a name containing a
    // quote cannot break the record.
    auto name = [](const std::string& s) { return J(s).dump(); };
    std::string rec = "  {\"source\": {\"manifest\": {\"name\": " + name(all[i].name) +
                      ", \"id\": " + name(all[i].id) + ", \"brand\": " + name(all[i].brand) +
                      "}, \"file\": " + name(lookFile(all[i])) + "},\n   \"tone\": {";
    // The order must match f[0] to f[5], because the loop below pairs keys and features by index
    // alone.
    const char* keys[] = {"black_point", "white_point", "mid_18_lum", "gamma_fit",
                          "shadow_slope", "highlight_slope"};
    for (int k = 0; k < 6; ++k) rec += std::string("\"") + keys[k] + "\": " + exactNumber(f[k]) + ", ";
    rec += "\"max_neutral_cast\": " + exactNumber(f[7]) + ",\n    \"neutral\": [";
    for (size_t k = 0; k < 33; ++k) {
      if (k) rec += ", ";
      rec += "{\"lum\": " + exactNumber(f[8 + k]) + "}";
    }
    rec += "]},\n   \"color\": {\"saturation_gain\": " + exactNumber(f[6]) + "}}";
    out += rec + (i + 1 < all.size() ? ",\n" : "\n");
  }
  out += "]\n";
  writeText("dna-library.json", out);
}

// ---- pictures ---------------------------------------------------------------------

struct PhotoSource {
  const char* file;
  const char* id;
  const char* name;
};

// The order is part of the data: writeMaterials() picks photos by position, such as 4 for the fig
// and 7 for the astronaut. Add new entries at the end, or adjust those indices.
const PhotoSource kPhotos[] = {
    {"dandelions.jpg", "photo-dandelions", "Dandelions"},
    {"autumn-mountain.jpg", "photo-autumn-mountain", "Autumn mountain"},
    {"mountain-path.jpg", "photo-mountain-path", "Mountain path"},
    {"dogs-window.jpg", "photo-dogs-window", "Dogs at the window"},
    {"fig.jpg", "photo-fig", "Fig"},
    {"coffee.png", "photo-coffee", "Coffee"},
    {"chelsea.png", "photo-chelsea", "Chelsea the cat"},
    {"astronaut.png", "photo-astronaut", "Astronaut"},
    {"rocket.jpg", "photo-rocket", "Rocket launch"},
};

QImage loadPhoto(const QString& dir, const char* file) {
  QImage img(dir + "/" + file);
  // A photo that cannot be read marks the run as failed, and the null image is returned all the
  // same, so positions in the loaded list stay aligned with kPhotos.
  if (img.isNull()) fail(std::string("cannot read photo ") + file);
  return img.convertToFormat(QImage::Format_RGB32);
}

void writeSample(const QString& photos) {
  QImage sample = pictures::cropScale(loadPhoto(photos, "dandelions.jpg"), 2400, 1600);
  writeImage("sample.jpg", sample, 90);
}

void writeMaterials(const QString& photos) {
  // The category ids here are what the items below name in their "category" field, so the two must
  // be changed together.
  J cats = J::array({
      J{{"id", "photos"}, {"name", "原片"}, {"kind", "photo"}},
      J{{"id", "works"}, {"name", "作品"}, {"kind", "composite"}, {"blend", "source-over"},
        {"opacity", 0.9}},
      J{{"id", "textures"}, {"name", "纹理"}, {"kind", "texture"}, {"blend", "overlay"},
        {"opacity", 0.5}, {"scale", 1.2}},
      J{{"id", "collages"}, {"name", "拼接"}, {"kind", "collage"}, {"scale", 0.9}},
  });
  J items = J::array();
  std::vector<QImage> loaded;
  for (const auto& p : kPhotos) {
    QImage img = loadPhoto(photos, p.file);
    // The unscaled photo is kept, so works and collages are made from the source pixels and not
    // from the 1600-pixel JPEG.
    loaded.push_back(img);
    // Item paths are relative to materials/, unlike the look paths, which start at the root; the
    // prefix is added only when writing.
    const QString file = QString("photos/") + p.id + ".jpg";
    writeImage("materials/" + file, pictures::fitLongSide(img, 1600), 88);
    items.push_back(J{{"id", p.id}, {"name", p.name}, {"category", "photos"}, {"kind", "photo"},
                      {"file", file.toStdString()}});
  }
  struct Work {
    const char* id;
    const char* name;
    int photo;
    const char* kind;
  };
  const Work works[] = {{"work-cobalt-fig", "Cobalt fig", 4, "cobalt"},
                        {"work-leak-path", "Leaky path", 2, "leak"},
                        {"work-framed-dogs", "Framed friends", 3, "frame"}};
  // One counter runs through the whole function: works take 2901 to 2903, textures 2904 to 2909
  // and collages 2910 to 2912. Inserting an entry shifts the seed of every later picture and so
  // can change its contents.
  uint64_t seed = 2901;
  for (const auto& w : works) {
    const QString file = QString("works/") + w.id + ".jpg";
    writeImage("materials/" + file,
               pictures::composite(loaded[static_cast<size_t>(w.photo)], w.kind, 1200, seed++),
               88);
    items.push_back(J{{"id", w.id}, {"name", w.name}, {"category", "works"},
                      {"kind", "composite"}, {"file", file.toStdString()}});
  }
  struct Tex {
    const char* id;
    const char* name;
    const char* kind;
  };
  // The third column selects the generator and need not repeat the id: tex-bokeh is drawn by
  // "bokeh-field".
  const Tex texs[] = {{"tex-paper", "Rag paper", "paper"},
                      {"tex-dust", "Film dust", "dust"},
                      {"tex-grain", "Silver grain", "grain"},
                      {"tex-gradient", "Sunset gradient", "gradient"},
                      {"tex-bokeh", "Bokeh field", "bokeh-field"},
                      {"tex-concrete", "Concrete", "concrete"}};
  for (const auto& t : texs) {
    const QString file = QString("textures/") + t.id + ".jpg";
    writeImage("materials/" + file, pictures::texture(t.kind, 1024, 1024, seed++), 88);
    items.push_back(J{{"id", t.id}, {"name", t.name}, {"category", "textures"},
                      {"kind", "texture"}, {"file", file.toStdString()}});
  }
  {
    const QString f1 = "collages/collage-mountains.jpg";
    writeImage("materials/" + f1,
               pictures::collage({loaded[1], loaded[2], loaded[0], loaded[4]}, 1200, 800, 2,
                                 seed++),
               88);
    items.push_back(J{{"id", "collage-mountains"}, {"name", "Mountain grid"},
                      {"category", "collages"}, {"kind", "collage"}, {"file", f1.toStdString()}});
    const QString f2 = "collages/collage-prints.jpg";
    writeImage("materials/" + f2,
               pictures::scatter({loaded[3], loaded[6], loaded[5]}, 1200, 800, seed++), 88);
    items.push_back(J{{"id", "collage-prints"}, {"name", "Prints on the table"},
                      {"category", "collages"}, {"kind", "collage"}, {"file", f2.toStdString()}});
    const QString f3 = "collages/collage-strip.jpg";
    writeImage("materials/" + f3,
               pictures::collage({loaded[7], loaded[8], loaded[0]}, 1500, 600, 3, seed++), 88);
    items.push_back(J{{"id", "collage-strip"}, {"name", "Contact strip"}, {"category", "collages"},
                      {"kind", "collage"}, {"file", f3.toStdString()}});
  }
  writeJson("materials/manifest.json", J{{"categories", cats}, {"items", items}});
}

void writeSignatures() {
  struct Sig {
    const char* id;
    const char* name;
    const char* kind;
  };
  const Sig sigs[] = {{"tolv-wordmark", "TOLV wordmark", "wordmark"},
                      {"ring", "Ring monogram", "mark"},
                      {"star", "Star", "mark"},
                      {"sun", "Sun", "mark"},
                      {"stroke", "Brush stroke", "mark"},
                      {"seal", "Seal", "mark"}};
  J list = J::array();
  for (const auto& s : sigs) {
    const QString id = s.id;
    const QString file = "signatures/" + id + ".png";
    // Except for the wordmark, the id is also the name of the drawing, so renaming an id means
    // changing pictures::mark() too. The .png suffix makes writeImage() keep the transparent
    // background.
    writeImage(file, pictures::mark(id == "tolv-wordmark" ? QString("wordmark") : id));
    list.push_back(J{{"id", s.id}, {"name", s.name}, {"file", file.toStdString()},
                     {"kind", s.kind}});
  }
  J placements = J::array();
  // The arrays are parallel: index v selects from vs, vn and vName, index h from hs, hn and hName.
  // For v = 0 and h = 2 the loop yields id "tr", name "Top right", h "right" and v "top".
  const char* vs[] = {"top", "middle", "bottom"};
  const char* hs[] = {"left", "center", "right"};
  const char* vn[] = {"t", "m", "b"};
  const char* hn[] = {"l", "c", "r"};
  const char* vName[] = {"Top", "Middle", "Bottom"};
  const char* hName[] = {"left", "centre", "right"};
  for (int v = 0; v < 3; ++v)
    for (int h = 0; h < 3; ++h)
      placements.push_back(J{{"id", std::string(vn[v]) + hn[h]},
                             {"name", std::string(vName[v]) + " " + hName[h]},
                             {"h", hs[h]},
                             {"v", vs[v]}});
  J sizes = J::array({J{{"id", "s"}, {"name", "Small"}, {"markHeight", 0.06}, {"wordWidth", 0.18}},
                      J{{"id", "m"}, {"name", "Medium"}, {"markHeight", 0.09}, {"wordWidth", 0.26}},
                      J{{"id", "l"}, {"name", "Large"}, {"markHeight", 0.13}, {"wordWidth", 0.36}}});
  writeJson("signatures/manifest.json", J{{"margin", 0.04},
                                           {"signatures", list},
                                           {"placements", placements},
                                           {"sizes", sizes}});
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QStringList args = app.arguments();
  args.removeFirst();
  // The default folder is a macro fixed at build time; --photos replaces it, and the last one
  // given wins.
  QString photos = VESK_SHARED_PHOTOS;
  QStringList positional;
  for (int i = 0; i < args.size(); ++i) {
    // A trailing --photos without a value falls through to the positional list, so "OUT --photos"
    // counts two entries and ends in the usage message.
    if (args[i] == "--photos" && i + 1 < args.size())
      photos = args[++i];
    else
      positional << args[i];
  }
  if (positional.size() != 1) {
    std::fprintf(stderr, "usage: vesk_asset_gen OUT_DIR [--photos DIR]\n");
    return 2;
  }
  gOut = QDir(positional[0]).absolutePath();
  std::vector<std::string> texts;
  // texts is filled by writeLooks() and read by writeDna(), so these calls must keep their order;
  // writeRecipes() between them does not touch it.
  writeLooks(texts);
  writeRecipes();
  writeDna(texts);
  const auto demo = looks::demoLook();
  writeText("demo-look.cube", looks::cubeText(demo, 33, demo.name));
  writeSample(photos);
  writeMaterials(photos);
  writeSignatures();
  // Files that could be written remain in place even when the exit code is 1.
  return gFailed ? 1 : 0;
}
