/*
 * Reads and writes the skin format and shifts colours for the kit. ParseSkin walks the header and
 * its tagged sections with a bounds-checked Reader, gives each known section's payload to its own
 * Reader and parser, then checks that every palette entry names a colour variable and that a style
 * sheet was seen. WriteSkin builds each section's payload in its own string first, so that its
 * length can go before it. ShiftColour converts to hue, saturation and lightness, moves each of
 * them, and converts back.
 */
#include "skinkit/skin_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace skinkit {
namespace {

constexpr std::string_view kMagic = ".SHE";
constexpr std::uint16_t kVersion = 1;

// Reads from a byte string without ever going past its end.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool ok() const { return ok_; }
  bool done() const { return at_ == bytes_.size(); }

  std::uint8_t U8() { return static_cast<std::uint8_t>(Take(1)[0]); }
  std::uint16_t U16() {
    const std::string_view b = Take(2);
    return static_cast<std::uint16_t>(Byte(b, 0) | Byte(b, 1) << 8);
  }
  std::uint32_t U32() {
    const std::string_view b = Take(4);
    return Byte(b, 0) | Byte(b, 1) << 8 | Byte(b, 2) << 16 |
           static_cast<std::uint32_t>(Byte(b, 3)) << 24;
  }
  // A read past the end clears ok_ for good and returns up to four zero bytes, so U8, U16 and U32
  // still have bytes to decode and every later read fails too; callers check ok() once after a
  // group of reads. Comparing n with the bytes left, rather than at_ + n with the size, cannot
  // overflow.
  std::string_view Take(std::size_t n) {
    static constexpr char kZeros[4] = {};
    if (!ok_ || n > bytes_.size() - at_) {
      ok_ = false;
      return std::string_view(kZeros, std::min<std::size_t>(n, 4));
    }
    const std::string_view piece = bytes_.substr(at_, n);
    at_ += n;
    return piece;
  }

 private:
  static std::uint32_t Byte(std::string_view b, std::size_t i) {
    return i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
  }
  std::string_view bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

void PutU16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void PutU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void PutSection(std::string& out, std::string_view tag, const std::string& payload) {
  out += tag;
  PutU32(out, static_cast<std::uint32_t>(payload.size()));
  out += payload;
}

// A colour value must be exactly 4 bytes, and a kind other than 0 or 1 refuses the whole skin. The
// payload must end right after the last variable, so a count lower than the entries present also
// fails.
bool ParseVars(Reader& r, Skin& skin) {
  const std::uint16_t count = r.U16();
  for (std::uint16_t i = 0; i < count && r.ok(); ++i) {
    Variable v;
    v.name = std::string(r.Take(r.U8()));
    const std::uint8_t kind = r.U8();
    const std::string_view value = r.Take(r.U16());
    if (kind == 0) {
      if (value.size() != 4) return false;
      v.isColour = true;
      v.colour = {static_cast<std::uint8_t>(value[0]), static_cast<std::uint8_t>(value[1]),
                  static_cast<std::uint8_t>(value[2]), static_cast<std::uint8_t>(value[3])};
    } else if (kind == 1) {
      v.text = std::string(value);
    } else {
      return false;
    }
    skin.variables.push_back(std::move(v));
  }
  return r.ok() && r.done();
}

// Roles are kept as raw bytes; whether each names a colour variable is checked by ParseSkin once
// every section is read.
bool ParsePalette(Reader& r, Skin& skin) {
  const std::uint16_t count = r.U16();
  for (std::uint16_t i = 0; i < count && r.ok(); ++i) {
    PaletteEntry e;
    e.role = r.U8();
    e.variable = std::string(r.Take(r.U8()));
    skin.palette.push_back(std::move(e));
  }
  return r.ok() && r.done();
}

bool ParseImages(Reader& r, Skin& skin) {
  const std::uint16_t count = r.U16();
  for (std::uint16_t i = 0; i < count && r.ok(); ++i) {
    Image image;
    image.name = std::string(r.Take(r.U8()));
    image.bytes = std::string(r.Take(r.U32()));
    skin.images.push_back(std::move(image));
  }
  return r.ok() && r.done();
}

double Clamp01(double v) {
  return std::clamp(v, 0.0, 1.0);
}

}  // namespace

std::optional<Skin> ParseSkin(std::string_view bytes) {
  Reader r(bytes);
  // A file shorter than four bytes gets zero bytes to compare with the magic, and the ok() check
  // refuses it either way.
  if (r.Take(4) != kMagic || !r.ok()) return std::nullopt;
  if (r.U16() != kVersion) return std::nullopt;
  const std::uint16_t sections = r.U16();
  Skin skin;
  bool hasSheet = false;
  // Reading stops at the declared count or at the first failed read. An unknown tag's payload has
  // already been taken, so it is skipped with good left true. A repeated NAME or QSS section
  // replaces the earlier one; a repeated VARS, PALE or IMAG section adds to it.
  for (std::uint16_t s = 0; s < sections && r.ok(); ++s) {
    const std::string tag(r.Take(4));
    const std::string_view payload = r.Take(r.U32());
    if (!r.ok()) return std::nullopt;
    Reader p(payload);
    bool good = true;
    if (tag == "NAME") {
      skin.name = std::string(payload);
    } else if (tag == "VARS") {
      good = ParseVars(p, skin);
    } else if (tag == "PALE") {
      good = ParsePalette(p, skin);
    } else if (tag == "IMAG") {
      good = ParseImages(p, skin);
    } else if (tag == "QSS ") {
      skin.styleSheet = std::string(payload);
      hasSheet = true;
    }
    if (!good) return std::nullopt;
  }
  // Every palette entry names a colour the skin has.
  for (const PaletteEntry& e : skin.palette) {
    const bool known =
        std::any_of(skin.variables.begin(), skin.variables.end(),
                    [&](const Variable& v) { return v.isColour && v.name == e.variable; });
    if (!known) return std::nullopt;
  }
  // Bytes left over after the last declared section refuse the file, as does a file with no QSS
  // section.
  if (!r.ok() || !r.done() || !hasSheet) return std::nullopt;
  return skin;
}

std::string WriteSkin(const Skin& skin) {
  std::string vars;
  PutU16(vars, static_cast<std::uint16_t>(skin.variables.size()));
  for (const Variable& v : skin.variables) {
    vars += static_cast<char>(v.name.size());
    vars += v.name;
    vars += static_cast<char>(v.isColour ? 0 : 1);
    if (v.isColour) {
      PutU16(vars, 4);
      vars += static_cast<char>(v.colour.r);
      vars += static_cast<char>(v.colour.g);
      vars += static_cast<char>(v.colour.b);
      vars += static_cast<char>(v.colour.a);
    } else {
      PutU16(vars, static_cast<std::uint16_t>(v.text.size()));
      vars += v.text;
    }
  }
  std::string palette;
  PutU16(palette, static_cast<std::uint16_t>(skin.palette.size()));
  for (const PaletteEntry& e : skin.palette) {
    palette += static_cast<char>(e.role);
    palette += static_cast<char>(e.variable.size());
    palette += e.variable;
  }
  std::string images;
  PutU16(images, static_cast<std::uint16_t>(skin.images.size()));
  for (const Image& image : skin.images) {
    images += static_cast<char>(image.name.size());
    images += image.name;
    PutU32(images, static_cast<std::uint32_t>(image.bytes.size()));
    images += image.bytes;
  }
  // The section count written here is 5, which matches the five PutSection calls below.
  std::string out(kMagic);
  PutU16(out, kVersion);
  PutU16(out, 5);
  PutSection(out, "NAME", skin.name);
  PutSection(out, "VARS", vars);
  PutSection(out, "PALE", palette);
  PutSection(out, "IMAG", images);
  PutSection(out, "QSS ", skin.styleSheet);
  return out;
}

std::string ColourText(const Rgba& c) {
  char text[40];
  // Opaque colours take the short form: (255,128,0,255) gives #ff8000, and alpha 128 gives
  // rgba(255, 128, 0, 128).
  if (c.a == 255) {
    std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
  } else {
    std::snprintf(text, sizeof text, "rgba(%d, %d, %d, %d)", c.r, c.g, c.b, c.a);
  }
  return text;
}

Rgba ShiftColour(const Rgba& c, int hue, int saturation, int brightness) {
  // To hue, saturation and lightness.
  const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
  const double maxC = std::max({r, g, b}), minC = std::min({r, g, b});
  double h = 0, s = 0;
  double l = (maxC + minC) / 2;
  const double d = maxC - minC;
  if (d > 1e-9) {
    s = l > 0.5 ? d / (2 - maxC - minC) : d / (maxC + minC);
    if (maxC == r) {
      h = (g - b) / d + (g < b ? 6 : 0);
    } else if (maxC == g) {
      h = (b - r) / d + 2;
    } else {
      h = (r - g) / d + 4;
    }
    h *= 60;
  }
  h = std::fmod(h + hue + 360.0, 360.0);
  // A positive amount moves that per cent of the way to 1, a negative one that per cent toward 0:
  // with s=0.4, +50 gives 0.7 and -50 gives 0.2.
  s = saturation >= 0 ? s + (1 - s) * saturation / 100.0 : s * (1 + saturation / 100.0);
  l = brightness >= 0 ? l + (1 - l) * brightness / 100.0 : l * (1 + brightness / 100.0);
  s = Clamp01(s);
  l = Clamp01(l);
  // And back.
  const auto channel = [&](double n) {
    // Pure red shifted by 120: l=0.5, s=1, h=120. channel(0) has k=4 and gives 0, channel(8) has
    // k=0 and gives 1, and channel(4) has k=8 and gives 0, so the result is (0,255,0) with the
    // alpha kept.
    const double k = std::fmod(n + h / 30.0, 12.0);
    const double a = s * std::min(l, 1 - l);
    return l - a * std::max(-1.0, std::min({k - 3, 9 - k, 1.0}));
  };
  const auto byte = [](double v) {
    return static_cast<std::uint8_t>(std::lround(Clamp01(v) * 255));
  };
  return {byte(channel(0)), byte(channel(8)), byte(channel(4)), c.a};
}

}  // namespace skinkit
