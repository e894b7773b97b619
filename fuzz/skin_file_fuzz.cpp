// The skin kit's reading of a skin file (.SHE), on any bytes, then what the
// kit does with a skin it took: the style sheet expanded, every colour
// shifted. Input: three bytes for the hue, saturation and brightness
// shifts, then the file.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "skinkit/skin_format.h"

namespace {

// A byte as a shift from -limit to limit.
int Shift(std::uint8_t byte, int limit) {
  return static_cast<int>(byte) * (2 * limit) / 255 - limit;
}

bool Near(std::uint8_t a, std::uint8_t b) {
  return std::abs(static_cast<int>(a) - static_cast<int>(b)) <= 1;
}

void CheckShifts(const skinkit::Rgba& c, int hue, int saturation, int brightness) {
  FUZZ_CHECK(skinkit::ShiftColour(c, hue, saturation, brightness).a == c.a);
  // No shift keeps the colour.
  const skinkit::Rgba same = skinkit::ShiftColour(c, 0, 0, 0);
  FUZZ_CHECK(Near(same.r, c.r) && Near(same.g, c.g) && Near(same.b, c.b));
  // The ends of brightness and saturation: white, black, grey.
  FUZZ_CHECK(skinkit::ShiftColour(c, hue, saturation, 100) == (skinkit::Rgba{255, 255, 255, c.a}));
  FUZZ_CHECK(skinkit::ShiftColour(c, hue, saturation, -100) == (skinkit::Rgba{0, 0, 0, c.a}));
  const skinkit::Rgba grey = skinkit::ShiftColour(c, hue, -100, brightness);
  FUZZ_CHECK(grey.r == grey.g && grey.g == grey.b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const int hue = Shift(input.Byte(), 180);
  const int saturation = Shift(input.Byte(), 100);
  const int brightness = Shift(input.Byte(), 100);
  const std::string_view file = input.Rest();

  const std::optional<skinkit::Skin> skin = skinkit::ParseSkin(file);
  if (!skin) return 0;
  // Written out again, the skin reads back the same.
  const std::optional<skinkit::Skin> again = skinkit::ParseSkin(skinkit::WriteSkin(*skin));
  FUZZ_CHECK(again && *again == *skin);

  // With no variables and each image written back as its own token, the
  // sheet expands to itself: nothing else is touched.
  skinkit::Skin bare = *skin;
  bare.variables.clear();
  FUZZ_CHECK(skinkit::ExpandStyleSheet(bare, [](const std::string& name) {
               return "@image:" + name;
             }) == skin->styleSheet);
  const std::string expanded =
      skinkit::ExpandStyleSheet(*skin, [](const std::string& name) { return "/i/" + name; });
  (void)expanded;

  for (const skinkit::Variable& v : skin->variables) {
    if (v.isColour) CheckShifts(v.colour, hue, saturation, brightness);
  }
  return 0;
}
