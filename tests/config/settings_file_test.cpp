/*
 * Tests how the settings file and the skin folder are set up and read. A fresh or partly missing
 * data.ini gets skin 7 and the download folder in UTF-8 with CRLF line ends, and a stored download
 * path that is unusable falls back to the program folder. Hosts and the extra certificate come
 * from the 主机 and 网络 sections, and writing a host keeps the file's own encoding and every other
 * byte. PrepareSkinFolder is run under a redirected TMPDIR against folders, links and files
 * planted at its name, and must return a closed folder of the current user or an empty string.
 */
#include "config/settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <vector>

#include "storage/file_io.h"
#include "storage/ini_file.h"
#include "text/charset.h"
#include "text/text_ops.h"

namespace config {
namespace {

// Each test gets its own temporary directory, and Path joins a file name onto it, so no test sees
// another's files.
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
  ASSERT_TRUE(settings.Initialize());
  // UTF-8, as an editor of the desktop shows it.
  EXPECT_EQ(*storage::ReadFileBytes(path),
            "[皮肤]\r\n当前皮肤=7\r\n[下载]\r\n路径=" + folder + "\r\n");
  EXPECT_EQ(settings.DownloadRoot(), folder);
  EXPECT_EQ(SkinIndexFromText(settings.SkinText(), 12), 7);
}

TEST_F(SettingsFileTest, DownloadPathIsReplacedWhenItNamesNothingUsable) {
  const std::string folder = Path("programfolder");
  const std::string existing = Path("books");
  QDir().mkpath(QString::fromStdString(existing));
  // Only the exact existing folder is kept; the same folder with a trailing slash, the root "/",
  // an empty value and a missing path all give the program folder.
  struct Case {
    std::string stored, expected;
  } cases[] = {
      {"", folder},
      {Path("no/such/folder"), folder},
      {existing + "/", folder},
      {"/", folder},
      {existing, existing},
  };
  // One case.ini is reused, and each pass overwrites both keys before a new SettingsFile reads it.
  for (const Case& c : cases) {
    const std::string path = Path("case.ini");
    // The skin is written first so the file already exists; the check below then shows that
    // Initialize keeps the stored skin "2" instead of resetting it to 7.
    ASSERT_TRUE(storage::WriteIniValue(path, config::kSettingsFormat, kSkinSection, kSkinKey, "2"));
    ASSERT_TRUE(storage::WriteIniValue(path, config::kSettingsFormat, kDownloadSection,
                                       kDownloadKey, c.stored));
    SettingsFile settings(path, folder);
    ASSERT_TRUE(settings.Initialize());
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
  ASSERT_TRUE(
      storage::WriteIniValue(path, config::kSettingsFormat, "主机", "书源三", "127.0.0.1:8003"));
  ASSERT_TRUE(storage::WriteIniValue(path, config::kSettingsFormat, "主机", "热门榜",
                                     "ranking.example:8443"));
  ASSERT_TRUE(
      storage::WriteIniValue(path, config::kSettingsFormat, "网络", "证书", "/etc/tovi/ca.pem"));
  const sources::SourceHosts hosts = ReadSourceHosts(path);
  const sources::SourceHosts defaults = sources::SourceHosts::Defaults();
  const sources::SourceRow& source1 = *sources::FindSource(1);
  const sources::SourceRow& source3 = *sources::FindSource(3);
  EXPECT_EQ(hosts.Host(source3), "127.0.0.1:8003");
  EXPECT_EQ(hosts.Host(source1), defaults.Host(source1));
  EXPECT_TRUE(defaults.Host(source1).ends_with(".invalid"));
  // The 热门榜 key fills hotList rather than a source's host.
  EXPECT_EQ(hosts.hotList, "ranking.example:8443");
  EXPECT_EQ(sources::SourceOrigin(hosts, source3), "http://127.0.0.1:8003");
  EXPECT_EQ(ReadNetworkSettings(path).extraCaFile, "/etc/tovi/ca.pem");
}

// data.ini as the program of old wrote it, or as an editor writes it: read
// alike, and a host set is written in the file's own encoding, nothing else
// in it changing.
TEST_F(SettingsFileTest, ReadAndWrittenInTheEncodingOfTheFile) {
  const std::string before =
      "; 我的设置\r\n[皮肤]\r\n当前皮肤=3\r\n[主机]\r\n书源一=books.example.org\r\n"
      "[网络]\r\n证书=/home/读者/ca.pem\r\n";
  // The only difference from `before` is the 书源三 line, added at the end of the 主机 section ahead of
  // 网络.
  const std::string after =
      "; 我的设置\r\n[皮肤]\r\n当前皮肤=3\r\n[主机]\r\n书源一=books.example.org\r\n"
      "书源三=127.0.0.1:8003\r\n[网络]\r\n证书=/home/读者/ca.pem\r\n";
  // The UTF-8 case uses LF line ends, so the byte comparison also shows that the line ending of
  // the file is kept.
  auto lf = [](const std::string& crlf) { return text::ReplaceAll(crlf, "\r\n", "\n"); };
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    const char* name;
    std::string before, after;
  } cases[] = {
      {"GB18030", text::ToGbk(before), text::ToGbk(after)},
      {"UTF-8", lf(before), lf(after)},
      {"UTF-8 with a byte-order mark", bom + before, bom + after},
  };
  const std::string folder = Path("downloads");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("data.ini");
    // Every case overwrites the same data.ini.
    ASSERT_TRUE(storage::WriteFileAtomically(path, c.before));
    const sources::SourceHosts hosts = ReadSourceHosts(path);
    EXPECT_EQ(hosts.Host(*sources::FindSource(1)), "books.example.org");
    EXPECT_TRUE(hosts.IsSet(*sources::FindSource(1)));
    EXPECT_FALSE(hosts.IsSet(*sources::FindSource(3)));
    EXPECT_EQ(ReadNetworkSettings(path).extraCaFile, "/home/读者/ca.pem");
    // The skin is read without calling Initialize.
    EXPECT_EQ(SettingsFile(path, folder).SkinText(), "3");

    ASSERT_TRUE(WriteSourceHost(path, folder, "书源三", "127.0.0.1:8003"));
    // Comparing whole bytes proves that the comment line, the other sections and the encoding are
    // all unchanged.
    EXPECT_EQ(*storage::ReadFileBytes(path), c.after);
    EXPECT_TRUE(ReadSourceHosts(path).IsSet(*sources::FindSource(3)));
  }
}

// A host set before the program ever ran: the file starts as the program
// would have made it, its skin the default one.
TEST_F(SettingsFileTest, AHostSetInAMissingFileComesWithTheStartUpDefaults) {
  const std::string path = Path("new.ini");
  const std::string folder = Path("downloads");
  QDir().mkpath(QString::fromStdString(folder));
  ASSERT_TRUE(WriteSourceHost(path, folder, sources::kHotListKey, "ranking.example.org"));
  // The missing file is built with the start-up defaults, skin 7 and the download folder given to
  // WriteSourceHost, before the 主机 section is added.
  EXPECT_EQ(*storage::ReadFileBytes(path), "[皮肤]\r\n当前皮肤=7\r\n[下载]\r\n路径=" + folder +
                                               "\r\n[主机]\r\n热门榜=ranking.example.org\r\n");
  EXPECT_TRUE(ReadSourceHosts(path).HotListSet());
  // When the file's folder does not exist, the write reports failure.
  EXPECT_FALSE(WriteSourceHost(Path("no/such/folder/data.ini"), folder, "书源一", "a.example"));
}

// Points the temporary-files location at `folder` for one test.
class TempDirOverride {
 public:
  // Remembers whether TMPDIR was set and to what, so the destructor can tell an unset variable
  // from an empty one.
  explicit TempDirOverride(const QString& folder)
      : hadValue_(qEnvironmentVariableIsSet("TMPDIR")), old_(qgetenv("TMPDIR")) {
    qputenv("TMPDIR", folder.toUtf8());
  }
  ~TempDirOverride() {
    // Restores the earlier value, or removes the variable if it was unset before.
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
  // The returned path ends in '/', so callers append file names straight onto it.
  EXPECT_EQ(folder.back(), '/');
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, getuid());
  // Our own private folder is used as it stands, with what it holds.
  ASSERT_TRUE(QFile(QString::fromStdString(folder + "kept")).open(QIODevice::WriteOnly));
  EXPECT_EQ(PrepareSkinFolder(), folder);
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(folder + "kept")));
}

// What may stand at the skin folder's name before the program starts, and
// what it must make of it: a folder it can trust (closed, and emptied when
// others could have put files in it) or none.
TEST_F(SettingsFileTest, SkinFolderStates) {
  // Each row has plant build what stands at the folder's name, usable gives the expected outcome,
  // and needsRoot marks rows that use chown.
  struct Row {
    const char* name;
    std::function<void(const QString& folder, const QString& elsewhere)> plant;
    bool usable;
    bool needsRoot = false;
  };
  const std::vector<Row> rows = {
      {"our folder left open to everyone, with a planted kit and subfolder",
       [](const QString& folder, const QString& elsewhere) {
         QDir().mkpath(folder + "/sub");
         QFile(folder + "/SkinH_EL.dll").open(QIODevice::WriteOnly);
         // The link inside the folder points at `elsewhere`, so emptying the folder must remove
         // the link without touching the file it leads to.
         QFile::link(elsewhere, folder + "/link");
         // The mode is opened after the contents are made, so the planted files are already there
         // when the folder is found open.
         chmod(folder.toLocal8Bit().constData(), 0777);
       },
       true},
      {"our folder open to the group",
       [](const QString& folder, const QString&) {
         QDir().mkpath(folder);
         QFile(folder + "/x").open(QIODevice::WriteOnly);
         chmod(folder.toLocal8Bit().constData(), 0770);
       },
       true},
      {"a link to a folder elsewhere",
       [](const QString& folder, const QString& elsewhere) { QFile::link(elsewhere, folder); },
       false},
      {"a file", [](const QString& folder, const QString&) {
         QFile(folder).open(QIODevice::WriteOnly);
       },
       false},
      {"another user's folder, closed",
       [](const QString& folder, const QString&) {
         QDir().mkpath(folder);
         chmod(folder.toLocal8Bit().constData(), 0700);
         // An ASSERT inside the lambda returns only from the lambda, but the failure is still
         // recorded for the test.
         ASSERT_EQ(chown(folder.toLocal8Bit().constData(), 65534, 65534), 0);
       },
       false, true},
      {"another user's folder, open to everyone",
       [](const QString& folder, const QString&) {
         QDir().mkpath(folder);
         chmod(folder.toLocal8Bit().constData(), 0777);
         ASSERT_EQ(chown(folder.toLocal8Bit().constData(), 65534, 65534), 0);
       },
       false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // chown to uid 65534 needs root, so these rows are skipped for other users.
    if (row.needsRoot && geteuid() != 0) continue;
    QTemporaryDir base;
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QFile(elsewhere.filePath("mine")).open(QIODevice::WriteOnly));
    TempDirOverride tmp(base.path());
    // The name is tovi-<uid> under the redirected temporary directory, matching the path the
    // usable rows expect back.
    const QString folder = base.filePath(QString("tovi-%1").arg(getuid()));
    row.plant(folder, elsewhere.path());
    const std::string prepared = PrepareSkinFolder();
    if (!row.usable) {
      EXPECT_EQ(prepared, "");
    } else {
      ASSERT_EQ(prepared, folder.toStdString() + "/");
      struct stat st {};
      // lstat reads the entry itself and does not follow a link.
      ASSERT_EQ(lstat(folder.toLocal8Bit().constData(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u);
      // The filter takes in hidden and system entries, so no planted entry of any kind may remain.
      EXPECT_TRUE(QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System |
                                       QDir::NoDotAndDotDot));
    }
    // Nothing the folder's name led to elsewhere is touched.
    EXPECT_TRUE(QFileInfo::exists(elsewhere.filePath("mine")));
  }
}

}  // namespace
}  // namespace config
