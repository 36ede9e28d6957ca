// The recipes manifest decoder on any bytes: never throws, decodes the same
// bytes to the same tree, keeps group nesting within its limit, and reads
// the same file whatever white space surrounds it.
#include "app_fuzz.h"
#include "recipe_catalog.h"

namespace {

int depth(const RecipeGroup& g) {
  int d = 0;
  if (g.children)
    for (const RecipeGroup& c : *g.children) d = std::max(d, depth(c));
  return d + 1;
}

size_t count(const RecipeGroup& g) {
  size_t n = g.recipes ? g.recipes->size() : 0;
  if (g.children)
    for (const RecipeGroup& c : *g.children) n += count(c);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  const auto manifest = RecipeManifest::decode(bytes);
  appfuzz::require(RecipeManifest::decode(bytes) == manifest);
  appfuzz::require(RecipeManifest::decode(" \n" + bytes + "\t ") == manifest);
  if (!manifest) return 0;
  for (const RecipeGroup& g : manifest->groups) {
    appfuzz::require(depth(g) <= kMaxRecipeGroupDepth);
    appfuzz::require(g.allRecipes().size() == count(g));
  }
  return 0;
}
