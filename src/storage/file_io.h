#pragma once
// The storage layer: the files the program keeps (its INI files in
// ini_file.h, chapter and book files through this header). Writes are
// crash-safe: new content goes to a temporary file that is renamed into
// place. It uses the text layer (GB18030 or UTF-8 on disk) and Qt Core's file
// classes, and nothing above it. Every call may come from any thread; calls
// on different files never interfere. Failure is false or std::nullopt.
//
// This header: whole-file reads and crash-safe writes. Paths are UTF-8.

#include <cstdint>
#include <memory>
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
// a download, where the wait would dominate. A new file gets the user's
// usual permissions (the umask's), as any file the user saves.
bool WriteFileReplacing(const std::string& path, std::string_view bytes);

// Removes the file; false when it could not be removed (or was not there).
bool RemoveFile(const std::string& path);

// Appends `bytes` to an existing file in one write, for records added line
// by line; false when the file is missing or the write fails.
bool AppendToFile(const std::string& path, std::string_view bytes);

// Makes `folder` when it is missing and checks that files can be written in
// it. Empty when it can be used; otherwise why not, for the user (Chinese).
std::string CheckWritableFolder(const std::string& folder);

// The SHA-256 digest of `bytes`, as 64 lower-case hex digits.
std::string Sha256Hex(std::string_view bytes);

// A file written piece by piece into a temporary file and put in place by
// Commit, so a long book never sits in memory whole and a failure leaves
// whatever `path` held before. Abandoned without Commit, nothing changes.
// One thread at a time.
class ReplacingFileWriter {
 public:
  explicit ReplacingFileWriter(const std::string& path);
  ~ReplacingFileWriter();
  ReplacingFileWriter(const ReplacingFileWriter&) = delete;
  ReplacingFileWriter& operator=(const ReplacingFileWriter&) = delete;

  // False once anything failed (opening included); later writes do nothing.
  bool Write(std::string_view bytes);
  // Moves where the next Write goes to `offset` bytes from the start, at
  // most the end of what is written: for formats that fill in a header once
  // the data after it is known. False as Write.
  bool Seek(std::uint64_t offset);
  // Flushes to disk and renames into place; false when that or an earlier
  // write failed.
  bool Commit();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace storage
