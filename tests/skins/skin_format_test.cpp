#include "skinkit/skin_format.h"

#include <gtest/gtest.h>

namespace skinkit {
namespace {

Skin Sample() {
  Skin skin;
  skin.name = "中国风";
  skin.variables = {{"bg", true, {10, 20, 30, 255}, ""},
                    {"fg", true, {250, 240, 230, 128}, ""},
                    {"radius", false, {}, "4px"}};
  skin.palette = {{10, "bg"}, {0, "fg"}};
  skin.images = {{"paper", std::string("\x89PNG\r\n\x1a\n\0\1", 10)}};
  skin.styleSheet =
      "QWidget { background: @bg; color: @fg; border-radius: @radius; "
      "border-image: url(@image:paper); } QLabel { color: @nothing; }";
  return skin;
}

TEST(SkinFormat, WritesAndReadsBack) {
  const std::string bytes = WriteSkin(Sample());
  EXPECT_TRUE(bytes.starts_with(".SHE"));
  const std::optional<Skin> read = ParseSkin(bytes);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, Sample());
}

// Whatever is cut off, nothing past the end is read and nothing is taken
// for a skin.
TEST(SkinFormat, EveryShortenedFileIsRefused) {
  const std::string bytes = WriteSkin(Sample());
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    EXPECT_FALSE(ParseSkin(std::string_view(bytes).substr(0, length))) << length;
  }
  EXPECT_FALSE(ParseSkin(bytes + "x"));
}

TEST(SkinFormat, WrongMagicVersionKindsAndPaletteRefused) {
  const std::string good = WriteSkin(Sample());
  std::string magic = good;
  magic[1] = 'X';
  std::string version = good;
  version[4] = 2;
  Skin missingColour = Sample();
  missingColour.palette.push_back({6, "nowhere"});
  Skin noSheet = Sample();
  std::string withoutSheet = WriteSkin(noSheet);
  withoutSheet = withoutSheet.substr(0, withoutSheet.rfind("QSS "));
  withoutSheet[6] = 4;  // four sections
  for (const std::string& bad : {magic, version, WriteSkin(missingColour), withoutSheet}) {
    EXPECT_FALSE(ParseSkin(bad));
  }
}

TEST(SkinFormat, SheetVariablesAndImagesExpand) {
  const std::string sheet =
      ExpandStyleSheet(Sample(), [](const std::string& name) { return "/tmp/" + name + ".png"; });
  EXPECT_EQ(sheet,
            "QWidget { background: #0a141e; color: rgba(250, 240, 230, 128); border-radius: 4px; "
            "border-image: url(/tmp/paper.png); } QLabel { color: @nothing; }");
}

TEST(SkinFormat, ColourShifts) {
  const Rgba red{255, 0, 0, 200};
  EXPECT_EQ(ShiftColour(red, 0, 0, 0), red);
  EXPECT_EQ(ShiftColour(red, 120, 0, 0), (Rgba{0, 255, 0, 200}));
  EXPECT_EQ(ShiftColour(red, -120, 0, 0), (Rgba{0, 0, 255, 200}));
  EXPECT_EQ(ShiftColour(red, 0, -100, 0), (Rgba{128, 128, 128, 200}));
  EXPECT_EQ(ShiftColour(red, 0, 0, 100), (Rgba{255, 255, 255, 200}));
  EXPECT_EQ(ShiftColour(red, 0, 0, -100), (Rgba{0, 0, 0, 200}));
}

}  // namespace
}  // namespace skinkit
