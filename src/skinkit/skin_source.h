#pragma once
// A skin's source, the text tovi-skinpack turns into a skin file
// (skin_format.h): "name: NAME", then sections "[colours]" (name = #rrggbb
// or #rrggbbaa), "[texts]" (name = value), "[palette]" (a QPalette role name
// = a colour's name), "[images]" (name = a PNG file beside the source), and
// last "[sheet]", the style sheet to the end of the text. Lines starting
// with "#" outside the sheet are comments. A source is taken only when its
// skin fits the file format and every palette role names a colour it has.
//
// Uses nothing but the C++ library; the images are read through the caller.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "skinkit/skin_format.h"

namespace skinkit {

// The bytes of the image file named in the source; std::nullopt when it
// cannot be read.
using ImageReader = std::function<std::optional<std::string>(const std::string& file)>;

struct SkinSource {
  std::optional<Skin> skin;  // set when the source is sound
  int errorLine = 0;         // 1-based line of the fault, else 0
  std::string error;         // what is wrong there
};

SkinSource ReadSkinSource(std::string_view source, const ImageReader& readImage);

}  // namespace skinkit
