// Small lookups for the FRAME to EXPORT and LUT LAB section tests: buttons
// by their text under an item, and the visibility of a named item.
#pragma once

#include "sections_a_fixture.h"

namespace UiTest {

// The first visible button under `root` whose text is `text`.
inline QQuickItem* buttonTitled(QQuickItem* root, const QString& text) {
  if (!root) return nullptr;
  if (root->inherits("QQuickAbstractButton") && root->isVisible() && root->property("text").toString() == text)
    return root;
  for (QQuickItem* child : root->childItems())
    if (QQuickItem* hit = buttonTitled(child, text)) return hit;
  return nullptr;
}

// Whether the item is shown: it and every ancestor visible.
inline bool shown(QQuickItem* it) { return it && it->isVisible(); }

}  // namespace UiTest
