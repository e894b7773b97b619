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

// "【k】name.txt" in `folder`. A `copy` above 1 gives the chapter's next
// name, "【k】name (copy).txt", for when the first is taken.
std::string ChapterFilePath(const std::string& folder, int chapter, const std::string& name,
                            int copy = 1);
// "book  author" + `extension` (".ini" for the chapter index, ".txt" or
// ".epub" for the book) in `folder`; "book  author (copy)" + `extension`
// for a `copy` above 1.
std::string BookFilePath(const std::string& folder, const std::string& book,
                         const std::string& author, const std::string& extension, int copy = 1);
// True when the last component of `path` has the form of a chapter file's
// name: "【", a number, "】", anything, ".txt".
bool LooksLikeChapterFile(const std::string& path);

}  // namespace download
