/*
 * Reads a skin's source text line by line into a Skin, rejecting it with the 1-based line of the
 * first fault. Top-level "name:" and "base:" lines come first, then "[section]" headers switch how
 * each "NAME = VALUE" line is stored; "[sheet]" takes every line after it verbatim. Files named by
 * "base:" and "[images]" are read only through the caller's FileReader. Palette roles are checked
 * against the colours only after the whole text is read, so sections may come in any order. Last,
 * the base sheet is put ahead of the skin's sheet and every "@" reference in the joined sheet is
 * checked.
 */
#include "skinkit/skin_source.h"

#include <cctype>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace skinkit {
namespace {

// QPalette's roles, by their numbers.
const std::map<std::string, int, std::less<>> kRoles = {
    {"WindowText", 0},     {"Button", 1},
    {"Light", 2},          {"Midlight", 3},
    {"Dark", 4},           {"Mid", 5},
    {"Text", 6},           {"BrightText", 7},
    {"ButtonText", 8},     {"Base", 9},
    {"Window", 10},        {"Shadow", 11},
    {"Highlight", 12},     {"HighlightedText", 13},
    {"Link", 14},          {"LinkVisited", 15},
    {"AlternateBase", 16}, {"ToolTipBase", 18},
    {"ToolTipText", 19},   {"PlaceholderText", 20}};

// Strips spaces, tabs and carriage returns from both ends, e.g. "  a b \r" gives "a b"; a blank or
// all-whitespace line gives an empty string.
std::string Trim(std::string_view s) {
  const auto begin = s.find_first_not_of(" \t\r");
  if (begin == std::string_view::npos) return {};
  return std::string(s.substr(begin, s.find_last_not_of(" \t\r") - begin + 1));
}

// Gives the digit's value 0 to 15 in either case, or -1 for any other character, which ParseColour
// takes as a refusal.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "#rrggbb" or "#rrggbbaa": "#" and hex digits only, nothing else.
bool ParseColour(const std::string& text, Rgba& out) {
  // Eight hex digits at most, so the value always fits 32 bits.
  if (text.size() != 7 && text.size() != 9) return false;
  if (text[0] != '#') return false;
  std::uint32_t value = 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const int digit = HexDigit(text[i]);
    if (digit < 0) return false;
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  // A colour without alpha is made opaque: "#1a2b3c" builds 0x1a2b3c, then 0x1a2b3cff, giving red
  // 0x1a, green 0x2b, blue 0x3c, alpha 0xff.
  if (text.size() == 7) value = value << 8 | 0xFF;
  out = {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
         static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
  return true;
}

// A failed read: no skin, with the line and message for the caller to print.
SkinSource Fault(int line, std::string what) {
  return {std::nullopt, line, std::move(what)};
}

// What the file format can hold (skin_format.h): names of up to 255 bytes,
// texts of up to 65535, up to 65535 entries of a kind, images under 4 GiB.
constexpr std::size_t kMaxName = std::numeric_limits<std::uint8_t>::max();
constexpr std::size_t kMaxText = std::numeric_limits<std::uint16_t>::max();
constexpr std::size_t kMaxEntries = std::numeric_limits<std::uint16_t>::max();
// Images are refused only above this size, so the largest taken is 4 GiB less one byte.
constexpr std::size_t kMaxImage = std::numeric_limits<std::uint32_t>::max();

// Only colour variables count, and only those already read, since it runs while the source is
// still being read; the first with the name wins.
const Variable* FindColour(const Skin& skin, std::string_view name) {
  for (const Variable& v : skin.variables) {
    if (v.isColour && v.name == name) return &v;
  }
  return nullptr;
}

// The first "@name" or "@image:name" of the sheet that names nothing the
// skin has, as written; empty when there is none.
std::string UnknownName(const Skin& skin) {
  std::string unknown;
  // The callback is handed image names from the sheet's expansion; it records the first that
  // matches no image and returns empty text, as only the check matters here.
  ExpandStyleSheet(skin, [&](const std::string& image) {
    bool found = false;
    for (const Image& i : skin.images) found = found || i.name == image;
    if (!found && unknown.empty()) unknown = "@image:" + image;
    return std::string();
  });
  const std::string& sheet = skin.styleSheet;
  // Stops at the first unknown name, an unknown image included, so that one is reported.
  for (std::size_t at = sheet.find('@'); unknown.empty() && at != std::string::npos;
       at = sheet.find('@', at + 1)) {
    std::size_t end = at + 1;
    while (end < sheet.size() &&
           (std::isalnum(static_cast<unsigned char>(sheet[end])) || sheet[end] == '_')) {
      ++end;
    }
    const std::string name = sheet.substr(at + 1, end - at - 1);
    // "@image:" was checked through the expansion above, so it is skipped here.
    if (name == "image" && end < sheet.size() && sheet[end] == ':') continue;
    bool found = false;
    // Text variables count as well as colours.
    for (const Variable& v : skin.variables) found = found || v.name == name;
    if (!found) unknown = "@" + name;
  }
  return unknown;
}

}  // namespace

SkinSource ReadSkinSource(std::string_view source, const FileReader& readFile) {
  Skin skin;
  std::string base;
  std::vector<int> paletteLines;  // the line of each palette entry
  std::string section;
  // The 1-based number of the line being read, reported with each fault.
  int number = 0;
  while (!source.empty()) {
    const std::size_t end = source.find('\n');
    const std::string_view line = source.substr(0, end);
    // A last line without a newline takes the rest; a trailing newline ends the loop without an
    // extra empty line.
    source.remove_prefix(end == std::string_view::npos ? source.size() : end + 1);
    ++number;
    // Once in the sheet nothing is trimmed or skipped, so brackets and "#" lines there belong to
    // the sheet and no later header leaves it.
    if (section == "sheet") {
      skin.styleSheet += line;
      skin.styleSheet += '\n';
      continue;
    }
    const std::string text = Trim(line);
    if (text.empty() || text[0] == '#') continue;
    if (text.front() == '[' && text.back() == ']') {
      section = text.substr(1, text.size() - 2);
      continue;
    }
    // "name:" and "base:" count only before the first section header.
    if (section.empty() && text.starts_with("name:")) {
      skin.name = Trim(std::string_view(text).substr(5));
      continue;
    }
    if (section.empty() && text.starts_with("base:")) {
      const std::string file = Trim(std::string_view(text).substr(5));
      std::optional<std::string> bytes = readFile(file);
      if (!bytes) return Fault(number, "cannot read " + file);
      base = std::move(*bytes);
      // Ends the base with a newline so the skin's first sheet line starts a line of its own; a
      // later "base:" line replaces an earlier one.
      if (!base.empty() && base.back() != '\n') base += '\n';
      continue;
    }
    const auto eq = text.find('=');
    if (eq == std::string::npos) return Fault(number, "expected NAME = VALUE");
    const std::string key = Trim(std::string_view(text).substr(0, eq));
    const std::string value = Trim(std::string_view(text).substr(eq + 1));
    // A line without "=" reports that fault first, even outside any section.
    if (section != "colours" && section != "texts" && section != "palette" && section != "images") {
      return Fault(number, "outside any section");
    }
    if (key.size() > kMaxName) return Fault(number, "name longer than 255 bytes");
    if (section == "colours" || section == "texts") {
      // The check comes before the push, so a full list refuses the next entry.
      if (skin.variables.size() == kMaxEntries) return Fault(number, "more than 65535 variables");
    } else if (section == "palette") {
      if (skin.palette.size() == kMaxEntries) return Fault(number, "more than 65535 palette roles");
      if (value.size() > kMaxName) return Fault(number, "name longer than 255 bytes");
    } else if (section == "images") {
      if (skin.images.size() == kMaxEntries) return Fault(number, "more than 65535 images");
    }
    if (section == "colours") {
      Variable v{key, true, {}, {}};
      // A value that is the name of a colour read earlier copies that colour; only otherwise is it
      // parsed as hex.
      const Variable* same = FindColour(skin, value);
      if (same) {
        v.colour = same->colour;
      } else if (!ParseColour(value, v.colour)) {
        return Fault(number, "not a colour: " + value);
      }
      skin.variables.push_back(v);
    } else if (section == "texts") {
      if (value.size() > kMaxText) return Fault(number, "text longer than 65535 bytes");
      skin.variables.push_back({key, false, {}, value});
    } else if (section == "palette") {
      const auto role = kRoles.find(key);
      if (role == kRoles.end()) return Fault(number, "no palette role " + key);
      skin.palette.push_back({static_cast<std::uint8_t>(role->second), value});
      // Kept beside each palette entry so the check after the loop can report the right line.
      paletteLines.push_back(number);
    } else {
      std::optional<std::string> bytes = readFile(value);
      if (!bytes) return Fault(number, "cannot read " + value);
      if (bytes->size() > kMaxImage) return Fault(number, "image of 4 GiB or more: " + value);
      skin.images.push_back({key, std::move(*bytes)});
    }
  }
  // Every palette role takes a colour the source has, wherever it is listed.
  std::set<std::string, std::less<>> colours;
  for (const Variable& v : skin.variables) {
    if (v.isColour) colours.insert(v.name);
  }
  for (std::size_t i = 0; i < skin.palette.size(); ++i) {
    if (!colours.contains(skin.palette[i].variable)) {
      return Fault(paletteLines[i], "no colour " + skin.palette[i].variable);
    }
  }
  // The base comes first, so the skin's own rules follow and win.
  skin.styleSheet = base + skin.styleSheet;
  if (const std::string unknown = UnknownName(skin); !unknown.empty()) {
    return Fault(0, "the sheet names no variable or image " + unknown);
  }
  return {std::move(skin), 0, {}};
}

}  // namespace skinkit
