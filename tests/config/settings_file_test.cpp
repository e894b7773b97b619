#include "config/settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>

#include "storage/file_io.h"
#include "storage/ini_file.h"
#include "text/charset.h"

namespace config {
namespace {

class SettingsFileTest : public ::testing::Test {
 protected:
  std::string Path(const char* name) const { return dir_.filePath(name).toStdString(); }
  QTemporaryDir dir_;
};

TEST_F(SettingsFileTest, FreshFileHoldsTheDefaultsInOrder) {
  const std::string path = Path("data.ini");
  const std::string folder = Path("downloads");
  QDir().mkpath(QString::fromStdString(folder));
  SettingsFile settings(path, folder);
  settings.Initialize();
  EXPECT_EQ(text::FromGbk(*storage::ReadFileBytes(path)),
            "[皮肤]\r\n当前皮肤=7\r\n[下载]\r\n路径=" + folder + "\r\n");
  EXPECT_EQ(settings.DownloadRoot(), folder);
  EXPECT_EQ(SkinIndexFromText(settings.SkinText(), 12), 7);
}

TEST_F(SettingsFileTest, DownloadPathIsReplacedWhenItNamesNothingUsable) {
  const std::string folder = Path("programfolder");
  const std::string existing = Path("books");
  QDir().mkpath(QString::fromStdString(existing));
  struct Case {
    std::string stored, expected;
  } cases[] = {
      {"", folder},
      {Path("no/such/folder"), folder},
      {existing + "/", folder},
      {"/", folder},
      {existing, existing},
  };
  for (const Case& c : cases) {
    const std::string path = Path("case.ini");
    storage::WriteIniValue(path, kSkinSection, kSkinKey, "2");
    storage::WriteIniValue(path, kDownloadSection, kDownloadKey, c.stored);
    SettingsFile settings(path, folder);
    settings.Initialize();
    EXPECT_EQ(settings.DownloadRoot(), c.expected) << c.stored;
    EXPECT_EQ(settings.SkinText(), "2");  // an existing file keeps its skin
  }
}

TEST(SkinIndexFromText, ParsesLikeTheStoredNumber) {
  struct Case {
    std::string text;
    int expected;
  } cases[] = {{"7", 7},
               {"0", 0},
               {"11", 11},
               {"99", 11},
               {"abc", 0},
               {"", 0},
               {"-3", -1},
               {"5x", 5},
               {" 4", 4},
               {"12", 11},
               {"99999999999999999999999", 11},
               {"-99999999999999999999999", -1}};
  for (const Case& c : cases) EXPECT_EQ(SkinIndexFromText(c.text, 12), c.expected) << c.text;
}

TEST_F(SettingsFileTest, HostsAndCertificateFromTheFile) {
  const std::string path = Path("hosts.ini");
  storage::WriteIniValue(path, "主机", "书源三", "127.0.0.1:8003");
  storage::WriteIniValue(path, "主机", "热门榜", "ranking.example:8443");
  storage::WriteIniValue(path, "网络", "证书", "/etc/tovi/ca.pem");
  const sources::SourceHosts hosts = ReadSourceHosts(path);
  const sources::SourceHosts defaults = sources::SourceHosts::Defaults();
  const sources::SourceRow& source1 = *sources::FindSource(1);
  const sources::SourceRow& source3 = *sources::FindSource(3);
  EXPECT_EQ(hosts.Host(source3), "127.0.0.1:8003");
  EXPECT_EQ(hosts.Host(source1), defaults.Host(source1));
  EXPECT_TRUE(defaults.Host(source1).ends_with(".invalid"));
  EXPECT_EQ(hosts.hotList, "ranking.example:8443");
  EXPECT_EQ(sources::SourceOrigin(hosts, source3), "http://127.0.0.1:8003");
  EXPECT_EQ(ReadNetworkSettings(path).extraCaFile, "/etc/tovi/ca.pem");
}

// Points the temporary-files location at `folder` for one test.
class TempDirOverride {
 public:
  explicit TempDirOverride(const QString& folder)
      : hadValue_(qEnvironmentVariableIsSet("TMPDIR")), old_(qgetenv("TMPDIR")) {
    qputenv("TMPDIR", folder.toUtf8());
  }
  ~TempDirOverride() {
    if (hadValue_) {
      qputenv("TMPDIR", old_);
    } else {
      qunsetenv("TMPDIR");
    }
  }

 private:
  bool hadValue_;
  QByteArray old_;
};

TEST_F(SettingsFileTest, SkinFolderIsPrivateAndChecked) {
  TempDirOverride tmp(dir_.path());
  const std::string folder = PrepareSkinFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, getuid());

  chmod(folder.c_str(), 0777);  // loosened: closed again
  EXPECT_EQ(PrepareSkinFolder(), folder);
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  if (geteuid() == 0) {
    // Someone else's folder in its place is refused.
    ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    EXPECT_EQ(PrepareSkinFolder(), "");
  }
}

}  // namespace
}  // namespace config
