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

}  // namespace storage
