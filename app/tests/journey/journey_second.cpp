// The journey's second process: starts from what the first one saved (the
// preferences in the shared HOME, the files in <outdir>/files), opens the
// saved project and exports its render, checks a built-in passport and one
// signed here with a fresh key, fits a cube from the recipe in the LUT lab,
// bends its curve, exports it, uses it as the look and exports the photo.
#include "journey_harness.h"

#include "vesk_core.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>

#include <nlohmann/json.hpp>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

// The recipe the first process worked with, when it does not name one.
const char* const kDefaultRecipeId = "zalu-backlit";
// Compared with the ids in the model's built-in list; stepPassports stops early when no entry
// carries it.
const char* const kBuiltinPassportId = "halvard-h2-daylight";

// A file that cannot be opened gives the same empty array as an empty file, so callers test for
// emptiness or let the later parsing fail.
QByteArray readBytes(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

// Replaces whatever the file held. A short write counts as a failure, just like a file that cannot
// be opened.
bool writeBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A PNG read back with libpng, samples as stored (16-bit big-endian or 8-bit).
struct Png {
  int width = 0;
  int height = 0;
  int bitDepth = 0;
  // -1 is no PNG colour type, so an unfilled struct cannot be taken for a greyscale image, whose
  // type is 0.
  int colorType = -1;
  std::vector<uint8_t> bytes;  // rows packed, width * channels * bitDepth / 8 bytes each
  // Bytes from one row's start to the next. The floor of 1 on the height keeps a default, empty
  // Png from dividing by zero.
  int rowBytes() const { return int(bytes.size() / size_t(std::max(height, 1))); }
};

// Decodes from memory: the whole file is loaded first, then libpng pulls its bytes through a
// callback. No conversion is requested, so the samples stay exactly as the file stores them, which
// the byte comparisons in stepProject depend on.
std::optional<Png> readPng(const QString& path) {
  const QByteArray data = readBytes(path);
  // The size test has to come first, because png_sig_cmp looks at eight bytes. It returns 0 when
  // they match the PNG signature.
  if (data.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(data.constData()), 0, 8) != 0)
    return std::nullopt;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return std::nullopt;
  }
  // The read position inside the loaded file. It starts at 0, not after the signature, because
  // libpng reads the signature again itself.
  struct Reader {
    const QByteArray* data;
    size_t at;
  } reader{&data, 0};
  Png out;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return std::nullopt;
  }
  // libpng expects exactly n bytes from each call. A request past the end of the data raises
  // png_error, which does not return, so the copy below it never reads beyond the array.
  png_set_read_fn(png, &reader, [](png_structp p, png_bytep dst, png_size_t n) {
    auto* r = static_cast<Reader*>(png_get_io_ptr(p));
    if (r->at + n > size_t(r->data->size())) png_error(p, "truncated");
    std::memcpy(dst, r->data->constData() + r->at, n);
    r->at += n;
  });
  png_read_info(png, info);
  out.width = int(png_get_image_width(png, info));
  out.height = int(png_get_image_height(png, info));
  out.bitDepth = png_get_bit_depth(png, info);
  out.colorType = png_get_color_type(png, info);
  // Asked from libpng so that channels and depth are already counted: 820 RGBA pixels of 16 bits
  // make 820 * 4 * 2 = 6560 bytes.
  const size_t rowBytes = png_get_rowbytes(png, info);
  out.bytes.resize(rowBytes * size_t(out.height));
  std::vector<png_bytep> rows(size_t(out.height));
  // The row pointers lead into one packed buffer, so out.bytes must have its final size before
  // they are taken.
  for (int y = 0; y < out.height; ++y) rows[size_t(y)] = out.bytes.data() + rowBytes * size_t(y);
  png_read_image(png, rows.data());
  // Reads on through the chunks after the pixels, so a file cut off behind its image data is
  // rejected as well.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return out;
}

// The first 16 hex digits of the SHA-256 of a base64url public key's bytes,
// as the passport line names a signer.
QString keyFingerprint(const QByteArray& rawKey) {
  // Hashes the raw key bytes, not their base64 text. The 32-byte digest makes 64 lower-case hex
  // digits, of which the first 16 stand for its first 8 bytes.
  return QString::fromLatin1(QCryptographicHash::hash(rawKey, QCryptographicHash::Sha256).toHex().left(16));
}

// The padding is left off: a 32-byte key becomes 43 characters and a 64-byte signature 86.
QByteArray base64Url(const QByteArray& raw) {
  return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Runs a tool; its output, or nothing (with a failure) when it fails.
std::optional<QByteArray> runTool(Journey& j, const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  // waitForFinished is false both when the program could not be started and when it runs past 60
  // seconds. The exit code means something only after a normal exit, hence the order of the tests.
  if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    j.fail(QStringLiteral("%1 %2 failed: %3").arg(program, args.join(' '), QString::fromLocal8Bit(p.readAllStandardError())));
    return std::nullopt;
  }
  // Standard output only; what the tool wrote to standard error is used in the failure message
  // alone.
  return p.readAllStandardOutput();
}

// A passport of the built-in list re-signed with a key made here (OpenSSL's
// Ed25519): the same measurements, another signer. Returns the key's raw
// 32 bytes, or nothing.
std::optional<QByteArray> signWithFreshKey(Journey& j, const QByteArray& source, const QString& outPath) {
  // The last argument turns exceptions off, so bad JSON comes back as a discarded value for the
  // check below. The ordered type keeps the passport's keys in their original order.
  nlohmann::ordered_json p = nlohmann::ordered_json::parse(source.begin(), source.end(), nullptr, false);
  if (!j.check(!p.is_discarded() && p.is_object(), QStringLiteral("the built-in passport is JSON"))) return std::nullopt;
  p["license"]["holder"] = "Journey field test";
  // The old signature is cleared before the canonical text is taken, so the text that gets signed
  // comes from a passport without one.
  p["signature"] = nullptr;
  const std::string unsignedText = p.dump();
  // The canonical text is fetched in two calls: with no buffer the call gives the length needed,
  // and the second call fills an array of just that size.
  const int64_t n = vesk_passport_canonical(unsignedText.data(), unsignedText.size(), nullptr, 0);
  if (!j.check(n > 0, QStringLiteral("the passport has a canonical text"))) return std::nullopt;
  QByteArray canonical(qsizetype(n), '\0');
  vesk_passport_canonical(unsignedText.data(), unsignedText.size(), canonical.data(), size_t(canonical.size()));

  // The new private key lives only in this directory, which is deleted with its contents when the
  // function returns on whatever path.
  QTemporaryDir tmp;
  const QString key = tmp.filePath(QStringLiteral("key.pem"));
  const QString canon = tmp.filePath(QStringLiteral("canonical.txt"));
  const QString sig = tmp.filePath(QStringLiteral("signature.bin"));
  if (!j.check(tmp.isValid() && writeBytes(canon, canonical), QStringLiteral("wrote the canonical text")))
    return std::nullopt;
  if (!runTool(j, QStringLiteral("openssl"), {"genpkey", "-algorithm", "ed25519", "-out", key})) return std::nullopt;
  // Ed25519 signs the message itself and not a digest made beforehand; -rawin tells pkeyutl that
  // the input file is such a message.
  if (!runTool(j, QStringLiteral("openssl"), {"pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", canon, "-out", sig}))
    return std::nullopt;
  // With no -out argument the DER bytes go to standard output, which is what runTool hands back.
  const std::optional<QByteArray> der =
      runTool(j, QStringLiteral("openssl"), {"pkey", "-in", key, "-pubout", "-outform", "DER"});
  if (!der) return std::nullopt;
  // SubjectPublicKeyInfo of Ed25519: a 12-byte header, then the 32 key bytes.
  const QByteArray signature = readBytes(sig);
  // 44 is the 12-byte header plus the 32 key bytes, which makes taking the last 32 bytes below
  // correct. A signature file that could not be read is empty and fails here too.
  if (!j.check(der->size() == 44 && signature.size() == 64, QStringLiteral("an Ed25519 key and signature")))
    return std::nullopt;
  const QByteArray rawKey = der->right(32);
  // Each inner pair becomes a key and its value, so this builds a JSON object. The key already
  // exists with a null value, so it keeps its place in the ordered passport.
  p["signature"] = {{"alg", "ed25519"},
                    {"public_key", base64Url(rawKey).toStdString()},
                    {"value", base64Url(signature).toStdString()}};
  // The file is indented and ends in a newline, unlike the compact text passed on above. The
  // signature covers the canonical text, not the bytes written here.
  const std::string text = p.dump(2) + "\n";
  if (!j.check(writeBytes(outPath, QByteArray::fromStdString(text)), QStringLiteral("wrote ") + outPath))
    return std::nullopt;
  return rawKey;
}

// Opens a section of the control column by its disclosure title, unless open.
bool openSection(Journey& j, const QString& id, const QString& title) {
  // The id is the section's key in the model, while the title is the label that gets clicked; both
  // must belong to the same section.
  if (j.model()->openSections().count(id)) return true;
  if (!j.click(title)) return false;
  return j.waitFor([&] { return j.model()->openSections().count(id) > 0; }, QStringLiteral("section ") + id + " open",
                   5000);
}

// The group ids from the top of the recipe tree down to the recipe, or none.
bool recipePath(const std::vector<RecipeGroup>& groups, const QString& id, std::vector<const RecipeGroup*>& path,
                const Recipe** found) {
  // Depth-first search. A group is pushed before it is searched and popped again on a miss, so on
  // success the path holds only the recipe's ancestors, outermost first. With A holding a, and B
  // holding C holding x, a search for x pushes and drops A, then ends with B, C. The pointers lead
  // into the caller's groups and last only as long as those do.
  for (const RecipeGroup& g : groups) {
    path.push_back(&g);
    if (g.recipes) {
      // A group's own recipes are looked at before its child groups, and the first match wins. On
      // a miss *found is left untouched.
      for (const Recipe& r : *g.recipes)
        if (r.id == id) {
          *found = &r;
          return true;
        }
    }
    if (g.children && recipePath(*g.children, id, path, found)) return true;
    path.pop_back();
  }
  return false;
}

// What the second process needs to know about the first. The initial values stand in for whatever
// the record leaves out.
struct FirstRecord {
  QString recipeId = QString::fromLatin1(kDefaultRecipeId);
  double uiScale = 1.26;
  // The brushed area of the 820 canvas: x0, y0 inclusive, x1, y1 exclusive.
  int box[4] = {0, 0, 0, 0};
  // While this is false no pixel counts as brushed, so stepProject demands equality over the whole
  // canvas.
  bool haveBox = false;
};

FirstRecord readFirstRecord(Journey& j) {
  FirstRecord r;
  const QByteArray bytes = readBytes(j.filesDir() + QStringLiteral("/first.json"));
  const QJsonObject o = QJsonDocument::fromJson(bytes).object();
  // A missing file, broken JSON and an empty object all end up as an empty object here. The
  // failure is counted and the defaults are used, so the steps still run.
  if (!j.check(!o.isEmpty(), QStringLiteral("files/first.json holds the first process's record"))) return r;
  if (o.contains(QStringLiteral("recipeId"))) r.recipeId = o.value(QStringLiteral("recipeId")).toString();
  if (o.contains(QStringLiteral("uiScale"))) r.uiScale = o.value(QStringLiteral("uiScale")).toDouble();
  // The mask's bounds as x, y, width, height on the canvas; a pixel more on
  // each side takes in the mixing's soft edge.
  const QJsonArray box = o.value(QStringLiteral("maskBox")).toArray();
  // A maskBox of 100, 200, 50, 40 becomes x from 99 up to but not including 151, and y from 199 up
  // to but not including 241. At the canvas edge a bound may be -1 or 821, which does no harm
  // because the box is only compared with pixel positions and never used as an index.
  if (box.size() == 4 && box[2].toInt() > 0 && box[3].toInt() > 0) {
    r.box[0] = box[0].toInt() - 1;
    r.box[1] = box[1].toInt() - 1;
    r.box[2] = box[0].toInt() + box[2].toInt() + 1;
    r.box[3] = box[1].toInt() + box[3].toInt() + 1;
    r.haveBox = true;
  }
  j.check(r.haveBox, QStringLiteral("files/first.json names the brushed area (maskBox)"));
  return r;
}

// ---- step 13 ---------------------------------------------------------------------------------------

void stepProject(Journey& j, const FirstRecord& first) {
  // Checks the restored settings first, then opens the project, exports its render and compares
  // that file with the recipe render and with the preview. A failure that leaves nothing to
  // compare returns early, and the later steps of the journey still run.
  j.step(QStringLiteral("13 open project, export render"));
  VeskModel* m = j.model();
  // What the first process set in SETTINGS came back through the preferences.
  j.check(m->theme() == TolvTheme::white, QStringLiteral("the white theme is read back"));
  // The scale has been through stored text, so it is compared with a small tolerance and not for
  // exact equality.
  j.check(std::abs(m->uiScale() - first.uiScale) < 1e-9,
          QStringLiteral("the scale %1 is read back (got %2)").arg(first.uiScale).arg(m->uiScale()));
  {
    // The window itself is white: the empty preview's corner.
    const QImage g = j.window()->grabWindow();
    // A point near the lower left corner, 20 pixels in from both edges. Lightness runs from 0 to
    // 255.
    const QColor c = g.pixelColor(20, g.height() - 20);
    j.check(c.lightness() > 200, QStringLiteral("the window's background is light (lightness %1)").arg(c.lightness()));
  }
  if (openSection(j, QStringLiteral("settings"), QStringLiteral("SETTINGS"))) {
    // 1.26 gives "126%". Rounding keeps a product that lands a hair under 126 from being cut down
    // to 125.
    const QString percent = QString::asprintf("%d%%", int(std::lround(first.uiScale * 100)));
    j.check(j.hasText(percent), QStringLiteral("SETTINGS shows ") + percent);
    // The search is quiet, so a missing label is counted once, by this check, and not a second
    // time by find.
    j.check(j.find(QStringLiteral("→ BLACK"), nullptr, true) != nullptr,
            QStringLiteral("SETTINGS offers \"→ BLACK\" in the white theme"));
  }

  const QString projectPath = j.filesDir() + QStringLiteral("/journey.vesk.json");
  j.check(QFileInfo(projectPath).isFile(), QStringLiteral("files/journey.vesk.json was saved by the first process"));
  if (!openSection(j, QStringLiteral("project"), QStringLiteral("PROJECT"))) return;
  // The answer has to be queued before the click, since a panel that finds none behaves as if it
  // was cancelled. The number of requests is also taken first, so the check below can tell that
  // exactly one was added.
  j.panels().answer(projectPath);
  const size_t before = j.panels().requests().size();
  if (!j.click(QStringLiteral("Open project"))) return;
  const QString lineBefore = m->projectLine();
  // Either an open project or a changed line ends the wait, so a refused file does not have to use
  // up the full minute. The test of projectOpen afterwards decides which of the two it was.
  if (!j.waitFor([&] { return m->projectOpen() || m->projectLine() != lineBefore; },
                 QStringLiteral("the project to open"), 60000) ||
      !m->projectOpen()) {
    j.fail(QStringLiteral("project line: ") + m->projectLine());
    return;
  }
  if (j.check(j.panels().requests().size() == before + 1, QStringLiteral("one open panel for the project"))) {
    const auto& r = j.panels().requests().back();
    j.check(r.kind == QLatin1String("open") && r.filters.join(' ').contains(QLatin1String("*.json")),
            QStringLiteral("the project panel offers JSON files: ") + r.filters.join(' '));
  }
  j.check(m->projectLine().startsWith(QStringLiteral("journey.vesk.json · ")),
          QStringLiteral("project line names the file: ") + m->projectLine());
  j.check(m->status() == QStringLiteral("820 × 820 · PROJECT"), QStringLiteral("status: ") + m->status());
  j.check(!m->activeRecipe(), QStringLiteral("opening a project leaves the recipe road"));

  const QString renderPath = j.filesDir() + QStringLiteral("/project-16.png");
  // A render left by an earlier run is removed, so the file read back below can only come from
  // this export.
  QFile::remove(renderPath);
  j.panels().answer(renderPath);
  if (!j.click(QStringLiteral("Export render"))) return;
  const QString saved = QStringLiteral("Saved project-16.png · 820 × 820 · 16-bit");
  if (!j.waitFor([&] { return m->projectLine() == saved; }, QStringLiteral("\"") + saved + "\"", 30000)) {
    j.fail(QStringLiteral("project line: ") + m->projectLine());
    return;
  }
  j.check(j.panels().requests().back().suggestedName == QStringLiteral("vesk-project-16bit.png"),
          QStringLiteral("suggested name: ") + j.panels().requests().back().suggestedName);
  j.check(j.hasText(saved), QStringLiteral("PROJECT shows the saved line"));

  // The project's render against the first process's recipe render: equal
  // everywhere but where the brush painted (the mask is not saved).
  const std::optional<Png> project = readPng(renderPath);
  const std::optional<Png> recipe = readPng(j.filesDir() + QStringLiteral("/recipe-16.png"));
  if (!j.check(project && recipe, QStringLiteral("libpng reads project-16.png and files/recipe-16.png"))) return;
  j.check(project->width == 820 && project->height == 820 && project->bitDepth == 16 &&
              project->colorType == PNG_COLOR_TYPE_RGBA,
          QStringLiteral("project-16.png is 820 × 820 RGBA 16-bit"));
  // The loop below walks both buffers with one stride and one pixel size, so it may only run when
  // the two formats agree.
  if (!j.check(project->width == recipe->width && project->height == recipe->height &&
                   project->bitDepth == recipe->bitDepth && project->colorType == recipe->colorType,
               QStringLiteral("both renders have one format")))
    return;
  // For the expected format this is 6560 bytes a row, and 6560 / 820 = 8 bytes a pixel.
  const int stride = project->rowBytes();
  const int pixelBytes = stride / project->width;
  long outsideDiffer = 0, insideDiffer = 0, outside = 0;
  int worst = 0;
  for (int y = 0; y < project->height; ++y) {
    for (int x = 0; x < project->width; ++x) {
      // The lower bounds belong to the box and the upper ones do not, matching how readFirstRecord
      // builds it.
      const bool inBox =
          first.haveBox && x >= first.box[0] && x < first.box[2] && y >= first.box[1] && y < first.box[3];
      const uint8_t* a = project->bytes.data() + size_t(y) * size_t(stride) + size_t(x * pixelBytes);
      const uint8_t* b = recipe->bytes.data() + size_t(y) * size_t(stride) + size_t(x * pixelBytes);
      // Compares all channels of the pixel at once, alpha included.
      const bool same = std::memcmp(a, b, size_t(pixelBytes)) == 0;
      if (inBox) {
        if (!same) ++insideDiffer;
        continue;
      }
      ++outside;
      if (!same) {
        ++outsideDiffer;
        // Each sample is two bytes with the high one first, so 0x12 0x34 reads as 4660. Only the
        // largest difference is kept, to show in the message how far off a mismatch is.
        for (int c = 0; c < pixelBytes; c += 2)
          worst = std::max(worst, std::abs(((a[c] << 8) | a[c + 1]) - ((b[c] << 8) | b[c + 1])));
      }
    }
  }
  std::printf("journey: project render vs recipe render: %ld of %ld pixels outside the brushed area differ (max %d "
              "of 65535), %ld inside differ\n",
              outsideDiffer, outside, worst, insideDiffer);
  // There is no tolerance: a single pixel that differs in a single bit outside the box fails the
  // step.
  j.check(outsideDiffer == 0, QStringLiteral("the project's render equals the recipe's outside the brushed area "
                                             "(%1 pixels differ, by up to %2)")
                                  .arg(outsideDiffer)
                                  .arg(worst));
  // The preview shows that render: its 8-bit pixels are the high bytes.
  if (m->preview()) {
    // This format lays the bytes out as R, G, B, A on every platform, the same order as the PNG's
    // samples.
    const QImage shown = m->preview()->convertToFormat(QImage::Format_RGBA8888);
    long off = 0;
    if (j.check(shown.width() == project->width && shown.height() == project->height,
                QStringLiteral("the preview is the project's %1 × %2").arg(project->width).arg(project->height))) {
      for (int y = 0; y < shown.height(); ++y) {
        const uint8_t* row = shown.constScanLine(y);
        const uint8_t* wide = project->bytes.data() + size_t(y) * size_t(stride);
        // Sample i of the preview faces the high byte at 2 * i: the green of the second pixel is i
        // = 5 and is compared with byte 10. The low byte is dropped, not rounded, so 0x80FF has to
        // show as 0x80.
        for (int i = 0; i < shown.width() * 4; ++i)
          if (row[i] != wide[2 * i]) ++off;
      }
      j.check(off == 0, QStringLiteral("the preview equals the high bytes of the exported render (%1 samples off)")
                            .arg(off));
    }
  }
  // The counterpart of the equality check: if nothing differed inside the box, leaving it out of
  // the comparison would have no ground. Without a box there is nothing to demand.
  j.check(!first.haveBox || insideDiffer > 0,
          QStringLiteral("inside the brushed area the recipe render differs (the brush is not in the project)"));
  j.shot(QStringLiteral("project"));
}

// ---- step 14 ---------------------------------------------------------------------------------------

QString passportNumbers(const QByteArray& passport) {
  // Builds the middle of the expected line from the passport's own stated figures, without
  // recomputing them. Averages of 0.8 and 2.1 over 24 patches read "24 patches · avg 0.800 · max
  // 2.100" with the second as the maximum; absent fields count as zero.
  const QJsonObject de = QJsonDocument::fromJson(passport).object().value(QStringLiteral("delta_e")).toObject();
  const int count = QJsonDocument::fromJson(passport).object().value(QStringLiteral("patches")).toArray().size();
  return QString::asprintf("%d patches · avg %.3f · max %.3f", count, de.value(QStringLiteral("avg")).toDouble(),
                           de.value(QStringLiteral("max")).toDouble());
}

// Loads one set of measurements under two signers, so the expected lines differ in the name, the
// verdict on the signature and the key, while the numbers stay the same.
void stepPassports(Journey& j) {
  j.step(QStringLiteral("14 passports"));
  VeskModel* m = j.model();
  if (!openSection(j, QStringLiteral("source"), QStringLiteral("SOURCE"))) return;
  const QString assets = QStringLiteral(VESK_ASSETS_DIR);
  const std::vector<BuiltinPassport>& list = m->builtinPassports();
  const BuiltinPassport* card = nullptr;
  for (const BuiltinPassport& p : list)
    if (p.id == QLatin1String(kBuiltinPassportId)) card = &p;
  if (!j.check(card != nullptr, QStringLiteral("the built-in list holds ") + kBuiltinPassportId)) return;
  const QString name = card->name;
  const QByteArray builtin = readBytes(assets + QStringLiteral("/passports/") + card->file);
  // A trailing newline in the key file would be an illegal character under the strict decoding, so
  // it is trimmed first. Bad input decodes to an empty array, which the length test below catches.
  const std::optional<QByteArray> demoKey = QByteArray::fromBase64Encoding(
      readBytes(assets + QStringLiteral("/passports/demo-signer.pub")).trimmed(),
      QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors)
                                               .decoded;
  if (!j.check(!builtin.isEmpty() && demoKey && demoKey->size() == 32,
               QStringLiteral("the built-in passport and the demo signer's key are readable")))
    return;

  if (!j.click(name)) return;
  // The whole line is put together from the files on disk and compared exactly, so wording,
  // numbers and fingerprint are all checked at once.
  const QString want = name + QStringLiteral(" · VALID · ") + passportNumbers(builtin) +
                       QStringLiteral(" · signature VERIFIED · key ") + keyFingerprint(*demoKey);
  if (!j.waitFor([&] { return m->passportLine() == want; }, QStringLiteral("\"") + want + "\"", 5000))
    j.fail(QStringLiteral("passport line: ") + m->passportLine());
  j.check(j.hasText(want), QStringLiteral("SOURCE shows the built-in passport's line"));

  const QString fieldPath = j.filesDir() + QStringLiteral("/field-passport.json");
  const std::optional<QByteArray> freshKey = signWithFreshKey(j, builtin, fieldPath);
  if (!freshKey) return;
  // If both keys were the same, the fingerprints could not show which signer the line names.
  j.check(*freshKey != *demoKey, QStringLiteral("the fresh key is not the demo key"));
  j.panels().answer(fieldPath);
  if (!j.click(QStringLiteral("Import .passport…"))) return;
  // The numbers still come from the built-in passport, because signing again changed only the
  // holder and the signature.
  const QString want2 = QStringLiteral("field-passport.json · VALID · ") + passportNumbers(builtin) +
                        QStringLiteral(" · signature valid, signer not trusted · key ") + keyFingerprint(*freshKey);
  if (!j.waitFor([&] { return m->passportLine() == want2; }, QStringLiteral("\"") + want2 + "\"", 5000))
    j.fail(QStringLiteral("passport line: ") + m->passportLine());
  const auto& r = j.panels().requests().back();
  j.check(r.kind == QLatin1String("open") && r.filters.join(' ').contains(QLatin1String("*.json")),
          QStringLiteral("the passport panel offers JSON files: ") + r.filters.join(' '));
  j.check(j.hasText(want2), QStringLiteral("SOURCE shows the imported passport's line"));
  j.shot(QStringLiteral("passports"));
}

// ---- step 15 ---------------------------------------------------------------------------------------

bool applyRecipe(Journey& j, const QString& id) {
  // Looks the recipe up in the model's tree, then reaches it through the window by opening its
  // groups from the outside in, since find sees only visible items.
  VeskModel* m = j.model();
  std::vector<const RecipeGroup*> path;
  const Recipe* recipe = nullptr;
  if (!j.check(recipePath(m->recipes(), id, path, &recipe), QStringLiteral("the recipe tree holds ") + id))
    return false;
  if (!openSection(j, QStringLiteral("recipes"), QStringLiteral("手法 · TECHNIQUES"))) return false;
  for (const RecipeGroup* g : path) {
    // Groups that are already open are passed over, so their labels are not clicked again.
    if (m->openRecipeGroups().count(g->id)) continue;
    if (!j.click(g->name)) return false;
    if (!j.waitFor([&] { return m->openRecipeGroups().count(g->id) > 0; }, QStringLiteral("group ") + g->name, 5000))
      return false;
  }
  if (!j.click(recipe->name)) return false;
  return j.waitFor(
      [&] {
        // The active recipe alone does not prove a finished render, so a result must exist too and
        // the status must have moved on from "Rendering".
        return m->activeRecipe() && m->activeRecipe()->id == id && m->recipeResult() &&
               !m->recipeStatus().startsWith(QStringLiteral("Rendering"));
      },
      QStringLiteral("the render of ") + recipe->name, 120000);
}

// Goes from the sample through the recipe to a fitted cube, bends its master curve and exports it.
// stepUseCube carries on with the cube this step leaves in the lab.
void stepLab(Journey& j, const FirstRecord& first) {
  j.step(QStringLiteral("15 sample, recipe, fit, curve, export cube"));
  VeskModel* m = j.model();
  if (!openSection(j, QStringLiteral("source"), QStringLiteral("SOURCE"))) return;
  if (!j.click(QStringLiteral("Sample"))) return;
  // A preview may still be there from the project, so the wait also asks that the project is
  // closed before it accepts one as the sample's.
  if (!j.waitFor([&] { return !m->projectOpen() && m->preview() && m->status().contains(QStringLiteral(" × ")); },
                 QStringLiteral("the sample"), 30000))
    return;
  if (!applyRecipe(j, first.recipeId)) return;
  j.waitIdle();

  if (!openSection(j, QStringLiteral("lab"), QStringLiteral("LUT LAB"))) return;
  if (!j.click(QStringLiteral("33³"))) return;
  j.check(m->labSize() == 33, QStringLiteral("33³ is chosen"));
  if (!j.click(QStringLiteral("Fit LUT"))) return;
  if (!j.waitFor([&] { return m->labReport() && m->labStatus().startsWith(QStringLiteral("Fitted 33³ from ")); },
                 QStringLiteral("the 33³ fit"), 180000)) {
    j.fail(QStringLiteral("lab status: ") + m->labStatus());
    return;
  }
  j.check(m->labReport()->patches.size() == 24,
          QStringLiteral("the fit reports 24 patches (%1)").arg(m->labReport()->patches.size()));
  j.check(j.hasText(QStringLiteral("24 PATCHES · target | fitted")), QStringLiteral("the patch grid is shown"));
  // Sets the starting point for the wait after the drag, where the same ending has to appear.
  j.check(!m->labStatus().endsWith(QStringLiteral(" · shape on")), QStringLiteral("a fresh fit is not shaped"));

  // Bend the master curve: press on the diagonal's middle (a new point) and
  // draw it up by a fifth of the height.
  QQuickItem* curve = j.find(QStringLiteral("Tone curve"));
  // The curve must be in view and at rest before its scene coordinates are taken, or the drag
  // would press somewhere else.
  if (!curve || !j.reveal(curve)) return;
  j.settle();
  j.check(m->labCurveChannel() == 0, QStringLiteral("the master curve is shown"));
  const double w = curve->width(), h = curve->height();
  // The middle is floored to a whole pixel of the item. On an unscaled curve of 240 by 240 the
  // press lands at 120, 120 and the rise is 48 pixels, so the release is at 120, 72.
  const QPoint from = curve->mapToScene(QPointF(std::floor(w / 2), std::floor(h / 2))).toPoint();
  const int rise = int(std::lround(h / 5));
  const QPoint to = from - QPoint(0, rise);
  std::vector<double> followed;
  // Notes the height of the middle point at each change. Three points mean the two ends and the
  // new one, so changes before the point exists are ignored.
  const auto conn = QObject::connect(m, &VeskModel::labCurvesChanged, [&] {
    const auto& c = m->labCurves();
    if (!c.empty() && c[0].size() == 3) followed.push_back(c[0][1].y);
  });
  j.drag(from, to);
  // The recorder refers to local variables, so it is disconnected as soon as the drag is over.
  QObject::disconnect(conn);
  const auto& master = m->labCurves().at(0);
  if (j.check(master.size() == 3, QStringLiteral("the drag added one point (%1 points)").arg(master.size()))) {
    const QPointF local = curve->mapFromScene(QPointF(to));
    // Curve values grow upwards while item coordinates grow downwards, hence the subtraction. A
    // release at 120, 72 on a 240 by 240 curve means x 0.5 and y 1 - 72 / 240 = 0.7. The tolerance
    // is one and a half pixels each way.
    const double wantY = 1 - local.y() / h, wantX = local.x() / w;
    j.check(std::abs(master[1].x - wantX) < 1.5 / w && std::abs(master[1].y - wantY) < 1.5 / h,
            QStringLiteral("the point sits under the release (%1, %2) vs (%3, %4)")
                .arg(master[1].x)
                .arg(master[1].y)
                .arg(wantX)
                .arg(wantY));
    // The drag moves in one-pixel steps, so a rise of 48 pixels needs at least 48 updates, none
    // lower than the one before. A point that merely jumped to the release would give too few.
    bool rising = followed.size() >= size_t(rise);
    for (size_t i = 1; i < followed.size(); ++i) rising = rising && followed[i] >= followed[i - 1];
    j.check(rising, QStringLiteral("the point followed every position of the drag (%1 updates for %2 pixels)")
                        .arg(followed.size())
                        .arg(rise));
  }
  // The cube is composed again in the background after every move; the
  // last composition reports the shape.
  if (!j.waitFor(
          [&] {
            // The suffix may already come from a composition started in the middle of the drag, so
            // the thread pool must also be idle before the cube counts as final.
            return m->labStatus().startsWith(QStringLiteral("Fitted 33³ from ")) &&
                   m->labStatus().endsWith(QStringLiteral(" · shape on")) &&
                   QThreadPool::globalInstance()->activeThreadCount() == 0;
          },
          QStringLiteral("\"· shape on\" after the curve"), 60000))
    j.fail(QStringLiteral("lab status after the curve: ") + m->labStatus());
  j.check(m->labReport() && m->labReport()->patches.size() == 24, QStringLiteral("still 24 patches after the curve"));

  const QString cubePath = j.filesDir() + QStringLiteral("/lab.cube");
  QFile::remove(cubePath);
  j.panels().answer(cubePath);
  if (!j.click(QStringLiteral("Export .cube"))) return;
  if (!j.waitFor([&] { return m->labStatus().startsWith(QStringLiteral("Saved lab.cube · 33³ · ΔE2000 mean ")); },
                 QStringLiteral("the cube export"), 10000)) {
    j.fail(QStringLiteral("lab status: ") + m->labStatus());
    return;
  }
  j.check(j.panels().requests().back().suggestedName == QStringLiteral("vesk-lab-fitted.cube"),
          QStringLiteral("suggested name: ") + j.panels().requests().back().suggestedName);
  const QByteArray cube = readBytes(cubePath);
  // The file must match the model's cube text byte for byte.
  j.check(m->labCubeText() && cube == QByteArray::fromStdString(*m->labCubeText()),
          QStringLiteral("lab.cube holds the shaped cube"));
  int rows = 0;
  bool sizeLine = false;
  for (const QByteArray& line : cube.split('\n')) {
    const QByteArray t = line.trimmed();
    if (t == "LUT_3D_SIZE 33") sizeLine = true;
    // A line that starts with a digit, a minus sign or a point is counted as a colour row.
    // Keywords, comments and the empty piece after the last newline are not.
    if (!t.isEmpty() && (t[0] == '-' || t[0] == '.' || (t[0] >= '0' && t[0] <= '9'))) ++rows;
  }
  // The report of the shaped cube, for the oracles to check against the
  // exported file and the published chart.
  if (m->labReport()) {
    auto triple = [](const LutLab::Rgb& c) { return QJsonArray{c[0], c[1], c[2]}; };
    QJsonArray patches;
    for (const LutLab::LabPatch& p : m->labReport()->patches)
      patches.append(QJsonObject{{"id", p.id},
                                 {"name", p.name},
                                 {"input", triple(p.input)},
                                 {"target", triple(p.target)},
                                 {"fitted", triple(p.fitted)},
                                 {"de2000", p.de2000}});
    const QJsonObject report{{"fittedSize", m->labReport()->fittedSize},
                             {"pairs", m->labReport()->pairs},
                             {"meanDE2000", m->labReport()->meanDE2000},
                             {"maxDE2000", m->labReport()->maxDE2000},
                             {"patches", patches}};
    j.check(writeBytes(j.filesDir() + QStringLiteral("/lab-report.json"), QJsonDocument(report).toJson()),
            QStringLiteral("wrote files/lab-report.json"));
  }
  j.check(sizeLine, QStringLiteral("lab.cube says LUT_3D_SIZE 33"));
  // One row for each grid point: 33 * 33 * 33 = 35,937.
  j.check(rows == 35937, QStringLiteral("lab.cube holds 35,937 rows (%1)").arg(rows));
  j.shot(QStringLiteral("lab"));
}

// ---- step 16 ---------------------------------------------------------------------------------------

void stepUseCube(Journey& j) {
  // Needs the cube that stepLab left in the lab, and the lab section still open so that its button
  // can be found.
  j.step(QStringLiteral("16 use as LUT, export PNG"));
  VeskModel* m = j.model();
  if (!j.click(QStringLiteral("Use as LUT"))) return;
  if (!j.waitFor([&] { return m->lookLine().startsWith(QStringLiteral("LUT LAB 33³ · 33³")); },
                 QStringLiteral("the lab cube as the look"), 10000)) {
    j.fail(QStringLiteral("look line: ") + m->lookLine());
    return;
  }
  j.check(!m->activeRecipe(), QStringLiteral("using the cube clears the recipe"));
  // The export should take the picture with the new look, so the render has to finish before the
  // button is pressed.
  j.waitIdle();
  if (!openSection(j, QStringLiteral("export"), QStringLiteral("EXPORT"))) return;
  const QString pngPath = j.filesDir() + QStringLiteral("/after-lut.png");
  QFile::remove(pngPath);
  j.panels().answer(pngPath);
  if (!j.click(QStringLiteral("Export PNG"))) return;
  if (!j.waitFor([&] { return m->status().startsWith(QStringLiteral("Saved after-lut.png · ")); },
                 QStringLiteral("the PNG export"), 10000)) {
    j.fail(QStringLiteral("status: ") + m->status());
    return;
  }
  j.check(j.panels().requests().back().suggestedName == QStringLiteral("vesk-tolv.png"),
          QStringLiteral("suggested name: ") + j.panels().requests().back().suggestedName);
  const std::optional<Png> after = readPng(pngPath);
  const std::optional<Png> before = readPng(j.filesDir() + QStringLiteral("/before.png"));
  // Both files must have been read before their fields are used. Only depth and size are checked
  // here; the colours are not compared.
  if (j.check(after && before, QStringLiteral("libpng reads after-lut.png and files/before.png")))
    j.check(after->width == before->width && after->height == before->height && after->bitDepth == 8,
            QStringLiteral("after-lut.png is 8-bit at before.png's size (%1 × %2)").arg(after->width).arg(after->height));
  j.shot(QStringLiteral("lut"));
}

}  // namespace

// The order matters because the steps share one model: the project is opened first, the sample
// then replaces it, and the last step uses the lab's cube. A step that gives up early does not
// stop the ones after it.
int runSecondJourney(Journey& journey) {
  const FirstRecord first = readFirstRecord(journey);
  stepProject(journey, first);
  stepPassports(journey);
  stepLab(journey, first);
  stepUseCube(journey);
  journey.step(QStringLiteral("end"));
  // A single counted failure in whichever step turns the exit code into 1.
  return journey.failures() == 0 ? 0 : 1;
}
