#include "storage/file_io.h"

#include <QFile>
#include <QSaveFile>
#include <QString>
#include <QTemporaryFile>
#include <filesystem>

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

bool WriteFileReplacing(const std::string& path, std::string_view bytes) {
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
}

bool RemoveFile(const std::string& path) {
  return QFile::remove(QString::fromStdString(path));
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

bool ReplacingFileWriter::Commit() {
  if (!impl_->good || !impl_->file.commit()) {
    impl_->good = false;
    if (impl_->file.isOpen()) impl_->file.cancelWriting();
    return false;
  }
  return true;
}

}  // namespace storage
