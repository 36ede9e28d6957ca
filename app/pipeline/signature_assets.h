// Custom signature pictures: the built-in signatures manifest, the user's own
// signature store (converted logos plus a small manifest), the logo import,
// and the ink, outline and weight styling applied before a picture becomes a
// render's mark.
#pragma once

#include "project_renderer.h"

#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The ink rule of a styled mark; built only from its exact text.
enum class SignInk { White, Black, Auto, Adapt };

// "WHITE", "BLACK", "AUTO", "ADAPT" (case-sensitive); absent for any other text.
std::optional<SignInk> signInkFromText(const QString& text);
QString signInkText(SignInk ink);

// One mark or logo picture.
struct SignatureAsset {
  QString id;
  QString name;
  QString file;  // relative to the looks root; imported logos "assets/signatures/<id>.png"
  QString kind;  // "wordmark" is sized by its width; anything else is a mark

  SignatureAsset(QString id = QString(), QString name = QString(), QString file = QString(),
                 QString kind = QString())
      : id(std::move(id)), name(std::move(name)), file(std::move(file)), kind(std::move(kind)) {}
  bool operator==(const SignatureAsset&) const = default;
};

// One placement preset: h "left", "center" or right; v "top", "middle" or bottom.
struct SignaturePlacement {
  QString id;
  QString name;
  QString h;
  QString v;

  SignaturePlacement(QString id = QString(), QString name = QString(), QString h = QString(), QString v = QString())
      : id(std::move(id)), name(std::move(name)), h(std::move(h)), v(std::move(v)) {}
  bool operator==(const SignaturePlacement&) const = default;
};

// One size preset, as fractions of the canvas side.
struct SignatureSize {
  QString id;
  QString name;
  double markHeight = 0;
  double wordWidth = 0;

  SignatureSize(QString id = QString(), QString name = QString(), double markHeight = 0, double wordWidth = 0)
      : id(std::move(id)), name(std::move(name)), markHeight(markHeight), wordWidth(wordWidth) {}
  bool operator==(const SignatureSize&) const = default;
};

// The signatures manifest; after loading, the user's new signatures follow
// the built-in ones.
struct SignatureManifest {
  double margin = 0;
  std::vector<SignatureAsset> signatures;
  std::vector<SignaturePlacement> placements;
  std::vector<SignatureSize> sizes;

  SignatureManifest(double margin = 0, std::vector<SignatureAsset> signatures = {},
                    std::vector<SignaturePlacement> placements = {}, std::vector<SignatureSize> sizes = {})
      : margin(margin), signatures(std::move(signatures)), placements(std::move(placements)),
        sizes(std::move(sizes)) {}

  // Strict, all-or-nothing decoding (every member required); never throws.
  static std::optional<SignatureManifest> decode(const QByteArray& bytes);
  bool operator==(const SignatureManifest&) const = default;
};

// The user store's "manifest.json".
struct UserSignatureFile {
  std::vector<SignatureAsset> signatures;

  UserSignatureFile(std::vector<SignatureAsset> signatures = {}) : signatures(std::move(signatures)) {}

  static std::optional<UserSignatureFile> decode(const QByteArray& bytes);
  // Compact JSON, each asset's members in the order id, name, file, kind.
  QByteArray encode() const;
  bool operator==(const UserSignatureFile&) const = default;
};

namespace SignatureAssets {

// The user store: "VESK TOLV/signatures" under the user's data folder. Without
// one, the same path inside a private per-user folder of the temporary folder
// (made with mode 0700); empty when that folder exists but is not the user's
// own private directory. Not created here. An empty folder means no store:
// nothing is read from or written to it.
QString userDir();

// The first built-in manifest that decodes among root + "assets/signatures/
// manifest.json", root + "signatures/manifest.json", resources +
// "signatures/manifest.json", resources + "assets/signatures/manifest.json",
// with the user's signatures appended when their ids are not built-in ones.
// User entries whose id holds a path separator or "..", or whose file is
// absolute or has a ".." component, are left out. Absent when no built-in
// manifest decodes.
std::optional<SignatureManifest> load(const LooksRoot& root, const QString& userDir = SignatureAssets::userDir(),
                                      const QString& resources = ProjectRenderer::resourcesFolder());

// The asset's picture, the first that loads of root + file, root +
// "signatures/" + last, resources + "signatures/" + last and userDir + last
// (last = the last path component of file); paths that are absolute or climb
// out of their folder are passed over. A null image when none loads.
QImage image(const SignatureAsset& asset, const LooksRoot& root, const QString& userDir = SignatureAssets::userDir(),
             const QString& resources = ProjectRenderer::resourcesFolder());

// Lower-cases the text, turns every scalar that is neither Alphabetic nor
// numeric into "-", and joins the non-empty pieces with "-".
QString slug(const QString& text);

// Converts the picture file into a white-line logo (alpha = ink coverage),
// writes it as userDir + id + ".png", appends its entry to the user manifest
// and returns the entry; absent when the picture cannot be read, holds no
// ink, or the PNG or the manifest cannot be written (then no PNG is left).
std::optional<SignatureAsset> importLogo(const QString& path, const LooksRoot& root,
                                         const QString& userDir = SignatureAssets::userDir());

// The outline border in picture pixels: round(outline x markW / dstWidth),
// clamped to 0..80; 0 when markW < 1 or dstWidth or outline is not positive.
int stylePad(int markW, double dstWidth, double outlineCanvasPx);

// The mark recoloured in the ink and, for an outline, surrounded by an
// outline of the opposite colour, stylePad pixels wide on every side. The
// background is a canvas x canvas 16-bit RGBA render (shorter: none). Only
// the picture's alpha is read. A null image for an empty picture.
QImage style(const QImage& mark, std::optional<std::span<const uint16_t>> background, int canvas,
             const QRectF& rect, const QString& ink, double outline);

// Thicker (amount > 0) or thinner (amount < 0) strokes: the maximum or
// minimum of alpha over a disc of radius round(|amount| x 4), amount limited
// to -1..1 (NaN counts as 0); white premultiplied pixels (v, v, v, v). The
// input itself for a radius below 1 or an empty picture.
QImage weight(const QImage& mark, double amount);

}  // namespace SignatureAssets
