/*
 * Finds the executable's folder and a settings path, and reads network options from that file
 * through the INI reader. Both folder functions ask Qt for the application directory, so a Qt
 * application object must exist before either is called.
 */
#include "app/settings_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "storage/ini_file.h"

namespace app {

std::string ProgramFolder() {
  return QDir::toNativeSeparators(QCoreApplication::applicationDirPath()).toStdString();
}

std::string DefaultSettingsPath() {
  const QString programFolder = QCoreApplication::applicationDirPath();
  if (QFileInfo(programFolder).isWritable()) {
    return QDir(programFolder).filePath(kSettingsFileName).toStdString();
  }
  // The per-user configuration folder is created first so the returned path can be written at
  // once; mkpath's result is not checked.
  QString configFolder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
  QDir().mkpath(configFolder);
  return QDir(configFolder).filePath(kSettingsFileName).toStdString();
}

web::NetworkSettings ReadNetworkSettings(const std::string& settingsPath) {
  web::NetworkSettings settings;
  // Only the CA bundle is read; every other field keeps the value a default-constructed
  // NetworkSettings has.
  settings.extraCaFile = storage::ReadIniValue(settingsPath, "网络", "证书");
  return settings;
}

}  // namespace app
