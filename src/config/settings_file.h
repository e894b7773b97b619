#pragma once
// The config layer: the program's settings. The settings file "data.ini"
// (where it lives, its start-up rules, the download folder and skin it
// keeps, the network settings and hosts it may carry) and the program's
// folders. Used by the windows and tovi-cli alike; it uses the storage,
// sources and web layers and Qt Core for the platform's folders. The
// functions that ask for the program's folder need a Qt application object.
// One SettingsFile belongs to one thread (the GUI thread in the program).

#include <string>
#include <string_view>
#include <vector>

#include "common/message.h"
#include "sources/source_table.h"
#include "storage/ini_file.h"
#include "web/network_settings.h"

namespace config {

inline constexpr const char* kSettingsFileName = "data.ini";
// data.ini is read as UTF-8 or as GB18030 (the classic encoding), whichever
// it is in, and written back in the same; a new one is UTF-8, as every
// editor of a Linux desktop writes it.
inline constexpr storage::IniFormat kSettingsFormat{true, storage::IniEncoding::kUtf8};
inline constexpr const char* kSkinSection = "皮肤";
inline constexpr const char* kSkinKey = "当前皮肤";
inline constexpr const char* kDefaultSkin = "7";
inline constexpr const char* kDownloadSection = "下载";
inline constexpr const char* kDownloadKey = "路径";
inline constexpr const char* kBookFormatKey = "格式";
// Section "下载", key "转换": the book written in the other Chinese script,
// "s2t" or "t2s"; unset or empty for the site's own.
inline constexpr const char* kBookScriptKey = "转换";
// data.ini is the user's file: a link to it is followed (kept where the
// user keeps it) and its permissions stay as the user set them.
inline constexpr storage::WriteOptions kSettingsWrite{.followLink = true, .keepPermissions = true};

// The folder of the running executable, without a trailing separator
// (needs a Qt application object).
std::string ProgramFolder();
// True when files can be created in the program's folder.
bool ProgramFolderWritable();
// data.ini in the program's folder, or in the user's configuration folder
// when the program's folder is not writable (an installed program).
std::string DefaultSettingsPath();
// The program's folder, or the user's download folder when the program's
// folder is not writable.
std::string DefaultDownloadFolder();

// A private folder for the skin files: under the temporary-files location,
// owned by the user and closed to everyone else (mode 0700), checked before
// use. Ends in a separator; empty when no safe folder can be had.
std::string PrepareSkinFolder();

// The skin index a stored value selects among `itemCount` skins: a leading
// decimal number (text that is not a number counts as 0), past the last item
// the last one, negative none (-1).
int SkinIndexFromText(const std::string& text, int itemCount);

// What the windows show when the settings file at `path` could not be
// written: the path and the system's reason.
common::Message SettingsNotSaved(const std::string& path, const storage::WriteResult& result);

class SettingsFile {
 public:
  SettingsFile(std::string path, std::string defaultDownloadFolder);

  // The start-up rules: a missing file is created with the default skin, an
  // empty download path, or one that names nothing that exists or ends in a
  // separator, becomes the default download folder. Then the download
  // folder is read for DownloadRoot. Says why when the file could not be
  // written (the folder is used for this run all the same).
  storage::WriteResult Initialize();

  const std::string& path() const { return path_; }
  // The download folder in use: as Initialize read it, or as last set.
  const std::string& DownloadRoot() const { return downloadRoot_; }
  // Uses the folder from now on and writes it into the file; says why when
  // that could not be written (the file keeps what it held).
  storage::WriteResult SetDownloadRoot(const std::string& folder);
  // The download folder as the file holds it now.
  std::string StoredDownloadRoot() const;
  // The merged book's format as the file holds it (section "下载", key
  // "格式": "txt" or "epub"); empty when unset.
  std::string StoredBookFormat() const;
  // Writes `format` ("txt" or "epub") there: the chapter window's choice.
  storage::WriteResult SetBookFormat(const std::string& format) const;
  // The book's script conversion as the file holds it ("s2t", "t2s"; empty
  // when unset), and the chapter window's choice written there.
  std::string StoredBookScript() const;
  storage::WriteResult SetBookScript(const std::string& conversion) const;
  std::string SkinText() const;
  storage::WriteResult SetSkinIndex(int index) const;

 private:
  std::string path_;
  std::string defaultDownloadFolder_;
  std::string downloadRoot_;
};

// Network settings from the file: section "网络", key "证书" names an extra
// trusted CA bundle.
web::NetworkSettings ReadNetworkSettings(const std::string& settingsPath);

// The hosts of the book sources and the ranking service: the build's
// defaults, overridden by section "主机" (keys "书源一" ... "书源十",
// "热门榜" and a rule source's key, value host or host:port). Only tovi-cli
// hosts set writes them.
sources::SourceHosts ReadSourceHosts(const std::string& settingsPath);

// The folder of rule source files: "sources" beside the settings file.
std::string RuleSourceFolder(const std::string& settingsPath);
// The bookshelf's database: "library.db" beside the settings file.
std::string ShelfPath(const std::string& settingsPath);
// The files the program keeps: the settings file, the shelf's database and
// its journal files. No download may take or replace them.
std::vector<std::string> ProgramFiles(const std::string& settingsPath);
// Writes `host` as the value of `key` ("书源一" ... "书源十" or "热门榜") in
// section "主机", the file keeping its encoding; the file is created with
// the start-up rules of SettingsFile::Initialize first when it is missing
// (downloads going to `defaultDownloadFolder`). Says why when it cannot be
// written; the file then keeps what it held.
storage::WriteResult WriteSourceHost(const std::string& settingsPath,
                                     const std::string& defaultDownloadFolder, std::string_view key,
                                     std::string_view host);

}  // namespace config
