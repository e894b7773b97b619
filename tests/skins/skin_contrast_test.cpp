// Every skin keeps text readable: each pair of text and background colour
// it sets, in its palette and in each rule of its style sheet (every stop
// of a gradient background), has a contrast of at least 4.5:1.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "gui/skin_loader.h"
#include "skinkit/skin_format.h"

namespace {

using skinkit::Rgba;

double Luminance(const Rgba& c) {
  const auto channel = [](std::uint8_t v) {
    const double s = v / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}

// Returns an opaque blend that uses only top's alpha; white at alpha 128 over black gives
// lround(255 × 128/255) = 128 in each channel.
Rgba Over(const Rgba& top, const Rgba& under) {
  const double a = top.a / 255.0;
  const auto mix = [&](std::uint8_t t, std::uint8_t u) {
    return static_cast<std::uint8_t>(std::lround(t * a + u * (1 - a)));
  };
  return {mix(top.r, under.r), mix(top.g, under.g), mix(top.b, under.b), 255};
}

double Contrast(const Rgba& a, const Rgba& b) {
  const double la = Luminance(a), lb = Luminance(b);
  // Lighter over darker, each plus 0.05, so argument order does not matter; black on white gives
  // 1.05 / 0.05 = 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::optional<Rgba> ParseColour(const std::string& value) {
  std::smatch m;
  // Six hex digits split by the shifts and byte casts, so #0a141e gives 10, 20, 30, opaque.
  if (std::regex_match(value, m, std::regex(R"(\s*#([0-9a-fA-F]{6})\s*)"))) {
    const unsigned v = static_cast<unsigned>(std::stoul(m[1], nullptr, 16));
    return Rgba{static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                static_cast<std::uint8_t>(v), 255};
  }
  // Besides six-digit hex, only rgba() with four integers is read; a named colour gives nothing.
  if (std::regex_match(value, m, std::regex(R"(\s*rgba\((\d+),\s*(\d+),\s*(\d+),\s*(\d+)\)\s*)"))) {
    return Rgba{
        static_cast<std::uint8_t>(std::stoi(m[1])), static_cast<std::uint8_t>(std::stoi(m[2])),
        static_cast<std::uint8_t>(std::stoi(m[3])), static_cast<std::uint8_t>(std::stoi(m[4]))};
  }
  return std::nullopt;
}

// The colours a background shows: a plain colour, or every stop of a
// gradient (text must stand out from each); none for an image.
std::vector<Rgba> BackgroundColours(const std::string& value) {
  if (const auto plain = ParseColour(value)) return {*plain};
  std::vector<Rgba> stops;
  // An image, or any other value that is neither a colour nor a gradient, yields nothing, so its
  // rule goes unchecked.
  if (value.find("gradient(") == std::string::npos) return stops;
  // Each stop's position is skipped; a stop colour ParseColour cannot read is dropped.
  const std::regex stop(R"(stop\s*:\s*[0-9.]+\s*,?\s*(#[0-9a-fA-F]{6}|rgba\([^)]*\)))");
  for (auto it = std::sregex_iterator(value.begin(), value.end(), stop);
       it != std::sregex_iterator(); ++it) {
    if (const auto colour = ParseColour((*it)[1])) stops.push_back(*colour);
  }
  return stops;
}

// An entry that names a missing variable is passed over for a later entry with the same role;
// nothing is returned if none resolves.
std::optional<Rgba> PaletteColour(const skinkit::Skin& skin, int role) {
  for (const skinkit::PaletteEntry& e : skin.palette) {
    if (e.role != role) continue;
    for (const skinkit::Variable& v : skin.variables) {
      if (v.name == e.variable) return v.colour;
    }
  }
  return std::nullopt;
}

class SkinContrastTest : public ::testing::TestWithParam<int> {};

TEST_P(SkinContrastTest, TextStandsOutFromItsBackground) {
  const std::optional<skinkit::Skin> skin = skinkit::ParseSkin(gui::CarriedSkin(GetParam()));
  ASSERT_TRUE(skin);
  // With no window role set, light grey stands under translucent colours.
  const Rgba window = PaletteColour(*skin, 10).value_or(Rgba{240, 240, 240, 255});
  // The palette's pairs: window text, text on base, buttons, selections.
  const std::pair<int, int> pairs[] = {{0, 10}, {6, 9}, {8, 1}, {13, 12}, {19, 18}};
  for (const auto& [text, background] : pairs) {
    const auto fg = PaletteColour(*skin, text);
    const auto bg = PaletteColour(*skin, background);
    if (!fg || !bg) continue;
    // The background goes over the window, then the text over that, so both sides are what a
    // reader sees.
    EXPECT_GE(Contrast(Over(*fg, Over(*bg, window)), Over(*bg, window)), 4.5)
        << skin->name << ": palette roles " << text << " on " << background;
  }
  // Each rule that sets both a text colour and a background colour or gradient.
  const std::string sheet = skinkit::ExpandStyleSheet(*skin, [](const std::string&) { return ""; });
  // Images expand to empty text, so url() backgrounds give no colours. Each match is a selector
  // and its body up to the next closing brace.
  const std::regex rule(R"(([^{}]+)\{([^}]*)\})");
  // Anchored at the body's start or a semicolon, so border-color or selection-color is not taken
  // for the text colour; the background pattern likewise skips selection-background-color.
  const std::regex colour(R"((?:^|;)\s*color\s*:\s*([^;]+))");
  const std::regex background(R"((?:^|;)\s*background(?:-color)?\s*:\s*([^;]+))");
  const std::regex selectionFg(R"(selection-color\s*:\s*([^;]+))");
  const std::regex selectionBg(R"(selection-background-color\s*:\s*([^;]+))");
  for (auto it = std::sregex_iterator(sheet.begin(), sheet.end(), rule);
       it != std::sregex_iterator(); ++it) {
    const std::string selector = (*it)[1];
    const std::string body = (*it)[2];
    // Plain and selection pairs are checked apart; a rule that sets only one side of a pair is
    // skipped.
    for (const auto& [fgRe, bgRe] :
         {std::pair{&colour, &background}, std::pair{&selectionFg, &selectionBg}}) {
      std::smatch fgMatch, bgMatch;
      if (!std::regex_search(body, fgMatch, *fgRe) || !std::regex_search(body, bgMatch, *bgRe))
        continue;
      const auto fg = ParseColour(fgMatch[1]);
      if (!fg) continue;
      for (const Rgba& bg : BackgroundColours(bgMatch[1])) {
        const Rgba under = Over(bg, window);
        EXPECT_GE(Contrast(Over(*fg, under), under), 4.5) << skin->name << ": " << selector;
      }
    }
  }
}

std::string SkinName(const ::testing::TestParamInfo<int>& row) {
  // Gives names such as Skin0.
  return "Skin" + std::to_string(row.param);
}

INSTANTIATE_TEST_SUITE_P(, SkinContrastTest, ::testing::Range(0, gui::kSkinCount), SkinName);

}  // namespace
