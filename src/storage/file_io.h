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

}  // namespace storage
