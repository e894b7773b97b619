/*
 * Checks the skinkit formats. A binary skin written by WriteSkin must parse back equal, and
 * ParseSkin must refuse cut, padded or mislabelled bytes. ExpandStyleSheet must put variables and
 * image paths into the sheet, and ShiftColour must move hue, saturation and lightness while
 * keeping alpha. The second half feeds ReadSkinSource the packer's sectioned text, with file reads
 * served from a map, and checks both what it builds and the line and message of each error, up to
 * the format's size limits.
 */
#include "skinkit/skin_format.h"

#include <gtest/gtest.h>

#include <map>

#include "skinkit/skin_source.h"

namespace skinkit {
namespace {

Skin Sample() {
  Skin skin;
  // A non-ASCII name makes the round trip cover multi-byte UTF-8 text.
  skin.name = "中国风";
  skin.variables = {{"bg", true, {10, 20, 30, 255}, ""},
                    {"fg", true, {250, 240, 230, 128}, ""},
                    {"radius", false, {}, "4px"}};
  skin.palette = {{10, "bg"}, {0, "fg"}};
  // The length is given because the bytes hold a zero, where a plain literal would stop.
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
  // Every prefix, the empty one included, must fail, and so must one trailing byte too many, so a
  // skin is exactly its bytes.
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
  // Cutting at the last "QSS " drops the sheet section, and byte 6 is set to match, so the header
  // agrees with what remains and the refusal can only come from the missing sheet.
  withoutSheet = withoutSheet.substr(0, withoutSheet.rfind("QSS "));
  withoutSheet[6] = 4;  // four sections
  for (const std::string& bad : {magic, version, WriteSkin(missingColour), withoutSheet}) {
    // Relative luminance as WCAG defines it: each channel is scaled to 0–1 and linearised
    // (straight below 0.03928, a 2.4 power curve above) before weighting, so white gives 1 and
    // black 0. Alpha is ignored, so callers composite first.
    EXPECT_FALSE(ParseSkin(bad));
  }
}

TEST(SkinFormat, SheetVariablesAndImagesExpand) {
  const std::string sheet =
      ExpandStyleSheet(Sample(), [](const std::string& name) { return "/tmp/" + name + ".png"; });
  // Opaque colours become lowercase #rrggbb and others rgba() with a decimal alpha; a text
  // variable goes in verbatim and an image through the callback.
  EXPECT_EQ(sheet,
            "QWidget { background: #0a141e; color: rgba(250, 240, 230, 128); border-radius: 4px; "
            "border-image: url(/tmp/paper.png); } QLabel { color: @nothing; }");
}

TEST(SkinFormat, ColourShifts) {
  const Rgba red{255, 0, 0, 200};
  EXPECT_EQ(ShiftColour(red, 0, 0, 0), red);
  // A hue shift of 120 takes red to green and −120 to blue; the cases below drain it to grey 128
  // or push it to white or black, each keeping alpha 200.
  EXPECT_EQ(ShiftColour(red, 120, 0, 0), (Rgba{0, 255, 0, 200}));
  EXPECT_EQ(ShiftColour(red, -120, 0, 0), (Rgba{0, 0, 255, 200}));
  EXPECT_EQ(ShiftColour(red, 0, -100, 0), (Rgba{128, 128, 128, 200}));
  EXPECT_EQ(ShiftColour(red, 0, 0, 100), (Rgba{255, 255, 255, 200}));
  EXPECT_EQ(ShiftColour(red, 0, 0, -100), (Rgba{0, 0, 0, 200}));
}

// The packer's source text, read with images from a map in place of files.
SkinSource Read(std::string_view source) {
  const std::map<std::string, std::string> files = {{"paper.png", "\x89PNG"},
                                                    {"shared.qss", "QWidget { color: @text; }"}};
  return ReadSkinSource(source, [&](const std::string& file) -> std::optional<std::string> {
    const auto found = files.find(file);
    if (found == files.end()) return std::nullopt;
    return found->second;
  });
}

TEST(SkinSource, ReadsEverySection) {
  // Covers comments, a name trimmed of its trailing space, CRLF endings, hex in either case, and
  // eight digits whose last pair is alpha (80 gives 128). It also covers Window as role 10 and
  // sheet lines kept as written, # lines included, each ending in a newline.
  const SkinSource read = Read(
      "# a comment\n"
      "name: 纸 \n"
      "[colours]\n"
      "bg = #0A141e\r\n"
      "fg = #faf0e680\n"
      "[texts]\n"
      "radius = 4px\n"
      "[palette]\n"
      "Window = bg\n"
      "[images]\n"
      "paper = paper.png\n"
      "[sheet]\n"
      "# kept\n"
      "QWidget { background: @bg; }");
  ASSERT_TRUE(read.skin) << read.errorLine << ": " << read.error;
  Skin expected;
  expected.name = "纸";
  expected.variables = {{"bg", true, {10, 20, 30, 255}, ""},
                        {"fg", true, {250, 240, 230, 128}, ""},
                        {"radius", false, {}, "4px"}};
  expected.palette = {{10, "bg"}};
  expected.images = {{"paper", "\x89PNG"}};
  expected.styleSheet = "# kept\nQWidget { background: @bg; }\n";
  EXPECT_EQ(*read.skin, expected);
}

// The shared sheet comes first, in the skin's names; a second name for a
// colour is the same colour.
TEST(SkinSource, TheSharedSheetAndSecondNames) {
  const SkinSource read = Read(
      "name: 墨\n"
      "base: shared.qss\n"
      "[colours]\n"
      "ink = #102030\n"
      "text = ink\n"
      "[sheet]\n"
      "QLabel { color: @ink; }\n");
  ASSERT_TRUE(read.skin) << read.errorLine << ": " << read.error;
  EXPECT_EQ(read.skin->styleSheet, "QWidget { color: @text; }\nQLabel { color: @ink; }\n");
  // text = ink gives a separate variable holding ink's colour, #102030 being 16, 32, 48.
  EXPECT_EQ(read.skin->variables, (std::vector<Variable>{{"ink", true, {16, 32, 48, 255}, ""},
                                                         {"text", true, {16, 32, 48, 255}, ""}}));
}

TEST(SkinSource, FaultsNameTheirLine) {
  struct Case {
    std::string_view source;
    int line;
    std::string_view error;
  };
  const Case cases[] = {
      {"name: x\nstray = 1\n", 2, "outside any section"},
      {"[colours]\n\nbg\n", 3, "expected NAME = VALUE"},
      {"[colours]\nbg = red\n", 2, "not a colour: red"},
      {"[palette]\nBackground = bg\n", 2, "no palette role Background"},
      {"[images]\nmissing = missing.png\n", 2, "cannot read missing.png"},
      // Only "#" and six or eight hex digits make a colour.
      {"[colours]\nbg = #0x1234\n", 2, "not a colour: #0x1234"},
      {"[colours]\nbg = #-00001\n", 2, "not a colour: #-00001"},
      {"[colours]\nbg = #+fffff\n", 2, "not a colour: #+fffff"},
      {"[colours]\nbg = # fffff\n", 2, "not a colour: # fffff"},
      // A palette role takes a colour listed before or after it, not a text.
      {"[palette]\nWindow = bg\n[colours]\nfg = #000000\n", 2, "no colour bg"},
      {"[texts]\nbg = 4px\n[palette]\nBase = bg\n", 4, "no colour bg"},
      // A second name stands for a colour above it, never for a text.
      {"[colours]\nfg = bg\nbg = #000000\n", 2, "not a colour: bg"},
      {"[texts]\nt = 4px\n[colours]\nc = t\n", 4, "not a colour: t"},
      {"base: none.qss\n", 1, "cannot read none.qss"},
      // Every name the sheet uses, the shared sheet's too, is the skin's.
      {"[sheet]\nQWidget { color: @nothing; }\n", 0,
       "the sheet names no variable or image @nothing"},
      {"[sheet]\nQWidget { image: url(@image:none); }\n", 0,
       "the sheet names no variable or image @image:none"},
      {"base: shared.qss\n", 0, "the sheet names no variable or image @text"},
  };
  for (const Case& c : cases) {
    const SkinSource read = Read(c.source);
    EXPECT_FALSE(read.skin) << c.source;
    EXPECT_EQ(read.errorLine, c.line) << c.source;
    EXPECT_EQ(read.error, c.error) << c.source;
  }
}

// What the file format cannot hold is refused with its line; what it can
// hold at the very limit packs into a file that reads back the same.
TEST(SkinSource, TheFormatsLimits) {
  // 255 and 65535 bytes are the most a name and a text may hold; a source using both limits must
  // pack and read back equal.
  const std::string name255(255, 'n');
  const std::string text65535(65535, 't');
  const SkinSource fits = Read("[colours]\n" + name255 + " = #000000\n[texts]\nt = " + text65535 +
                               "\n[palette]\nWindow = " + name255 + "\n[images]\n" + name255 +
                               " = paper.png\n[sheet]\n@t\n");
  ASSERT_TRUE(fits.skin) << fits.errorLine << ": " << fits.error;
  // Compares optionals, so a refused pack would also fail here.
  EXPECT_EQ(ParseSkin(WriteSkin(*fits.skin)), fits.skin);

  struct Case {
    std::string source;
    int line;
    std::string_view error;
  };
  std::string manyRoles = "[colours]\nc = #000000\n[palette]\n";
  for (int i = 0; i < 65536; ++i) manyRoles += "Window = c\n";
  const Case cases[] = {
      {"[colours]\n" + name255 + "x = #000000\n", 2, "name longer than 255 bytes"},
      {"[palette]\nWindow = " + name255 + "x\n", 2, "name longer than 255 bytes"},
      {"[images]\n" + name255 + "x = paper.png\n", 2, "name longer than 255 bytes"},
      {"[texts]\nt = " + text65535 + "x\n", 2, "text longer than 65535 bytes"},
      {manyRoles, 3 + 65536, "more than 65535 palette roles"},
  };
  for (const Case& c : cases) {
    const SkinSource read = Read(c.source);
    EXPECT_FALSE(read.skin) << c.line;
    EXPECT_EQ(read.errorLine, c.line);
    EXPECT_EQ(read.error, c.error);
  }
}

}  // namespace
}  // namespace skinkit
