// A NUL byte is never part of a JSON text (inside a string it must be
// written as \u0000): a catalog file with one anywhere does not parse, so a
// valid document followed by a NUL and anything at all is refused, as Qt's
// reader and Python's json module refuse it. The two fixtures are the fuzzers' finds: a
// passport list and a materials manifest, each whole, then NUL bytes and
// junk.
#include "model_types.h"
#include "project_renderer.h"
#include "strict_json.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QTemporaryDir>

#include <string>

TEST(StrictJsonNul, ANulByteAnywhereFailsTheParse) {
  const struct {
    std::string json;
    bool qtRefuses;  // Qt lets a raw control character pass inside a string
  } cases[] = {
      {std::string("{}\0", 3), true},
      {std::string("{}\0junk", 7), true},
      {std::string("{\"a\": 1}\0\0\0e", 12), true},
      {std::string("\0{}", 3), true},
      {std::string("[1,\0 2]", 7), true},
      {std::string("{\"a\": \"x\0y\"}", 12), false},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(StrictJson::parse(std::string_view(c.json))) << c.json.size();
    // Qt's reader, an independent parser, refuses them as well.
    if (c.qtRefuses) {
      EXPECT_TRUE(QJsonDocument::fromJson(QByteArray(c.json.data(), qsizetype(c.json.size()))).isNull())
          << c.json.size();
    }
  }
  EXPECT_TRUE(StrictJson::parse(std::string_view("{\"a\": \"x\\u0000y\"}")));
  EXPECT_TRUE(StrictJson::parse(std::string_view("{} \n\t")));
}

TEST(StrictJsonNul, FuzzedCatalogsWithANulTailAreUnreadable) {
  const QByteArray passports = TestSupport::readAll(TestSupport::dataPath("pipeline/fuzz-passports-nul-tail.json"));
  ASSERT_TRUE(passports.contains('\0'));
  EXPECT_FALSE(BuiltinPassportFile::decode(passports));
  // The same list without its tail decodes.
  EXPECT_TRUE(BuiltinPassportFile::decode(passports.left(passports.indexOf('\0'))));

  const QByteArray materials = TestSupport::readAll(TestSupport::dataPath("pipeline/fuzz-materials-nul-tail.json"));
  ASSERT_TRUE(materials.contains('\0'));
  EXPECT_FALSE(MaterialCatalogFile::decode(materials));
  EXPECT_TRUE(MaterialCatalogFile::decode(materials.left(materials.indexOf('\0'))));
}

// The project renderer and its LUT manifest read JSON on their own: a
// project or a manifest with a NUL tail is refused there too.
TEST(StrictJsonNul, ProjectsAndLutManifestsWithANulTailAreRefused) {
  const QByteArray project = "{\"version\":1,\"layers\":[]}";
  EXPECT_NO_THROW(ProjectRenderer::detail::prepare(project, std::nullopt));
  try {
    ProjectRenderer::detail::prepare(project + QByteArray("\0junk", 5), std::nullopt);
    ADD_FAILURE() << "a project with a NUL tail was taken";
  } catch (const ProjectRenderError& e) {
    EXPECT_EQ(e.message(), "core: invalid document or LUT text");
  }

  QTemporaryDir root;
  const QByteArray cube = "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
  ASSERT_TRUE(TestSupport::writeAll(root.filePath("looks/a.cube"), cube));
  const QByteArray manifest = R"({"luts":[{"id":"a","name":"A","file":"looks/a.cube"}]})";
  const QByteArray withLut = R"({"version":1,"layers":[{"id":1,"kind":"lut","lut":"a"}]})";
  ASSERT_TRUE(TestSupport::writeAll(root.filePath("looks/builtin/manifest.json"), manifest));
  EXPECT_EQ(ProjectRenderer::detail::prepare(withLut, root.path()).luts.size(), 1u);
  ASSERT_TRUE(TestSupport::writeAll(root.filePath("looks/builtin/manifest.json"), manifest + QByteArray("\0x", 2)));
  size_t luts = 1;
  try {
    luts = ProjectRenderer::detail::prepare(withLut, root.path()).luts.size();
  } catch (const ProjectRenderError&) {
    luts = 0;
  }
  EXPECT_EQ(luts, 0u);
}
