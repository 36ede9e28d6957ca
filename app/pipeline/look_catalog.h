// The look catalog: built-in looks (LUT files grouped by brand) decoded from
// "looks/builtin/manifest.json" under the looks root, with the same strict,
// all-or-nothing rules as the recipe catalog.
#pragma once

#include "project_renderer.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// One brand: its looks are ids of "luts" entries, in display order.
struct LookBrand {
  QString id;
  QString name;
  std::optional<QString> description;
  std::vector<QString> looks;

  LookBrand(QString id = QString(), QString name = QString(), std::optional<QString> description = std::nullopt,
            std::vector<QString> looks = {})
      : id(std::move(id)), name(std::move(name)), description(std::move(description)),
        looks(std::move(looks)) {}

  bool operator==(const LookBrand&) const = default;
};

// One built-in look; `file` is relative to the looks root.
struct LookLut {
  QString id;
  QString name;
  QString brand;
  QString file;
  std::optional<QString> description;

  LookLut(QString id = QString(), QString name = QString(), QString brand = QString(), QString file = QString(),
          std::optional<QString> description = std::nullopt)
      : id(std::move(id)), name(std::move(name)), brand(std::move(brand)), file(std::move(file)),
        description(std::move(description)) {}

  bool operator==(const LookLut&) const = default;
};

// The looks manifest's top-level object.
struct LookManifest {
  std::vector<LookBrand> brands;
  std::vector<LookLut> luts;

  LookManifest(std::vector<LookBrand> brands = {}, std::vector<LookLut> luts = {})
      : brands(std::move(brands)), luts(std::move(luts)) {}

  // Decodes the bytes of a looks manifest; absent when the file breaks any
  // rule. Pure; never throws.
  static std::optional<LookManifest> decode(const QByteArray& bytes);

  bool operator==(const LookManifest&) const = default;
};

namespace LookCatalog {

// The manifest under the root, read and decoded afresh; absent without a
// root, for an unreadable file or one that does not decode.
std::optional<LookManifest> load(const LooksRoot& root);

// The whole text of the first look with this id, read afresh (manifest and
// look file); absent without a root, for an unknown id, a path that is
// absolute or has a ".." component, an unreadable file or bytes that are not
// strict UTF-8. The text comes back unchanged.
std::optional<QString> text(const QString& id, const LooksRoot& root);

}  // namespace LookCatalog
