// tovi-skinpack: turns a skin's source into the kit's file format.
//   tovi-skinpack SOURCE OUTPUT
// The source is text: "name: NAME", then sections "[colours]" (name =
// #rrggbb or #rrggbbaa), "[texts]" (name = value), "[palette]" (a QPalette
// role name = a colour's name), "[images]" (name = a PNG file beside the
// source), and last "[sheet]", the style sheet to the end of the file.
// Lines starting with "#" outside the sheet are comments.

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "skinkit/skin_format.h"

namespace {

// QPalette's roles, by their numbers.
const std::map<std::string, int> kRoles = {{"WindowText", 0},     {"Button", 1},
                                           {"Light", 2},          {"Midlight", 3},
                                           {"Dark", 4},           {"Mid", 5},
                                           {"Text", 6},           {"BrightText", 7},
                                           {"ButtonText", 8},     {"Base", 9},
                                           {"Window", 10},        {"Shadow", 11},
                                           {"Highlight", 12},     {"HighlightedText", 13},
                                           {"Link", 14},          {"LinkVisited", 15},
                                           {"AlternateBase", 16}, {"ToolTipBase", 18},
                                           {"ToolTipText", 19},   {"PlaceholderText", 20}};

std::string Trim(const std::string& s) {
  const auto begin = s.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return {};
  return s.substr(begin, s.find_last_not_of(" \t\r") - begin + 1);
}

bool ParseColour(const std::string& text, skinkit::Rgba& out) {
  if (text.size() != 7 && text.size() != 9) return false;
  if (text[0] != '#') return false;
  unsigned value = 0;
  try {
    value = static_cast<unsigned>(std::stoul(text.substr(1), nullptr, 16));
  } catch (...) {
    return false;
  }
  if (text.size() == 7) value = value << 8 | 0xFF;
  out = {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
         static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
  return true;
}

int Fail(const std::string& source, int line, const std::string& what) {
  std::fprintf(stderr, "%s:%d: %s\n", source.c_str(), line, what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tovi-skinpack SOURCE OUTPUT\n");
    return 2;
  }
  const std::string source = argv[1];
  std::ifstream in(source, std::ios::binary);
  if (!in) return Fail(source, 0, "cannot read");
  const std::string folder = source.substr(0, source.find_last_of('/') + 1);
  skinkit::Skin skin;
  std::string section;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (section == "sheet") {
      skin.styleSheet += line + "\n";
      continue;
    }
    const std::string text = Trim(line);
    if (text.empty() || text[0] == '#') continue;
    if (text.front() == '[' && text.back() == ']') {
      section = text.substr(1, text.size() - 2);
      continue;
    }
    if (section.empty() && text.starts_with("name:")) {
      skin.name = Trim(text.substr(5));
      continue;
    }
    const auto eq = text.find('=');
    if (eq == std::string::npos) return Fail(source, number, "expected NAME = VALUE");
    const std::string key = Trim(text.substr(0, eq));
    const std::string value = Trim(text.substr(eq + 1));
    if (section == "colours") {
      skinkit::Variable v{key, true, {}, {}};
      if (!ParseColour(value, v.colour)) return Fail(source, number, "not a colour: " + value);
      skin.variables.push_back(v);
    } else if (section == "texts") {
      skin.variables.push_back({key, false, {}, value});
    } else if (section == "palette") {
      const auto role = kRoles.find(key);
      if (role == kRoles.end()) return Fail(source, number, "no palette role " + key);
      skin.palette.push_back({static_cast<std::uint8_t>(role->second), value});
    } else if (section == "images") {
      std::ifstream image(folder + value, std::ios::binary);
      if (!image) return Fail(source, number, "cannot read " + value);
      std::ostringstream bytes;
      bytes << image.rdbuf();
      skin.images.push_back({key, bytes.str()});
    } else {
      return Fail(source, number, "outside any section");
    }
  }
  const std::string packed = skinkit::WriteSkin(skin);
  // What is written must read back: a broken source fails the build here.
  if (!skinkit::ParseSkin(packed))
    return Fail(source, number, "not a skin (a palette colour missing?)");
  std::ofstream out(argv[2], std::ios::binary);
  out << packed;
  return out ? 0 : Fail(argv[2], 0, "cannot write");
}
