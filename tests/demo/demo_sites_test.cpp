// The offline demo as scripts/demo.sh runs it: the sites point data.ini at
// themselves while they serve, tovi-cli finds books there, and once stopped
// the file is as it was, except for what someone changed meanwhile. The
// example rule sources are served too, their hosts under their rule keys.

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include "config/settings_file.h"
#include "sources/source_table.h"
#include "storage/file_io.h"
#include "storage/ini_file.h"
#include "support/cli_run.h"
#include "web/page_fetcher.h"

namespace {

using testsupport::RunCli;
using testsupport::RunResult;

TEST(DemoSites, PointTheSettingsAtThemselvesAndPutThemBackWhenStopped) {
  QTemporaryDir dir;
  const QString settings = dir.filePath("data.ini");
  // Written in an editor: UTF-8, its own line breaks, a comment.
  const std::string before = "; 我的设置\n[皮肤]\n当前皮肤=4\n[主机]\n书源一=books.example.org\n";
  ASSERT_TRUE(storage::WriteFileAtomically(settings.toStdString(), before));

  QProcess demo;
  demo.start(TOVI_DEMO_SITES_PATH, {"--settings", settings});
  std::string printed;
  while (printed.find("ready") == std::string::npos && demo.waitForReadyRead(30000)) {
    printed += demo.readAllStandardOutput().toStdString();
  }
  ASSERT_NE(printed.find("ready"), std::string::npos) << printed;

  const sources::SourceHosts hosts = config::ReadSourceHosts(settings.toStdString());
  for (const sources::SourceRow& row : sources::AllSources()) {
    EXPECT_TRUE(hosts.Host(row).starts_with("127.0.0.1:")) << row.name;
  }
  EXPECT_TRUE(hosts.hotList.starts_with("127.0.0.1:"));
  // The example rule sources: under their own keys, served over http, their
  // pages' full links pointing at the demo.
  const auto ruleHost = [&](const char* key) {
    return storage::ReadIniValue(settings.toStdString(), config::kSettingsFormat,
                                 sources::kHostSection, key);
  };
  for (const char* key : {"demo-gbk", "demo-pages", "demo-split"}) {
    EXPECT_TRUE(ruleHost(key).starts_with("127.0.0.1:")) << key;
  }
  const std::string gbkHost = ruleHost("demo-gbk");
  const std::string results = web::PageFetcher().Fetch("http://" + gbkHost + "/search.php?page=2");
  EXPECT_NE(results.find("href=\"http://" + gbkHost + "/book/35/\""), std::string::npos) << results;
  RunResult search = RunCli({"--settings", settings, "search", "2", "星河"});
  EXPECT_EQ(search.exitCode, 0) << search.err;
  EXPECT_TRUE(search.out.starts_with("1\t")) << search.out << search.err;

  // Set by hand while the demo runs: kept.
  RunResult set = RunCli({"--settings", settings, "hosts", "set", "3", "books-3.example.org"});
  EXPECT_EQ(set.exitCode, 0) << set.err;

  demo.terminate();
  ASSERT_TRUE(demo.waitForFinished(30000));
  EXPECT_EQ(demo.exitCode(), 0);
  EXPECT_EQ(storage::ReadFileBytes(settings.toStdString()),
            "; 我的设置\n[皮肤]\n当前皮肤=4\n[主机]\n书源一=books.example.org\n"
            "书源三=books-3.example.org\n");
}

}  // namespace
