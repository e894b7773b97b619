#pragma once
// File names built from page text (book, author and chapter names). Whatever
// a page says, a name stays one component inside the folder it is meant for.

#include <cstddef>
#include <string>
#include <string_view>

namespace download {

// Longest name component we make, in bytes: the system's limit is 255, and
// writes go through a temporary name a few characters longer.
inline constexpr std::size_t kMaxNameBytes = 240;

// `name` as one safe file-name component: path separators, control
// characters and the characters Windows forbids (< > : " | ? *) become "_",
// trailing dots and spaces are dropped, "." and ".." and an empty result
// become "_", a name Windows keeps for a device ("CON", "nul.x", "COM1"…)
// gets a "_" in front, and the result is cut to `maxBytes` on a character
// boundary.
std::string SafeNameComponent(std::string_view name, std::size_t maxBytes = kMaxNameBytes);

// `folder` joined with `component` by the platform's separator.
std::string JoinPath(const std::string& folder, const std::string& component);

// "【k】name.txt" in `folder`.
std::string ChapterFilePath(const std::string& folder, int chapter, const std::string& name);
// "book  author" + `extension` (".ini" for the chapter index, ".txt" for the
// book) in `folder`.
std::string BookFilePath(const std::string& folder, const std::string& book,
                         const std::string& author, const std::string& extension);

}  // namespace download
