// The packer's reading of a skin's source text, on any text. Input: the
// source. Every image it names reads as a few bytes made from its name,
// except an empty name, which cannot be read.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "skinkit/skin_format.h"
#include "skinkit/skin_source.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const std::string_view source = input.Rest();

  const skinkit::SkinSource read =
      skinkit::ReadSkinSource(source, [](const std::string& file) -> std::optional<std::string> {
        if (file.empty()) return std::nullopt;
        return "\x89PNG" + file;
      });
  if (!read.skin) {
    FUZZ_CHECK(read.errorLine >= 1 && !read.error.empty());
    return 0;
  }
  FUZZ_CHECK(read.errorLine == 0 && read.error.empty());
  // A source taken is one the packer can pack: its file reads back as the
  // skin the source describes.
  const std::optional<skinkit::Skin> again = skinkit::ParseSkin(skinkit::WriteSkin(*read.skin));
  FUZZ_CHECK(again && *again == *read.skin);
  return 0;
}
