// tovi-skinpack: turns a skin's source (skin_source.h) into the kit's file
// format.
//   tovi-skinpack SOURCE OUTPUT
// Images and the shared sheet are read from files beside the source.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "skinkit/skin_format.h"
#include "skinkit/skin_source.h"

namespace {

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return bytes;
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
  const std::optional<std::string> text = ReadFile(source);
  if (!text) return Fail(source, 0, "cannot read");
  const std::string folder = source.substr(0, source.find_last_of('/') + 1);
  const skinkit::SkinSource read = skinkit::ReadSkinSource(
      *text, [&](const std::string& file) { return ReadFile(folder + file); });
  if (!read.skin) return Fail(source, read.errorLine, read.error);
  const std::string packed = skinkit::WriteSkin(*read.skin);
  // What is written must read back: a broken source fails the build here.
  if (!skinkit::ParseSkin(packed)) return Fail(source, 0, "not a skin (a palette colour missing?)");
  std::ofstream out(argv[2], std::ios::binary);
  out << packed;
  return out ? 0 : Fail(argv[2], 0, "cannot write");
}
