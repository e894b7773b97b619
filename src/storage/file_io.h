#pragma once
// The storage layer: the files the program keeps (its INI files in
// ini_file.h, chapter and book files through this header). It uses the text
// layer (GB18030 or UTF-8 on disk) and Qt Core's file classes, and nothing
// above it. Every call may come from any thread; calls on different files
// never interfere. Failure is a result that says why, false or std::nullopt.
//
// This header: whole-file reads and the one way the program writes a file.
// Every file is written to a temporary file beside its path, created
// exclusively; every write, the flush and the fsync are checked, and only
// then is it renamed over the path. On any failure the path keeps what it
// held, the temporary file is removed and the result says why (a full disk
// included). A symbolic link at the path is replaced, never written through,
// unless the caller asks for that. Paths are UTF-8.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace storage {

// What became of a write. `error` is the system's reason ("No space left on
// device"), for the user; empty when the file is in place.
struct [[nodiscard]] WriteResult {
  std::string error;
  bool ok() const { return error.empty(); }
  explicit operator bool() const { return ok(); }
};

struct WriteOptions {
  // A symbolic link at the path: false replaces the link itself by the new
  // file (the file it named is left alone), as for everything written into
  // a download folder; true writes the file it names (a settings file the
  // user keeps elsewhere).
  bool followLink = false;
  // true: a file already at the path keeps its permissions. Otherwise the
  // file gets the user's usual ones (0666 less the umask), as any file the
  // user saves.
  bool keepPermissions = false;
};

// Writes `bytes` as described above.
WriteResult WriteFileAtomically(const std::string& path, std::string_view bytes,
                                const WriteOptions& options = {});

struct ReadOptions {
  // false: a symbolic link at the path reads as nothing.
  bool followLink = true;
  // Set: only a file of exactly this many bytes is read (without reading a
  // larger one first).
  std::optional<std::uint64_t> exactSize;
  // Set: a file of more bytes is not read at all, nor past this many should
  // it grow while it is read.
  std::optional<std::uint64_t> maxSize;
};

// What became of a read: the bytes, or why not. `error` is the system's
// reason ("Permission denied"), "File too large (more than 64 MiB)" past
// ReadOptions::maxSize, or the sizes for a file not of ReadOptions::exactSize.
struct ReadResult {
  std::optional<std::string> bytes;
  std::string error;
};

// The bytes of the regular file at `path`. Anything else there (a folder,
// a FIFO, a device) is not read, without waiting for it.
ReadResult ReadFile(const std::string& path, const ReadOptions& options = {});
// The same, std::nullopt when it cannot be read.
std::optional<std::string> ReadFileBytes(const std::string& path, const ReadOptions& options = {});

// What stands at a path, the path's last component not followed.
enum class PathKind { kMissing, kRegularFile, kOther };
PathKind KindOfPath(const std::string& path);

// True when both paths name the same existing file (links followed), or
// spell the same absolute path.
bool SameFile(const std::string& a, const std::string& b);

// Files named by paths, for asking many times whether a path names one of
// them, as SameFile would: each file's identity is taken once.
class FileSet {
 public:
  explicit FileSet(std::vector<std::string> paths);
  bool Contains(const std::string& path) const;

 private:
  struct Member {
    std::string path;
    std::string normal;  // absolute and lexically normal; empty when it cannot be
    bool known = false;  // the file existed when the set was made
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
  };
  std::vector<Member> members_;
};

// A temporary file no write has touched for this long may be one a writer
// that died left.
inline constexpr std::chrono::seconds kTemporaryQuietTime{2};

// Removes from `folder` the temporary files that writes of the files
// `names` (names in that folder) left when their process died: a write
// holds a lock on its temporary file while it runs, so one that nobody
// holds and that was not written to for kTemporaryQuietTime is no live
// writer's. Only regular files of this user's are removed. How many.
int RemoveStaleTemporaries(const std::string& folder, const std::set<std::string>& names);

// Removes the file (a link itself, never what it names); false when it
// could not be removed (or was not there).
bool RemoveFile(const std::string& path);

// Appends `bytes` to an existing regular file (a link is not followed), for
// records added line by line. Success means the bytes are on disk (written
// whole and synced), so a caller may write a file that relies on the record
// next. A write that fails part way, or whose sync fails, is taken back, so
// the file never ends in half a record.
WriteResult AppendToFile(const std::string& path, std::string_view bytes);

// Makes `folder` when it is missing and checks that files can be written in
// it. Empty when it can be used; otherwise why not, for the user (Chinese).
std::string CheckWritableFolder(const std::string& folder);

// The SHA-256 digest of `bytes`, as 64 lower-case hex digits.
std::string Sha256Hex(std::string_view bytes);

// A file written piece by piece, in the one way above, so that a long book
// never sits in memory whole: put in place by Commit. Abandoned without
// Commit, nothing changes. One thread at a time.
class ReplacingFileWriter {
 public:
  explicit ReplacingFileWriter(const std::string& path, const WriteOptions& options = {});
  ~ReplacingFileWriter();
  ReplacingFileWriter(const ReplacingFileWriter&) = delete;
  ReplacingFileWriter& operator=(const ReplacingFileWriter&) = delete;

  // False once anything failed (opening included); later writes do nothing.
  bool Write(std::string_view bytes);
  // Moves where the next Write goes to `offset` bytes from the start, at
  // most the end of what is written: for formats that fill in a header once
  // the data after it is known. False as Write.
  bool Seek(std::uint64_t offset);
  // Flushes to disk and renames into place; says why not when that or an
  // earlier step failed.
  WriteResult Commit();
  // The first failure so far, as WriteResult::error; empty while all went well.
  const std::string& Error() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace storage
