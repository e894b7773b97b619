#pragma once
// A skin's source, the text tovi-skinpack turns into a skin file
// (skin_format.h): "name: NAME" and optionally "base: FILE", then sections
// "[colours]" (name = #rrggbb or #rrggbbaa, or the name of a colour above:
// the same colour under a second name), "[texts]" (name = value),
// "[palette]" (a QPalette role name = a colour's name), "[images]" (name = a
// PNG file beside the source), and last "[sheet]", the style sheet to the
// end of the text. The base file, beside the source, is a style sheet the
// skins share: the skin's sheet comes after it, so its rules win. Lines
// starting with "#" outside the sheet are comments. A source is taken only
// when its skin fits the file format, every palette role names a colour it
// has, and every "@name" and "@image:name" of the sheet (base included)
// names one of its variables or images.
//
// Uses nothing but the C++ library; the images are read through the caller.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "skinkit/skin_format.h"

namespace skinkit {

// The bytes of a file the source names (an image, the base sheet);
// std::nullopt when it cannot be read.
using FileReader = std::function<std::optional<std::string>(const std::string& file)>;

struct SkinSource {
  std::optional<Skin> skin;  // set when the source is sound
  int errorLine = 0;         // 1-based line of the fault, else 0
  std::string error;         // what is wrong there
};

SkinSource ReadSkinSource(std::string_view source, const FileReader& readFile);

}  // namespace skinkit
