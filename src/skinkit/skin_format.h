#pragma once
// The skin kit's file format, ".SHE". Every number is little-endian.
//
//   ".SHE"                 4 bytes, the magic
//   version                u16, 1
//   section count          u16
//   sections, each:        tag (4 bytes) | payload length (u32) | payload
//     "NAME"  the skin's name, UTF-8
//     "VARS"  count (u16), then each: name length (u8), name (ASCII),
//             kind (u8: 0 colour, 1 text), value length (u16), value
//             (a colour is 4 bytes R G B A; a text is UTF-8)
//     "PALE"  count (u16), then each: palette role (u8, QPalette's numbering),
//             variable name length (u8), name: the colour that role takes
//     "IMAG"  count (u16), then each: name length (u8), name (ASCII),
//             byte length (u32), the image (PNG)
//     "QSS "  the style sheet, UTF-8; "@name" stands for variable `name`
//             (a colour as #rrggbb or rgba(), a text as written) and
//             "@image:name" for the image's file
// Unknown sections are skipped. A file that does not hold all of this
// within its length, or has no style sheet, is not a skin.
//
// This header is the kit's reading and writing of the format; it uses
// nothing but the C++ library, so the packer and the tests use it too.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skinkit {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};

struct Variable {
  std::string name;
  bool isColour = false;
  Rgba colour;
  std::string text;
  bool operator==(const Variable&) const = default;
};

struct PaletteEntry {
  std::uint8_t role = 0;
  std::string variable;
  bool operator==(const PaletteEntry&) const = default;
};

struct Image {
  std::string name;
  std::string bytes;
  bool operator==(const Image&) const = default;
};

struct Skin {
  std::string name;
  std::vector<Variable> variables;
  std::vector<PaletteEntry> palette;
  std::vector<Image> images;
  std::string styleSheet;
  bool operator==(const Skin&) const = default;
};

// The skin in `bytes`; std::nullopt for anything that is not one.
std::optional<Skin> ParseSkin(std::string_view bytes);
std::string WriteSkin(const Skin& skin);

// The style sheet with every "@name" replaced by its variable and every
// "@image:name" by `imagePath(name)`; unknown names stay as written.
template <typename ImagePath>
std::string ExpandStyleSheet(const Skin& skin, ImagePath imagePath);

// A colour as the sheet writes it: #rrggbb, or rgba(r, g, b, a) when not opaque.
std::string ColourText(const Rgba& colour);

// `colour` shifted: hue by -180 to 180 degrees, saturation and brightness
// by -100 to 100 (per cent of the way to full or none).
Rgba ShiftColour(const Rgba& colour, int hue, int saturation, int brightness);

template <typename ImagePath>
std::string ExpandStyleSheet(const Skin& skin, ImagePath imagePath) {
  const std::string& in = skin.styleSheet;
  std::string out;
  out.reserve(in.size());
  const auto isNameChar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  for (std::size_t i = 0; i < in.size();) {
    if (in[i] != '@') {
      out += in[i++];
      continue;
    }
    const std::string_view rest(in.data() + i + 1, in.size() - i - 1);
    if (rest.starts_with("image:")) {
      std::size_t end = 6;
      while (end < rest.size() && isNameChar(rest[end])) ++end;
      out += imagePath(std::string(rest.substr(6, end - 6)));
      i += 1 + end;
      continue;
    }
    std::size_t end = 0;
    while (end < rest.size() && isNameChar(rest[end])) ++end;
    const std::string name(rest.substr(0, end));
    const Variable* found = nullptr;
    for (const Variable& v : skin.variables) {
      if (v.name == name) found = &v;
    }
    if (!found || name.empty()) {
      out += in[i++];
      continue;
    }
    out += found->isColour ? ColourText(found->colour) : found->text;
    i += 1 + end;
  }
  return out;
}

}  // namespace skinkit
