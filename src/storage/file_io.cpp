#include "storage/file_io.h"

#include <openssl/evp.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryFile>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>

#if __has_include(<unistd.h>)
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#define TOVI_POSIX_FILES 1
#else
#include <QSaveFile>
#endif

namespace storage {
namespace {

std::string SystemReason(int error) {
  return std::strerror(error);
}

#ifdef TOVI_POSIX_FILES
// Writes all of `bytes` to `fd`; the reason when that fails.
std::string WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SystemReason(errno);
    if (n == 0) return SystemReason(EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// `name` in `folder`.
std::string JoinFolder(const std::string& folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  return folder.back() == '/' ? folder + std::string(name) : folder + "/" + std::string(name);
}

// A name beside `path` that no other writer picks at the same time (the
// creation is exclusive besides). Short: names are made to leave room for it.
std::string TemporaryNameFor(const std::string& path) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::uint64_t bits = random();
  std::string name = path + ".";
  for (int i = 0; i < 8; ++i, bits /= 36) name += kDigits[bits % 36];
  return name;
}

// The path a write goes to: `path`, or the file a link there names.
std::string WriteTarget(const std::string& path, bool followLink) {
  struct stat st {};
  if (!followLink || ::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
  return error ? path : resolved.string();
}

// Makes a rename in the folder of `path` last across a crash of the system.
// Some file systems cannot sync a folder; the file itself is on disk anyway.
void SyncFolderOf(const std::string& path) {
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) folder = std::filesystem::current_path();
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}
#endif

}  // namespace

struct ReplacingFileWriter::Impl {
  std::string target;
  std::string error;
#ifdef TOVI_POSIX_FILES
  std::string temp;
  int fd = -1;
  std::uint64_t size = 0;  // bytes written so far, the end of the file
  std::uint64_t at = 0;    // where the next write goes

  Impl(const std::string& path, const WriteOptions& options)
      : target(WriteTarget(path, options.followLink)) {
    // Made with mode 0666 so that the umask settles the permissions, as for
    // any file the user saves; a temporary file class would make it 0600.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
      temp = TemporaryNameFor(target);
      fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
      error = SystemReason(errno);
      return;
    }
    // Held while the file is written: a writer that died leaves its file
    // unlocked (RemoveStaleTemporaries).
    ::flock(fd, LOCK_EX | LOCK_NB);
    struct stat st {};
    if (options.keepPermissions && ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::fchmod(fd, st.st_mode & 07777) != 0) {
      Fail(errno);
    }
  }
  ~Impl() {
    Abandon();
  }

  void Fail(int errorNumber) {
    if (error.empty()) error = SystemReason(errorNumber);
    Abandon();
  }
  void Abandon() {
    if (fd < 0) return;
    ::close(fd);
    fd = -1;
    ::unlink(temp.c_str());
  }
  bool Write(std::string_view bytes) {
    if (fd < 0) return false;
    if (std::string reason = WriteAll(fd, bytes); !reason.empty()) {
      error = std::move(reason);
      Abandon();
      return false;
    }
    at += bytes.size();
    size = std::max(size, at);
    return true;
  }
  bool Seek(std::uint64_t offset) {
    if (fd < 0) return false;
    if (offset > size) {
      Fail(EINVAL);
      return false;
    }
    if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
      Fail(errno);
      return false;
    }
    at = offset;
    return true;
  }
  bool Commit() {
    if (fd < 0) return false;
    // The data is on disk before the name points at it, and a write the
    // system could only refuse at the end (a full disk, a lost device) is
    // seen here rather than taken for done.
    if (::fsync(fd) != 0) {
      Fail(errno);
      return false;
    }
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0 || ::rename(temp.c_str(), target.c_str()) != 0) {
      if (error.empty()) error = SystemReason(errno);
      ::unlink(temp.c_str());
      return false;
    }
    SyncFolderOf(target);
    return true;
  }
#else
  QSaveFile file;

  Impl(const std::string& path, const WriteOptions& options)
      : target(path), file(QString::fromStdString(path)) {
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly)) error = file.errorString().toStdString();
    (void)options;
  }
  ~Impl() {
    if (file.isOpen()) file.cancelWriting();
  }
  bool Check(bool good) {
    if (!good && error.empty()) {
      error = file.errorString().toStdString();
      if (file.isOpen()) file.cancelWriting();
    }
    return error.empty();
  }
  bool Write(std::string_view bytes) {
    if (!error.empty()) return false;
    return Check(file.write(bytes.data(), static_cast<qint64>(bytes.size())) ==
                 static_cast<qint64>(bytes.size()));
  }
  bool Seek(std::uint64_t offset) {
    if (!error.empty()) return false;
    return Check(offset <= static_cast<std::uint64_t>(file.size()) &&
                 file.seek(static_cast<qint64>(offset)));
  }
  bool Commit() {
    if (!error.empty()) return false;
    return Check(file.flush() && file.commit());
  }
#endif
};

ReplacingFileWriter::ReplacingFileWriter(const std::string& path, const WriteOptions& options)
    : impl_(std::make_unique<Impl>(path, options)) {}

ReplacingFileWriter::~ReplacingFileWriter() = default;

bool ReplacingFileWriter::Write(std::string_view bytes) {
  return impl_->Write(bytes);
}

bool ReplacingFileWriter::Seek(std::uint64_t offset) {
  return impl_->Seek(offset);
}

WriteResult ReplacingFileWriter::Commit() {
  if (!impl_->Commit() && impl_->error.empty()) impl_->error = SystemReason(EIO);
  return {impl_->error};
}

const std::string& ReplacingFileWriter::Error() const {
  return impl_->error;
}

WriteResult WriteFileAtomically(const std::string& path, std::string_view bytes,
                                const WriteOptions& options) {
  ReplacingFileWriter writer(path, options);
  writer.Write(bytes);
  return writer.Commit();
}

namespace {

// "File too large (more than 64 MiB)".
std::string TooLarge(std::uint64_t most) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  const std::string amount =
      most % kMiB == 0 ? std::to_string(most / kMiB) + " MiB" : std::to_string(most) + " bytes";
  return SystemReason(EFBIG) + " (more than " + amount + ")";
}

// Why a file of `size` bytes is not read under `options`; empty when it is.
std::string SizeProblem(std::uint64_t size, const ReadOptions& options) {
  if (options.maxSize && size > *options.maxSize) return TooLarge(*options.maxSize);
  if (options.exactSize && size != *options.exactSize) {
    return "not " + std::to_string(*options.exactSize) + " bytes but " + std::to_string(size);
  }
  return {};
}

}  // namespace

ReadResult ReadFile(const std::string& path, const ReadOptions& options) {
  ReadResult result;
#ifdef TOVI_POSIX_FILES
  // Looked at before it is opened, so that opening a FIFO or a device never
  // waits or does anything; then checked again on what was opened.
  const auto notRegular = [](const struct stat& st) {
    return S_ISDIR(st.st_mode) ? SystemReason(EISDIR) : std::string("not a regular file");
  };
  struct stat st {};
  if ((options.followLink ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
    result.error = SystemReason(errno);
    return result;
  }
  if (!S_ISREG(st.st_mode)) {
    result.error = notRegular(st);
    return result;
  }
  const int fd = ::open(path.c_str(),
                        O_RDONLY | O_NONBLOCK | O_CLOEXEC | (options.followLink ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    result.error = SystemReason(errno);
    return result;
  }
  if (::fstat(fd, &st) != 0) {
    result.error = SystemReason(errno);
  } else if (!S_ISREG(st.st_mode)) {
    result.error = notRegular(st);
  } else {
    result.error = SizeProblem(static_cast<std::uint64_t>(st.st_size), options);
  }
  if (result.error.empty()) {
    // A file that grew since is not read past one byte beyond what may be
    // read, which tells that it did.
    std::optional<std::uint64_t> limit = options.exactSize;
    if (options.maxSize) limit = std::min(limit.value_or(*options.maxSize), *options.maxSize);
    std::string data;
    data.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
      std::size_t want = sizeof buffer;
      if (limit) want = std::min<std::uint64_t>(want, *limit + 1 - data.size());
      const ssize_t n = ::read(fd, buffer, want);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        result.error = SystemReason(errno);
        break;
      }
      if (n == 0) break;
      data.append(buffer, static_cast<std::size_t>(n));
      if (limit && data.size() > *limit) break;
    }
    if (result.error.empty()) result.error = SizeProblem(data.size(), options);
    if (result.error.empty()) result.bytes = std::move(data);
  }
  ::close(fd);
  return result;
#else
  const QFileInfo info(QString::fromStdString(path));
  if (!info.isFile() || (!options.followLink && info.isSymLink())) {
    result.error = info.exists() ? "not a regular file" : SystemReason(ENOENT);
    return result;
  }
  result.error = SizeProblem(static_cast<std::uint64_t>(info.size()), options);
  if (!result.error.empty()) return result;
  QFile file(info.filePath());
  if (!file.open(QIODevice::ReadOnly)) {
    result.error = file.errorString().toStdString();
    return result;
  }
  qint64 most = -1;
  if (options.maxSize) most = static_cast<qint64>(*options.maxSize) + 1;
  QByteArray bytes = most < 0 ? file.readAll() : file.read(most);
  if (file.error() != QFileDevice::NoError) {
    result.error = file.errorString().toStdString();
    return result;
  }
  result.error = SizeProblem(static_cast<std::uint64_t>(bytes.size()), options);
  if (result.error.empty()) result.bytes = bytes.toStdString();
  return result;
#endif
}

std::optional<std::string> ReadFileBytes(const std::string& path, const ReadOptions& options) {
  return ReadFile(path, options).bytes;
}

PathKind KindOfPath(const std::string& path) {
#ifdef TOVI_POSIX_FILES
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return errno == ENOENT ? PathKind::kMissing : PathKind::kOther;
  return S_ISREG(st.st_mode) ? PathKind::kRegularFile : PathKind::kOther;
#else
  const QFileInfo info(QString::fromStdString(path));
  if (!info.exists() && !info.isSymLink()) return PathKind::kMissing;
  return info.isFile() && !info.isSymLink() ? PathKind::kRegularFile : PathKind::kOther;
#endif
}

bool SameFile(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
#ifdef TOVI_POSIX_FILES
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0) {
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }
#endif
  std::error_code error;
  const auto absoluteA = std::filesystem::absolute(std::filesystem::path(a), error);
  if (error) return false;
  const auto absoluteB = std::filesystem::absolute(std::filesystem::path(b), error);
  if (error) return false;
  return absoluteA.lexically_normal() == absoluteB.lexically_normal();
}

namespace {

std::string NormalPath(const std::string& path) {
  std::error_code error;
  const auto absolute = std::filesystem::absolute(std::filesystem::path(path), error);
  return error ? std::string() : absolute.lexically_normal().string();
}

}  // namespace

FileSet::FileSet(std::vector<std::string> paths) {
  for (std::string& path : paths) {
    if (path.empty()) continue;
    Member member;
    member.normal = NormalPath(path);
#ifdef TOVI_POSIX_FILES
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
      member.known = true;
      member.device = static_cast<std::uint64_t>(st.st_dev);
      member.inode = static_cast<std::uint64_t>(st.st_ino);
    }
#endif
    member.path = std::move(path);
    members_.push_back(std::move(member));
  }
}

bool FileSet::Contains(const std::string& path) const {
  if (path.empty() || members_.empty()) return false;
  const std::string normal = NormalPath(path);
#ifdef TOVI_POSIX_FILES
  // One of them by identity, or by its path (a member made or replaced
  // since the set was).
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  return std::any_of(members_.begin(), members_.end(), [&](const Member& member) {
    return (exists && member.known && member.device == static_cast<std::uint64_t>(st.st_dev) &&
            member.inode == static_cast<std::uint64_t>(st.st_ino)) ||
           (!normal.empty() && normal == member.normal);
  });
#else
  return std::any_of(members_.begin(), members_.end(), [&](const Member& member) {
    return (!normal.empty() && normal == member.normal) || SameFile(path, member.path);
  });
#endif
}

int RemoveStaleTemporaries(const std::string& folder, const std::set<std::string>& names) {
  int removed = 0;
#ifdef TOVI_POSIX_FILES
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return 0;
  const auto now = std::chrono::system_clock::now();
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    // "name.xxxxxxxx", as TemporaryNameFor makes them.
    if (name.size() < 10 || name[name.size() - 9] != '.' ||
        !std::all_of(name.end() - 8, name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); }) ||
        !names.contains(std::string(name.substr(0, name.size() - 9)))) {
      continue;
    }
    const std::string path = JoinFolder(folder, name);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {};
    struct stat there {};
    // Only a regular file of this user's, not written to for a while (a
    // writer that just made its file may not hold its lock yet), that no
    // one holds, and still the one at its name.
    const bool stale =
        ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid() &&
        now - std::chrono::system_clock::from_time_t(opened.st_mtime) >= kTemporaryQuietTime &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &there) == 0 &&
        there.st_dev == opened.st_dev && there.st_ino == opened.st_ino;
    if (stale && ::unlink(path.c_str()) == 0) ++removed;
    ::close(fd);
  }
  ::closedir(dir);
#else
  (void)folder;
  (void)names;
#endif
  return removed;
}

bool RemoveFile(const std::string& path) {
#ifdef TOVI_POSIX_FILES
  return ::unlink(path.c_str()) == 0;
#else
  return QFile::remove(QString::fromStdString(path));
#endif
}

WriteResult AppendToFile(const std::string& path, std::string_view bytes) {
#ifdef TOVI_POSIX_FILES
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {SystemReason(errno)};
  struct stat st {};
  std::string error;
  if (::fstat(fd, &st) != 0) {
    error = SystemReason(errno);
  } else if (!S_ISREG(st.st_mode)) {
    error = SystemReason(EINVAL);
  } else if (error = WriteAll(fd, bytes); error.empty() && ::fsync(fd) != 0) {
    // The record is on disk before the caller goes on, and one the system
    // could only refuse at the end (a lost device) is seen here rather
    // than taken for done.
    error = SystemReason(errno);
  }
  if (!error.empty() && S_ISREG(st.st_mode)) {
    // Half a record would run into the next one, and a record the disk may
    // not hold is not there: the file goes back to where it ended.
    if (::ftruncate(fd, st.st_size) != 0) {
      // Nothing more to do: the reader skips a line it cannot parse.
    }
  }
  if (::close(fd) != 0 && error.empty()) error = SystemReason(errno);
  return {error};
#else
  // Qt has no sync for a file it keeps open: here the bytes go as far as
  // the system, flushed.
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly)) {
    return {file.errorString().toStdString()};
  }
  const bool written = file.write(bytes.data(), static_cast<qint64>(bytes.size())) ==
                           static_cast<qint64>(bytes.size()) &&
                       file.flush();
  file.close();
  if (!written || file.error() != QFileDevice::NoError) return {file.errorString().toStdString()};
  return {};
#endif
}

std::string CheckWritableFolder(const std::string& folder) {
  const QString path = QString::fromStdString(folder);
  if (folder.empty()) return "没有设置下载文件夹";
  const QFileInfo info(path);
  if (info.exists() && !info.isDir()) return "这个路径上是一个文件，不是文件夹";
  if (!info.exists() && !QDir().mkpath(path)) return "文件夹不存在，也无法创建";
  QTemporaryFile probe(QDir(path).filePath(".tovi-probe-XXXXXX"));
  if (!probe.open()) return "文件夹里无法写入文件";
  return {};
}

std::string Sha256Hex(std::string_view bytes) {
  // OpenSSL's digest uses the processor's SHA instructions where there are
  // any: several times faster than Qt's, and every chapter is hashed when
  // written and when merged.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    return QCryptographicHash::hash(
               QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
               QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
  }
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

}  // namespace storage
