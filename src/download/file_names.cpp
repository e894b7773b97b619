/*
 * Turns chapter and book names into file names that Windows accepts and builds paths from them.
 * SafeNameComponent replaces forbidden bytes with underscores, cuts the result with
 * text::CutToCharBoundary to maxBytes, drops trailing dots and spaces, and prefixes device names.
 * ChapterFilePath and BookFilePath first reserve room for a chapter prefix, a copy mark and an
 * extension. LooksLikeChapterFile recognizes the chapter pattern.
 */
#include "download/file_names.h"

#include <filesystem>
#include <string>
#include <string_view>

#include "text/text_ops.h"

namespace download {
namespace {

bool IsForbidden(unsigned char c) {
  return c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == '<' || c == '>' || c == ':' ||
         c == '"' || c == '|' || c == '?' || c == '*';
}

// Windows keeps these names for its devices, with any extension and in any
// case: a file cannot be called so.
bool IsDeviceName(std::string_view name) {
  std::string stem(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
         stem[3] >= '1' && stem[3] <= '9';
}

// " (n)" for a copy above 1.
std::string CopyMark(int copy) {
  return copy > 1 ? " (" + std::to_string(copy) + ")" : std::string();
}

}  // namespace

std::string SafeNameComponent(std::string_view name, std::size_t maxBytes) {
  std::string out;
  out.reserve(name.size());
  // Only ASCII bytes can be forbidden, so the bytes of UTF-8 sequences pass through unchanged.
  for (unsigned char c : name) out += IsForbidden(c) ? '_' : static_cast<char>(c);
  out = text::CutToCharBoundary(std::move(out), maxBytes);
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  if (out.empty()) return "_";
  // Example: "con.txt" becomes "_con.txt". The prefix adds a byte, so the name is cut again.
  if (IsDeviceName(out)) out = text::CutToCharBoundary("_" + out, maxBytes);
  return out;
}

std::string JoinPath(const std::string& folder, const std::string& component) {
  if (folder.empty()) return component;
  const char last = folder.back();
  if (last == '/' || last == '\\') return folder + component;
  return folder + static_cast<char>(std::filesystem::path::preferred_separator) + component;
}

std::string ChapterFilePath(const std::string& folder, int chapter, const std::string& name,
                            int copy) {
  const std::string prefix = "【" + std::to_string(chapter) + "】";
  const std::string suffix = CopyMark(copy) + ".txt";
  // The number and the extension always survive; the name gives way.
  const std::size_t room = kMaxNameBytes - prefix.size() - suffix.size();
  // An empty name gives "【n】.txt" rather than an underscore.
  std::string safe = name.empty() ? std::string() : SafeNameComponent(name, room);
  return JoinPath(folder, prefix + safe + suffix);
}

std::string BookFilePath(const std::string& folder, const std::string& book,
                         const std::string& author, const std::string& extension, int copy) {
  const std::string suffix = CopyMark(copy) + extension;
  const std::size_t room = kMaxNameBytes - suffix.size();
  // Two spaces separate book and author. With an empty author they are trailing, and
  // SafeNameComponent drops them.
  return JoinPath(folder, SafeNameComponent(book + "  " + author, room) + suffix);
}

bool LooksLikeChapterFile(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  const std::string_view open = "【", close = "】";
  if (!name.starts_with(open) || !name.ends_with(".txt")) return false;
  std::size_t at = open.size();
  // At least one digit must follow the opening bracket, and the closing one must come right after
  // the last digit: "【12】a.txt" matches, "【】a.txt" does not.
  const std::size_t digits = at;
  while (at < name.size() && name[at] >= '0' && name[at] <= '9') ++at;
  return at > digits && std::string_view(name).substr(at).starts_with(close);
}

}  // namespace download
