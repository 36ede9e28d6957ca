// The art-style entry point: tables, working size, packing, dispatch, alpha
// restore, premultiply and scale-back, and the row workers.
#include "art_styles.h"

#include "art_styles_internal.h"
#include "platform.h"

#include <QPainter>

#include <algorithm>
#include <atomic>
#include <exception>
#include <span>
#include <thread>

namespace ArtStyles {

namespace Internal {

namespace {
// Turns a picture and a style id into a styled picture of the same size. apply looks up the id,
// draws the picture at working size, unpacks it to straight-alpha pixels and runs the style from
// the table. It then premultiplies the result and scales it back where the size changed. Failures
// travel as null images or absent values, and exceptions from row workers are carried to the
// calling thread and caught in apply. The worker override is the one piece of state that outlives
// a call, and workerCount reads it afresh each time.
std::atomic<int> g_workerOverride{0};
}  // namespace

// Zero or a negative count clears the override, so workerCount goes back to the hardware figure.
void setWorkerCount(int workers) { g_workerOverride.store(workers > 0 ? workers : 0); }

// The cap of 8 applies to the detected figure only: an override of 16 is returned as it is. The
// standard lets hardware_concurrency return 0 when the count is unknown, which becomes 1 here.
int workerCount() {
  const int set = g_workerOverride.load();
  if (set > 0) return set;
  const unsigned hw = std::thread::hardware_concurrency();
  return hw < 1 ? 1 : static_cast<int>(std::min(hw, 8u));
}

// Splits 0..rows into half-open bands and returns once they are done, with the caller working band
// 0 itself. fn runs on several threads at once, so it must write only what belongs to its own
// rows.
void parallelRows(int rows, const std::function<void(int, int)>& fn) {
  if (rows <= 0) return;
  const int workers = std::min(workerCount(), rows);
  if (workers <= 1) {
    fn(0, rows);
    return;
  }
  // Rounded up, so trailing bands can be empty: 10 rows over 8 workers give bands of 2, and bands
  // 5 to 7 start at row 10 or later and return at once.
  const int band = (rows + workers - 1) / workers;
  // One slot per band lets workers store errors without a lock. An exception that escaped a
  // thread's function would end the program.
  std::vector<std::exception_ptr> errors(static_cast<size_t>(workers));
  auto runBand = [&](int b) {
    const int first = b * band;
    const int end = std::min(rows, first + band);
    if (first >= end) return;
    try {
      fn(first, end);
    } catch (...) {
      errors[static_cast<size_t>(b)] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  std::vector<int> inline_bands;
  threads.reserve(static_cast<size_t>(workers));
  for (int b = 1; b < workers; ++b) {
    try {
      threads.emplace_back(runBand, b);
    } catch (...) {
      inline_bands.push_back(b);  // no thread to be had: the caller does it
    }
  }
  runBand(0);
  for (int b : inline_bands) runBand(b);
  // Joining must come before the rethrow, because the threads use locals of this call. If several
  // bands failed, the lowest one's exception is passed on.
  for (auto& t : threads) t.join();
  for (auto& e : errors)
    if (e) std::rethrow_exception(e);
}

// Small pictures are not enlarged, since s stops at 1. 1120 x 300 gives s = 0.5 and 560 x 150;
// 5600 x 2 would round to a height of 0 and is held at 1.
std::array<int, 2> workingSize(int w, int h) {
  const float s = std::min(560.0f / static_cast<float>(std::max(w, h)), 1.0f);
  const int W = std::max(1, static_cast<int>(std::floor(static_cast<double>(s * static_cast<float>(w)) + 0.5)));
  const int H = std::max(1, static_cast<int>(std::floor(static_cast<double>(s * static_cast<float>(h)) + 0.5)));
  return {W, H};
}

QImage renderRGBA(const QImage& image, int w, int h) {
  if (w < 1 || h < 1 || image.isNull()) return {};
  QImage out(w, h, QImage::Format_RGBA8888_Premultiplied);
  if (out.isNull()) return {};
  // A new QImage has uninitialised pixels, and SourceOver would blend with them.
  out.fill(Qt::transparent);
  // Downscaling through QPainter alone samples bilinearly; the smooth scaler
  // averages the covered area, as a high interpolation quality should.
  QImage src = image;
  if (src.width() != w || src.height() != h) {
    src = image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (src.isNull()) return {};
  }
  QPainter painter(&out);
  if (!painter.isActive()) return {};
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter.drawImage(QRect(0, 0, w, h), src);
  painter.end();
  return out;
}

// Undoes the premultiplication and packs alpha, red, green and blue from the high byte down. It
// reads bytes in R, G, B, A order, so the image must have the layout renderRGBA produces.
Pixels packRGBA(const QImage& rgba) {
  const int W = rgba.width();
  const int H = rgba.height();
  Pixels px(static_cast<size_t>(W) * static_cast<size_t>(H));
  for (int y = 0; y < H; ++y) {
    const uchar* row = rgba.constScanLine(y);
    int64_t* dst = px.data() + static_cast<size_t>(y) * static_cast<size_t>(W);
    for (int x = 0; x < W; ++x) {
      const int a = row[4 * x + 3];
      int r = row[4 * x], g = row[4 * x + 1], b = row[4 * x + 2];
      // No colour can be recovered at alpha 0, and the division below would fail.
      if (a == 0) {
        dst[x] = 0;
        continue;
      }
      if (a != 255) {
        // Premultiplied 64 at alpha 128 becomes 64 * 255 / 128 = 127. The cap holds a channel that
        // exceeds its alpha.
        r = std::min(r * 255 / a, 255);
        g = std::min(g * 255 / a, 255);
        b = std::min(b * 255 / a, 255);
      }
      dst[x] = (int64_t(a) << 24) | (int64_t(r) << 16) | (int64_t(g) << 8) | int64_t(b);
    }
  }
  return px;
}

std::optional<Working> workingPixels(const QImage& image) {
  const int w = image.width();
  const int h = image.height();
  if (image.isNull() || w < 1 || h < 1) return std::nullopt;
  const auto [W, H] = workingSize(w, h);
  const QImage rgba = renderRGBA(image, W, H);
  if (rgba.isNull()) return std::nullopt;
  return Working{W, H, packRGBA(rgba)};
}

Pixels runStyle(int index, const Pixels& px, int W, int H) {
  // at throws std::out_of_range for a bad index, which apply turns into an absent result.
  return styleTable.at(static_cast<size_t>(index))(px, W, H);
}

// Gives oil the three-argument form runStyle calls; 12 levels means steps of 255 / 12 = 21.25 per
// channel.
Pixels oilStyle(const Pixels& px, int W, int H) { return oil(px, W, H, 12); }

}  // namespace Internal

int indexOf(const QString& id) {
  // Kept in a named variable because key only points into these bytes.
  const QByteArray utf8 = id.toUtf8();
  const std::string_view key(utf8.constData(), static_cast<size_t>(utf8.size()));
  for (int i = 0; i < kStyleCount; ++i)
    if (ids[static_cast<size_t>(i)] == key) return i;
  return -1;
}

QString name(const QString& id) {
  const int i = indexOf(id);
  if (i < 0) return id;
  const std::string_view n = names[static_cast<size_t>(i)];
  return QString::fromUtf8(n.data(), static_cast<qsizetype>(n.size()));
}

std::optional<QImage> apply(const QImage& image, const QString& id) {
  using namespace Internal;
  const int index = indexOf(id);
  if (index < 0) return std::nullopt;
  if (image.isNull() || image.width() < 1 || image.height() < 1) return std::nullopt;
  try {
    const auto working = workingPixels(image);
    if (!working) return std::nullopt;
    const int W = working->width;
    const int H = working->height;
    const Pixels& src = working->pixels;
    const Pixels out = runStyle(index, src, W, H);
    if (out.size() != src.size()) return std::nullopt;

    // Source alpha back, then premultiply with rounding.
    std::vector<uint8_t> rgba(src.size() * 4);
    for (size_t i = 0; i < src.size(); ++i) {
      // Whatever alpha the style wrote is dropped here.
      const int64_t p = (out[i] & 0xFFFFFF) | (src[i] & int64_t(0xFF000000u));
      const int a = alpha(p);
      int r = red(p), g = green(p), b = blue(p);
      if (a != 255) {
        // Adding 127 rounds to nearest: 100 at alpha 127 gives 50, where plain division gives 49.
        r = (r * a + 127) / 255;
        g = (g * a + 127) / 255;
        b = (b * a + 127) / 255;
      }
      rgba[4 * i] = static_cast<uint8_t>(r);
      rgba[4 * i + 1] = static_cast<uint8_t>(g);
      rgba[4 * i + 2] = static_cast<uint8_t>(b);
      rgba[4 * i + 3] = static_cast<uint8_t>(a);
    }
    QImage styled = makeCG(std::span<const uint8_t>(rgba), W, H);
    if (styled.isNull()) return std::nullopt;
    if (W == image.width() && H == image.height()) return styled;

    const QImage back = renderRGBA(styled, image.width(), image.height());
    if (back.isNull()) return std::nullopt;
    // The span does not own its bytes, so back must stay alive during the call. Rows of four-byte
    // pixels have no padding in a QImage, so sizeInBytes is width * height * 4.
    QImage result = makeCG(std::span<const uint8_t>(back.constBits(), static_cast<size_t>(back.sizeInBytes())),
                           image.width(), image.height());
    if (result.isNull()) return std::nullopt;
    return result;
  } catch (const std::exception&) {  // out of memory, or no thread to be had
    return std::nullopt;
  }
}

}  // namespace ArtStyles
