#include "storage/file_io.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QString>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <random>

#if __has_include(<unistd.h>)
#include <fcntl.h>
#include <unistd.h>
#define TOVI_POSIX_FILES 1
#endif

namespace storage {

std::optional<std::string> ReadFileBytes(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) return std::nullopt;
  return bytes.toStdString();
}

bool WriteFileAtomically(const std::string& path, std::string_view bytes) {
  QSaveFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::WriteOnly)) return false;
  if (file.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
      static_cast<qint64>(bytes.size())) {
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

namespace {

#ifdef TOVI_POSIX_FILES
// Writes all of `bytes` to `fd`; false on any failure.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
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
#endif

}  // namespace

bool WriteFileReplacing(const std::string& path, std::string_view bytes) {
#ifdef TOVI_POSIX_FILES
  // Made with mode 0666 so that the umask settles the permissions, as for
  // any file the user saves; a temporary file class would make it 0600.
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temp = TemporaryNameFor(path);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  const bool written = WriteAll(fd, bytes);
  if (::close(fd) != 0 || !written || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
#else
  const QString target = QString::fromStdString(path);
  QTemporaryFile temp(target + ".XXXXXX");
  if (!temp.open()) return false;
  if (temp.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
          static_cast<qint64>(bytes.size()) ||
      !temp.flush()) {
    return false;
  }
  temp.close();
  std::error_code error;
  std::filesystem::rename(std::filesystem::path(temp.fileName().toStdU16String()),
                          std::filesystem::path(target.toStdU16String()), error);
  if (error) return false;
  temp.setAutoRemove(false);  // it is the target now
  return true;
#endif
}

bool RemoveFile(const std::string& path) {
  return QFile::remove(QString::fromStdString(path));
}

bool AppendToFile(const std::string& path, std::string_view bytes) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly)) {
    return false;
  }
  const bool written = file.write(bytes.data(), static_cast<qint64>(bytes.size())) ==
                       static_cast<qint64>(bytes.size());
  file.close();
  return written && file.error() == QFileDevice::NoError;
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
  return QCryptographicHash::hash(
             QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
             QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

struct ReplacingFileWriter::Impl {
  explicit Impl(const std::string& path) : file(QString::fromStdString(path)) {
    good = file.open(QIODevice::WriteOnly);
  }
  QSaveFile file;
  bool good = false;
};

ReplacingFileWriter::ReplacingFileWriter(const std::string& path)
    : impl_(std::make_unique<Impl>(path)) {}

ReplacingFileWriter::~ReplacingFileWriter() {
  if (impl_->file.isOpen()) impl_->file.cancelWriting();
}

bool ReplacingFileWriter::Write(std::string_view bytes) {
  if (!impl_->good) return false;
  impl_->good = impl_->file.write(bytes.data(), static_cast<qint64>(bytes.size())) ==
                static_cast<qint64>(bytes.size());
  return impl_->good;
}

bool ReplacingFileWriter::Seek(std::uint64_t offset) {
  if (!impl_->good) return false;
  impl_->good = offset <= static_cast<std::uint64_t>(impl_->file.size()) &&
                impl_->file.seek(static_cast<qint64>(offset));
  return impl_->good;
}

bool ReplacingFileWriter::Commit() {
  if (!impl_->good || !impl_->file.commit()) {
    impl_->good = false;
    if (impl_->file.isOpen()) impl_->file.cancelWriting();
    return false;
  }
  return true;
}

}  // namespace storage
