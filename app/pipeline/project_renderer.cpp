#include "project_renderer.h"

#include "platform.h"
#include "text_bitmaps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>
#include <zlib.h>

#include "vesk_core.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <set>

namespace ProjectRenderer {

namespace {

using Json = nlohmann::json;

constexpr int kMaxJsonDepth = 127;
constexpr size_t kSamples = size_t(canvas) * canvas * 4;

QString idText(uint32_t id) { return QString::number(id); }

// A SAX reader that builds nothing: it tells whether text is JSON, what its
// top level is, and the reader's error text.
struct ShapeReader {
  bool first = true;
  bool topIsObject = false;
  std::string error;
  void seen(bool object) {
    if (first) topIsObject = object;
    first = false;
  }
  bool null() { seen(false); return true; }
  bool boolean(bool) { seen(false); return true; }
  bool number_integer(Json::number_integer_t) { seen(false); return true; }
  bool number_unsigned(Json::number_unsigned_t) { seen(false); return true; }
  bool number_float(Json::number_float_t, const Json::string_t&) { seen(false); return true; }
  bool string(Json::string_t&) { seen(false); return true; }
  bool binary(Json::binary_t&) { seen(false); return true; }
  bool start_object(std::size_t) { seen(true); return true; }
  bool key(Json::string_t&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { seen(false); return true; }
  bool end_array() { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error = ex.what();
    return false;
  }
};

// Numbers with an integral value become integers, as the platform writer
// prints them; a walk with its own stack, so depth costs no recursion.
void integralNumbersToIntegers(Json& root) {
  std::vector<Json*> stack{&root};
  while (!stack.empty()) {
    Json* v = stack.back();
    stack.pop_back();
    if (v->is_object() || v->is_array()) {
      for (Json& c : *v) stack.push_back(&c);
    } else if (v->is_number_float()) {
      const double d = v->get<double>();
      if (std::isfinite(d) && d == std::trunc(d)) {
        if (d >= 0.0 && d < 18446744073709551616.0) *v = Json::number_unsigned_t(d);
        else if (d < 0.0 && d >= -9223372036854775808.0) *v = Json::number_integer_t(d);
      }
    }
  }
}

bool isArrayOfObjects(const Json& v) {
  if (!v.is_array()) return false;
  for (const Json& e : v)
    if (!e.is_object()) return false;
  return true;
}

struct ImageRef {
  uint32_t id;
  Json* layer;
};

void collectImages(Json& layer, std::vector<ImageRef>& out) {
  if (!layer.is_object()) return;
  auto src = layer.find("imgSrc");
  if (src != layer.end() && src->is_string())
    if (auto id = layerId(layer)) out.push_back({*id, &layer});
  auto children = layer.find("children");
  if (children != layer.end() && isArrayOfObjects(*children))
    for (Json& c : *children) collectImages(c, out);
}

void collectLutIDs(const Json& layer, std::set<std::string>& out) {
  if (!layer.is_object()) return;
  auto lut = layer.find("lut");
  if (lut != layer.end() && lut->is_string()) {
    const std::string& s = lut->get_ref<const std::string&>();
    if (!s.empty() && s != "none") out.insert(s);
  }
  auto children = layer.find("children");
  if (children != layer.end() && isArrayOfObjects(*children))
    for (const Json& c : *children) collectLutIDs(c, out);
}

// One decoded data URL of this render, shared by every layer that carries it.
struct Decoded {
  std::string_view source;
  std::shared_ptr<const QByteArray> rgba;
  int width;
  int height;
};

std::optional<Platform::Rgba8> decodeToRgba(std::string_view url, bool* urlFailed) {
  return Platform::decodeDataURLRgba(QByteArrayView(url.data(), qsizetype(url.size())), urlFailed);
}

// Long plain strings (the encoded pictures of data URLs) are set aside
// before the JSON reader sees the text: the reader copies strings a byte at a
// time, and the pictures are decoded from the original bytes anyway. Each is
// replaced by a short placeholder string, "\u0000" and its index, and put
// back wherever it is read or written again.
struct LongStrings {
  std::vector<std::string_view> items;  // views into the caller's text
  std::string reduced;                  // the text with placeholders
  int depth = 0;                        // deepest nesting of the original
};

constexpr size_t kLongString = 4096;

LongStrings scanText(std::string_view text) {
  LongStrings out;
  const size_t n = text.size();
  const char* p = text.data();
  int depth = 0;
  bool nulEscape = false;
  size_t copied = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = p[i];
    if (c == '"') {
      bool plain = true;
      size_t j = i + 1;
      while (j < n) {
        // Eight plain bytes at a time: no quote, backslash, control or
        // non-ASCII byte among them.
        while (plain && j + 8 <= n) {
          uint64_t w;
          std::memcpy(&w, p + j, 8);
          constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
          const auto zeroByte = [](uint64_t x) { return (x - ones) & ~x & highs; };
          const uint64_t special = zeroByte(w ^ (ones * '"')) | zeroByte(w ^ (ones * '\\')) |
                                   zeroByte(w ^ (ones * 0x7F)) | ((w - ones * 0x20) & ~w & highs) | (w & highs);
          if (special) break;
          j += 8;
        }
        if (j >= n) break;
        const auto b = static_cast<unsigned char>(p[j]);
        if (b == '"') break;
        if (b == '\\') {
          plain = false;
          if (j + 5 < n && p[j + 1] == 'u' && p[j + 2] == '0' && p[j + 3] == '0' && p[j + 4] == '0' && p[j + 5] == '0')
            nulEscape = true;
          j += 2;
          continue;
        }
        if (b < 0x20 || b >= 0x7F) plain = false;
        ++j;
      }
      if (j >= n) break;  // unterminated: the reader reports it
      const size_t len = j - i - 1;
      if (plain && len >= kLongString) {
        size_t k = j + 1;
        while (k < n && (p[k] == ' ' || p[k] == '\t' || p[k] == '\n' || p[k] == '\r')) ++k;
        if (k >= n || p[k] != ':') {  // a value, not a member name
          if (out.reduced.empty()) out.reduced.reserve(n / 8 + 64);
          out.reduced.append(p + copied, i - copied);
          out.reduced += "\"\\u0000";
          out.reduced += std::to_string(out.items.size());
          out.reduced += '"';
          out.items.emplace_back(p + i + 1, len);
          copied = j + 1;
        }
      }
      i = j;
    } else if (c == '[' || c == '{') {
      out.depth = std::max(out.depth, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  if (nulEscape) {
    // A string of the document itself could read like a placeholder.
    out.items.clear();
    out.reduced.clear();
  } else if (!out.items.empty()) {
    out.reduced.append(p + copied, n - copied);
  }
  return out;
}

// The original text of a string value: itself, or what its placeholder
// stands for.
std::string_view original(const LongStrings& ls, const std::string& s) {
  if (ls.items.empty() || s.size() < 2 || s[0] != '\0') return s;
  size_t index = 0;
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return s;
    index = index * 10 + size_t(s[i] - '0');
    if (index >= ls.items.size()) return s;
  }
  return ls.items[index];
}

// Puts the set-aside strings back, except under the member names given.
void restoreLongStrings(Json& root, const LongStrings& ls, std::initializer_list<const char*> except) {
  if (ls.items.empty()) return;
  std::vector<Json*> stack{&root};
  while (!stack.empty()) {
    Json* v = stack.back();
    stack.pop_back();
    if (v->is_object()) {
      for (auto it = v->begin(); it != v->end(); ++it) {
        bool skip = false;
        for (const char* name : except) skip = skip || it.key() == name;
        if (skip && it->is_string()) continue;
        stack.push_back(&it.value());
      }
    } else if (v->is_array()) {
      for (Json& c : *v) stack.push_back(&c);
    } else if (v->is_string()) {
      const std::string& s = v->get_ref<const std::string&>();
      const std::string_view o = original(ls, s);
      if (o.data() != s.data()) *v = std::string(o);
    }
  }
}

std::optional<Platform::Rgba8> signatureMark(const Json& doc, const LongStrings& ls) {
  auto global = doc.find("global");
  if (global == doc.end() || !global->is_object()) return std::nullopt;
  auto sign = global->find("sign");
  if (sign == global->end() || !sign->is_string()) return std::nullopt;
  const std::string& s = sign->get_ref<const std::string&>();
  if (s == "vizedir") return markVizedir();
  if (s == "white") return markWhite();
  if (s == "custom") {
    auto src = global->find("signSrc");
    if (src == global->end() || !src->is_string()) return std::nullopt;
    bool urlFailed = false;
    return decodeToRgba(original(ls, src->get_ref<const std::string&>()), &urlFailed);
  }
  return std::nullopt;
}

std::optional<std::map<std::string, std::string>> readManifest(const QString& path) {
  auto bytes = Platform::readFile(path, qint64(64) << 20);
  // nlohmann's reader would end the text at a NUL byte; JSON has none.
  if (!bytes || bytes->contains('\0')) return std::nullopt;
  Json doc = Json::parse(bytes->constBegin(), bytes->constEnd(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto luts = doc.find("luts");
  if (luts == doc.end() || !luts->is_array()) return std::nullopt;
  std::map<std::string, std::string> out;
  for (const Json& e : *luts) {
    if (!e.is_object()) return std::nullopt;
    auto id = e.find("id");
    auto file = e.find("file");
    if (id == e.end() || file == e.end() || !id->is_string() || !file->is_string()) return std::nullopt;
    out[id->get<std::string>()] = file->get<std::string>();
  }
  return out;
}

QString exePath() { return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath(); }

}  // namespace

namespace detail {

QString coreMessage(int code) {
  switch (code) {
    case 1: return QStringLiteral("core: invalid document or LUT text");
    case 2: return QStringLiteral("core: missing host bitmap (text/signature) or unknown signature");
    case 3: return QStringLiteral("core: missing image or LUT for a layer");
    default: return QStringLiteral("core: render failed (") + QString::number(code) + u')';
  }
}

int nestingDepth(std::string_view json) { return scanText(json).depth; }

std::string dumpJson(const Json& value) {
  Json copy = value;
  integralNumbersToIntegers(copy);
  return copy.dump();
}

std::map<std::string, std::string> lutFiles(const QString& root) {
  std::map<std::string, std::string> map;
  for (const char* manifest : {"looks/builtin/manifest.json", "looks/recipes/manifest.json"}) {
    auto path = Platform::safeJoin(root, QString::fromLatin1(manifest));
    if (!path || !Platform::liesInside(root, *path)) continue;
    auto entries = readManifest(*path);
    if (!entries) continue;
    for (auto& [id, file] : *entries) map[id] = file;
  }
  return map;
}

LooksRoot looksRootFor(const std::optional<QString>& env, const QString& resources, const QString& exe) {
  if (env) {
    if (env->isEmpty()) return QDir::currentPath();
    return QDir::cleanPath(QDir::current().absoluteFilePath(*env));
  }
  const QString manifest = QStringLiteral("looks/builtin/manifest.json");
  if (!resources.isEmpty() && QFileInfo(resources + u'/' + manifest).isFile()) return resources;
  if (!exe.isEmpty()) {
    QDir dir = QFileInfo(exe).absoluteDir();
    for (;;) {
      if (QFileInfo(dir.filePath(QStringLiteral("assets/") + manifest)).isFile())
        return QDir::cleanPath(dir.filePath(QStringLiteral("assets")));
      if (!dir.cdUp()) break;
    }
  }
  return std::nullopt;
}

Prepared prepare(const QByteArray& bytes, const LooksRoot& looksRoot) {
  const std::string_view text(bytes.constData(), size_t(bytes.size()));
  // A NUL byte is valid nowhere in JSON, and nlohmann's reader would take it
  // for the end of the text and read "{...}\0junk" as "{...}".
  if (text.find('\0') != std::string_view::npos) throw ProjectRenderError(coreMessage(1));
  const LongStrings ls = scanText(text);
  Json doc;
  if (ls.depth > kMaxJsonDepth) {
    // Too deep for the core (and for any walk): learn what the reader would
    // have said without building the tree.
    ShapeReader shape;
    Json::sax_parse(text.begin(), text.end(), &shape);
    if (!shape.error.empty()) throw ProjectRenderError(QString::fromStdString(shape.error));
    if (!shape.topIsObject) throw ProjectRenderError(QStringLiteral("project is not a JSON object"));
    throw ProjectRenderError(coreMessage(1));
  }
  const std::string_view reduced = ls.items.empty() ? text : std::string_view(ls.reduced);
  doc = Json::parse(reduced.begin(), reduced.end(), nullptr, false);
  if (doc.is_discarded()) {
    // The reader's own words, with places in the caller's text.
    try {
      doc = Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
      throw ProjectRenderError(QString::fromUtf8(e.what()));
    }
  }
  if (!doc.is_object()) throw ProjectRenderError(QStringLiteral("project is not a JSON object"));
  restoreLongStrings(doc, ls, {"imgSrc", "signSrc"});

  // Text layers become full-canvas bitmaps placed unmoved.
  TextBitmaps texts;
  {
    auto layers = doc.find("layers");
    Json walked = Json::array();
    if (layers != doc.end() && isArrayOfObjects(*layers)) {
      walked = std::move(*layers);
      for (Json& layer : walked) walkText(layer, texts);
    }
    doc["layers"] = std::move(walked);
  }
  Json& layers = doc["layers"];

  Prepared out;
  // Image layers: each distinct data URL is decoded once.
  std::vector<ImageRef> refs;
  for (Json& layer : layers) collectImages(layer, refs);
  std::vector<Decoded> decoded;
  for (const ImageRef& ref : refs) {
    const std::string_view src = original(ls, (*ref.layer)["imgSrc"].get_ref<const std::string&>());
    const Decoded* hit = nullptr;
    for (const Decoded& d : decoded)
      if (d.source == src) hit = &d;
    if (!hit) {
      bool urlFailed = false;
      auto rgba = decodeToRgba(src, &urlFailed);
      if (urlFailed) throw ProjectRenderError(QStringLiteral("layer ") + idText(ref.id) + QStringLiteral(": image data URL could not be decoded"));
      if (!rgba) throw ProjectRenderError(QStringLiteral("layer ") + idText(ref.id) + QStringLiteral(": image could not be read"));
      decoded.push_back({src, std::make_shared<const QByteArray>(std::move(rgba->bytes)), rgba->width, rgba->height});
      hit = &decoded.back();
    }
    out.images.push_back({ref.id, hit->width, hit->height, hit->rgba});
  }

  // LUT texts by id through the two manifests.
  std::set<std::string> lutIds;
  for (const Json& layer : layers) collectLutIDs(layer, lutIds);
  if (looksRoot && !lutIds.empty()) {
    const auto files = lutFiles(*looksRoot);
    for (const std::string& id : lutIds) {
      if (id.find('\0') != std::string::npos) continue;  // no faithful C name
      auto file = files.find(id);
      if (file == files.end()) continue;
      auto path = Platform::safeJoin(*looksRoot, QString::fromStdString(file->second));
      // An unsafe path, or a link out of the root, reads as an unreadable file.
      if (!path || !Platform::liesInside(*looksRoot, *path)) continue;
      auto content = Platform::readFile(*path);
      if (!content || !Platform::isStrictUtf8(*content)) continue;
      out.luts.push_back({id, content->toStdString()});
    }
  }

  for (auto& [id, bitmap] : texts)
    out.images.push_back({id, canvas, canvas, std::make_shared<const QByteArray>(std::move(bitmap))});

  if (auto mark = signatureMark(doc, ls))
    out.images.push_back({0, mark->width, mark->height, std::make_shared<const QByteArray>(std::move(mark->bytes))});

  // The core keeps "imgSrc" but draws from the host bitmaps: decoded layers
  // go out with an empty one, which spares the writer and the core's reader
  // the encoded picture and changes no pixel.
  for (const ImageRef& ref : refs) (*ref.layer)["imgSrc"] = "";
  decoded.clear();
  restoreLongStrings(doc, ls, {});

  integralNumbersToIntegers(doc);
  try {
    out.json = doc.dump();
  } catch (const Json::exception& e) {
    throw ProjectRenderError(QString::fromUtf8(e.what()));
  }
  return out;
}

ProjectResult renderPrepared(const Prepared& prepared) {
  std::vector<VeskImage> images;
  images.reserve(prepared.images.size());
  for (const HostImage& im : prepared.images)
    images.push_back({im.id, uint32_t(im.width), uint32_t(im.height),
                      reinterpret_cast<const uint8_t*>(im.rgba->constData())});
  std::vector<VeskLut> luts;
  luts.reserve(prepared.luts.size());
  for (const HostLut& l : prepared.luts) luts.push_back({l.id.c_str(), l.text.c_str(), l.text.size()});

  std::vector<uint16_t> samples(kSamples, 0);
  const int32_t code = vesk_render_document(prepared.json.data(), prepared.json.size(), canvas, canvas,
                                            images.empty() ? nullptr : images.data(), images.size(),
                                            luts.empty() ? nullptr : luts.data(), luts.size(), samples.data());
  if (code != 0) throw ProjectRenderError(coreMessage(code));

  // The preview is the high byte of every sample, taken as it is.
  QImage preview(canvas, canvas, QImage::Format_RGBA8888_Premultiplied);
  if (preview.isNull()) throw ProjectRenderError(QStringLiteral("could not build preview image"));
  const size_t rowSamples = size_t(canvas) * 4;
  for (int y = 0; y < canvas; ++y) {
    uchar* row = preview.scanLine(y);
    const uint16_t* src = samples.data() + size_t(y) * rowSamples;
    for (size_t i = 0; i < rowSamples; ++i) row[i] = uchar(src[i] >> 8);
  }

  ProjectResult result;
  result.image = std::move(preview);
  result.width = canvas;
  result.height = canvas;
  result.rgba16 = std::move(samples);
  result.summary = QStringLiteral("project · ") + QString::number(prepared.images.size()) +
                   QStringLiteral(" image(s) · ") + QString::number(prepared.luts.size()) +
                   QStringLiteral(" LUT(s)");
  return result;
}

}  // namespace detail

QString resourcesFolder() {
  const QString exe = exePath();
  if (exe.isEmpty()) return {};
  return QDir::cleanPath(QFileInfo(exe).absolutePath() + QStringLiteral("/../share/vesk-tolv"));
}

LooksRoot defaultLooksRoot() {
  std::optional<QString> env;
  if (qEnvironmentVariableIsSet("VESK_LOOKS_ROOT")) env = QFile::decodeName(qgetenv("VESK_LOOKS_ROOT"));
  return detail::looksRootFor(env, resourcesFolder(), exePath());
}

ProjectResult render(const QByteArray& json, const LooksRoot& looksRoot) {
  return detail::renderPrepared(detail::prepare(json, looksRoot));
}

QByteArray png16(const ProjectResult& result) {
  const auto fail = [](int64_t n) {
    return ProjectRenderError(QStringLiteral("core: PNG16 encode failed (") + QString::number(n) + u')');
  };
  if (result.width < 1 || result.height < 1) throw fail(-1);
  const uint64_t samples = uint64_t(result.width) * uint64_t(result.height) * 4;
  if (result.rgba16.size() != samples) throw fail(-1);
  // One call in the common case: room for the deflated rows (a filter byte
  // and 8 bytes a pixel each) plus the signature, IHDR, IEND and the framing
  // of 1 MiB IDAT chunks; a second call only when the PNG is larger.
  const uint64_t raw = uint64_t(result.height) * (1 + uint64_t(result.width) * 8);
  uint64_t guess = raw;
  if (raw <= uint64_t(std::numeric_limits<uLong>::max())) guess = compressBound(uLong(raw));
  guess += 8 + 25 + 12 + 12 * (guess / (uint64_t(1) << 20) + 2) + 64;
  const auto* rgba = result.rgba16.data();
  const auto w = uint32_t(result.width), h = uint32_t(result.height);
  QByteArray out;
  int64_t n = -1;
  if (guess < uint64_t(std::numeric_limits<qsizetype>::max() / 2)) {
    out = QByteArray(qsizetype(guess), '\0');
    n = vesk_png16_encode(rgba, w, h, reinterpret_cast<uint8_t*>(out.data()), size_t(out.size()));
    if (n <= 0) throw fail(n);
    if (uint64_t(n) <= guess) {
      out.truncate(qsizetype(n));
      return out;
    }
  } else {
    n = vesk_png16_encode(rgba, w, h, nullptr, 0);
    if (n <= 0) throw fail(n);
  }
  out = QByteArray(qsizetype(n), '\0');
  const int64_t written = vesk_png16_encode(rgba, w, h, reinterpret_cast<uint8_t*>(out.data()), size_t(n));
  if (written != n) throw ProjectRenderError(QStringLiteral("core: PNG16 size mismatch"));
  return out;
}

}  // namespace ProjectRenderer
