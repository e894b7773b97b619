#pragma once
// Whole-file reads and crash-safe writes. Paths are UTF-8.

#include <optional>
#include <string>
#include <string_view>

namespace storage {

// The file's bytes, or std::nullopt when it cannot be read.
std::optional<std::string> ReadFileBytes(const std::string& path);

// Writes `bytes` to a temporary file beside `path`, flushes it to disk and
// renames it over `path`, so `path` never holds a half-written file.
bool WriteFileAtomically(const std::string& path, std::string_view bytes);

// The same without waiting for the disk: a crash of the program still never
// leaves a half-written file under `path`; only a crash of the whole system
// right after the call may lose the new content. For the many small files of
// a download, where the wait would dominate.
bool WriteFileReplacing(const std::string& path, std::string_view bytes);

}  // namespace storage
