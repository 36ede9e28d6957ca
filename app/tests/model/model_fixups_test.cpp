// Follow-ups of the model: the QML form of the cube text is converted once
// per assignment.
#include "model_fixture.h"

#include <gtest/gtest.h>

using ModelFixture::Fakes;

namespace {

struct Model {
  Fakes fakes;
  std::unique_ptr<VeskModel> model = std::make_unique<VeskModel>(fakes.services(std::nullopt));
  VeskModel& m() { return *model; }
};

// ---- the cube text ---------------------------------------------------------------------

TEST(ModelFixups, CubeTextIsConvertedOncePerAssignment) {
  Model b;
  std::string cube = "LUT_3D_SIZE 2\n";
  for (int i = 0; i < 8; ++i) cube += "0.5 0.25 0.125\n";
  b.m().assignLabCubeText(cube);
  const QString first = b.m().property("labCubeText").toString();
  const QString second = b.m().property("labCubeText").toString();
  EXPECT_EQ(first, QString::fromStdString(cube));
  EXPECT_EQ(first.constData(), second.constData()) << "each read converted the text again";

  // A new assignment, an edit in place and none are each read afresh.
  b.m().assignLabCubeText(std::string("TITLE \"x\"\n"));
  EXPECT_EQ(b.m().property("labCubeText").toString(), QStringLiteral("TITLE \"x\"\n"));
  b.m().modifyLabCubeText([](VeskModel::OptCube& text) { *text += "LUT_3D_SIZE 2\n"; });
  EXPECT_EQ(b.m().property("labCubeText").toString(), QStringLiteral("TITLE \"x\"\nLUT_3D_SIZE 2\n"));
  b.m().assignLabCubeText(std::nullopt);
  EXPECT_FALSE(b.m().property("labCubeText").isValid());
}

}  // namespace
