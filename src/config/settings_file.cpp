/*
 * Finds where the settings file and downloads go: the program folder when a file can be created
 * there, otherwise the standard per-user locations. It also prepares a private skin folder on
 * POSIX and reads and writes single INI values through the storage helpers. SettingsFile holds the
 * file's path and the resolved download root; Initialize should run first, so a new file gets its
 * default skin and the root names an existing folder. Free functions read the network and host
 * settings and place the rule folder and shelf file beside the settings file. WriteSourceHost
 * initializes a missing file before writing a host into it.
 */
#include "config/settings_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <cerrno>
#include <charconv>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "shelf/shelf.h"
#include "sources/rule_source.h"
#include "storage/ini_file.h"

namespace config {

std::string ProgramFolder() {
  return QDir::toNativeSeparators(QCoreApplication::applicationDirPath()).toStdString();
}

bool ProgramFolderWritable() {
  // Creating a temporary file proves the folder is writable. QTemporaryFile deletes it again when
  // `probe` goes out of scope.
  QTemporaryFile probe(QDir(QCoreApplication::applicationDirPath()).filePath("probe-XXXXXX"));
  return probe.open();
}

std::string DefaultSettingsPath() {
  if (ProgramFolderWritable()) {
    return QDir::toNativeSeparators(
               QDir(QCoreApplication::applicationDirPath()).filePath(kSettingsFileName))
        .toStdString();
  }
  // mkpath makes sure the configuration folder exists before the settings path inside it is
  // returned; its result is not checked.
  QString configFolder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
  QDir().mkpath(configFolder);
  return QDir::toNativeSeparators(QDir(configFolder).filePath(kSettingsFileName)).toStdString();
}

std::string DefaultDownloadFolder() {
  if (ProgramFolderWritable()) return ProgramFolder();
  QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  // When the system names no downloads folder, the home folder is used.
  if (downloads.isEmpty()) downloads = QDir::homePath();
  return QDir::toNativeSeparators(downloads).toStdString();
}

// On Windows this is a shared "tovi-skins" folder in temp with a trailing backslash. Elsewhere it
// is a folder named after the user ID, with a trailing slash, or an empty string when that folder
// cannot be made private to the user.
std::string PrepareSkinFolder() {
  const QString base = QDir::tempPath();
#ifdef _WIN32
  QString folder = QDir(base).filePath("tovi-skins");
  QDir().mkpath(folder);
  return QDir::toNativeSeparators(folder).toStdString() + "\\";
#else
  const std::string folder = QDir(base).filePath(QString("tovi-%1").arg(getuid())).toStdString();
  // A folder someone else made, or one others could write to, could hand us
  // a library file to load: another's is refused; our own that was open to
  // others is closed and emptied of whatever was put in it meanwhile.
  auto ours = [&](mode_t looseBits) {
    // lstat does not follow links, so a symlink in the folder's place fails S_ISDIR and is
    // refused. looseBits 0077 demands no group or other permissions; 0 checks only the type and
    // the owner.
    struct stat st {};
    return lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
           (st.st_mode & looseBits) == 0;
  };
  // A folder that already exists is fine; its owner and mode are checked next.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  if (!ours(0077)) {
    // A folder owned by someone else fails ours(0) at once. One owned by this user but open to
    // others is chmod-ed to 0700 and checked again before anything is deleted.
    if (!ours(0) || chmod(folder.c_str(), 0700) != 0 || !ours(0077)) return {};
    QDir dir(QString::fromStdString(folder));
    for (const QFileInfo& entry :
         dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
      // Real subfolders are removed recursively. Symlinks and files are only unlinked, so nothing
      // is deleted through a link.
      if (entry.isDir() && !entry.isSymLink()) {
        QDir(entry.filePath()).removeRecursively();
      } else {
        unlink(QFile::encodeName(entry.filePath()).constData());
      }
    }
    // If anything is still there after the sweep, the folder is not used.
    if (!dir.isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
      return {};
    }
  }
  return folder + "/";
#endif
}

// Skips leading spaces and TABs and one '+', then clamps the number to the range -1 to itemCount -
// 1. With 5 items: " 3" gives 3, "9" gives 4, "-2" gives -1, "abc" gives 0 because value stays 0,
// and "2x" gives 2 because trailing text is ignored.
int SkinIndexFromText(const std::string& text, int itemCount) {
  size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
  long value = 0;
  const char* begin = text.data() + start;
  if (begin < text.data() + text.size() && *begin == '+') ++begin;
  const std::errc error = std::from_chars(begin, text.data() + text.size(), value).ec;
  // No number: 0. A number too long for any type is past the last item, or
  // below the first.
  if (error == std::errc::result_out_of_range) return *begin == '-' ? -1 : itemCount - 1;
  if (value < 0) return -1;
  if (value >= itemCount) return itemCount - 1;
  return static_cast<int>(value);
}

common::Message SettingsNotSaved(const std::string& path, const storage::WriteResult& result) {
  // The message text is the path and the storage error on separate lines, under the system title
  // with an error icon.
  return {"无法保存设置：" + path + "\n" + result.error, common::kSystemTitle,
          common::MessageIcon::kError};
}

SettingsFile::SettingsFile(std::string path, std::string defaultDownloadFolder)
    : path_(std::move(path)), defaultDownloadFolder_(std::move(defaultDownloadFolder)) {}

storage::WriteResult SettingsFile::Initialize() {
  storage::WriteResult result;
  // The default skin is written only when the file does not exist yet, and that first write also
  // creates the file.
  if (!QFileInfo::exists(QString::fromStdString(path_))) {
    result = storage::WriteIniValue(path_, kSettingsFormat, kSkinSection, kSkinKey, kDefaultSkin,
                                    kSettingsWrite);
  }
  // A path that is empty, names nothing, or ends in a separator, is replaced.
  std::string root = StoredDownloadRoot();
  const bool endsInSeparator = !root.empty() && (root.back() == '/' || root.back() == '\\');
  // For example, "D:\Books\" ends in a separator and is replaced, as is a root that no longer
  // exists.
  if (root.empty() || endsInSeparator || !QFileInfo::exists(QString::fromStdString(root))) {
    root = defaultDownloadFolder_;
    // The first failure is kept: if the skin write already failed, its result wins over the root
    // write's.
    if (storage::WriteResult written = SetDownloadRoot(root); result && !written) {
      result = std::move(written);
    }
  }
  // The in-memory root takes the chosen folder even when saving it failed.
  downloadRoot_ = root;
  return result;
}

std::string SettingsFile::StoredDownloadRoot() const {
  return storage::ReadIniValue(path_, kSettingsFormat, kDownloadSection, kDownloadKey);
}

std::string SettingsFile::StoredBookFormat() const {
  return storage::ReadIniValue(path_, kSettingsFormat, kDownloadSection, kBookFormatKey);
}

storage::WriteResult SettingsFile::SetBookFormat(const std::string& format) const {
  return storage::WriteIniValue(path_, kSettingsFormat, kDownloadSection, kBookFormatKey, format,
                                kSettingsWrite);
}

std::string SettingsFile::StoredBookScript() const {
  return storage::ReadIniValue(path_, kSettingsFormat, kDownloadSection, kBookScriptKey);
}

storage::WriteResult SettingsFile::SetBookScript(const std::string& conversion) const {
  return storage::WriteIniValue(path_, kSettingsFormat, kDownloadSection, kBookScriptKey,
                                conversion, kSettingsWrite);
}

storage::WriteResult SettingsFile::SetDownloadRoot(const std::string& folder) {
  // The in-memory root changes before the write, so it holds the new folder even if the write
  // fails.
  downloadRoot_ = folder;
  return storage::WriteIniValue(path_, kSettingsFormat, kDownloadSection, kDownloadKey, folder,
                                kSettingsWrite);
}

std::string SettingsFile::SkinText() const {
  return storage::ReadIniValue(path_, kSettingsFormat, kSkinSection, kSkinKey);
}

storage::WriteResult SettingsFile::SetSkinIndex(int index) const {
  return storage::WriteIniValue(path_, kSettingsFormat, kSkinSection, kSkinKey,
                                std::to_string(index), kSettingsWrite);
}

web::NetworkSettings ReadNetworkSettings(const std::string& settingsPath) {
  web::NetworkSettings settings;
  // Only the extra CA file is read from the settings; every other network setting keeps its
  // default.
  settings.extraCaFile = storage::ReadIniValue(settingsPath, kSettingsFormat, "网络", "证书");
  return settings;
}

sources::SourceHosts ReadSourceHosts(const std::string& settingsPath) {
  // The file is loaded once into an IniDocument and looked up in memory, instead of being re-read
  // for each key.
  sources::SourceHosts hosts = sources::SourceHosts::Defaults();
  const storage::IniDocument doc = storage::IniDocument::Load(settingsPath, kSettingsFormat);
  for (const sources::SourceRow& row : sources::AllSources()) {
    std::string host = doc.Value(sources::kHostSection, row.name);
    // Built-in hosts are keyed by the source's name and stored at number - 1, since sources are
    // numbered from 1. An empty value keeps the default.
    if (!host.empty()) hosts.sources[static_cast<size_t>(row.number - 1)] = host;
  }
  std::string hot = doc.Value(sources::kHostSection, sources::kHotListKey);
  if (!hot.empty()) hosts.hotList = hot;
  for (const auto& [key, host] : doc.SectionValues(sources::kHostSection)) {
    // Rule sources take any key in the host section that IsRuleKey accepts and that has a
    // non-empty host; a later duplicate overwrites an earlier one.
    if (sources::IsRuleKey(key) && !host.empty()) hosts.rules.insert_or_assign(key, host);
  }
  return hosts;
}

namespace {

// `name` in the settings file's folder.
std::string BesideSettings(const std::string& settingsPath, const char* name) {
  // The name is joined to the folder that holds the settings file, whether or not that file exists
  // yet.
  const QFileInfo settings(QString::fromStdString(settingsPath));
  return QDir::toNativeSeparators(settings.dir().filePath(name)).toStdString();
}

}  // namespace

std::string RuleSourceFolder(const std::string& settingsPath) {
  return BesideSettings(settingsPath, "sources");
}

std::string ShelfPath(const std::string& settingsPath) {
  return BesideSettings(settingsPath, shelf::kShelfFileName);
}

std::vector<std::string> ProgramFiles(const std::string& settingsPath) {
  // The settings file comes first, followed by the files that ShelfFiles names for the shelf
  // beside it.
  std::vector<std::string> files{settingsPath};
  for (std::string& file : shelf::ShelfFiles(ShelfPath(settingsPath))) {
    files.push_back(std::move(file));
  }
  return files;
}

storage::WriteResult WriteSourceHost(const std::string& settingsPath,
                                     const std::string& defaultDownloadFolder, std::string_view key,
                                     std::string_view host) {
  // A first start after this must not take the file for one it made itself.
  if (!QFileInfo::exists(QString::fromStdString(settingsPath))) {
    // Initialize gives the new file its default skin and download root. If that fails, its error
    // is returned and the host is not written.
    if (storage::WriteResult made = SettingsFile(settingsPath, defaultDownloadFolder).Initialize();
        !made) {
      return made;
    }
  }
  return storage::WriteIniValue(settingsPath, kSettingsFormat, sources::kHostSection, key, host,
                                kSettingsWrite);
}

}  // namespace config
