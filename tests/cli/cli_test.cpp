// tovi-cli as scripts use it: run the real binary, read its output and exit
// status.

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include "storage/ini_file.h"
#include "support/loopback_site.h"
#include "web/charset.h"

namespace {

using testsupport::LoopbackSite;

struct RunResult {
  int exitCode = -1;
  std::string out, err;
};

RunResult RunCli(const QStringList& args) {
  QProcess process;
  process.start(TOVI_CLI_PATH, args);
  process.waitForFinished(60000);
  return {process.exitCode(), process.readAllStandardOutput().toStdString(),
          process.readAllStandardError().toStdString()};
}

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

TEST(CliFetch, WritesTheBodyBytesExactly) {
  LoopbackSite site;
  const std::string binary("a\0b\r\n\xFF\xD6\xD0 end", 13);
  site.Serve("/bin", binary, "application/octet-stream");
  const std::string gbk = web::ToGbk("<meta charset=gbk>中文");
  site.Serve("/gbk", gbk);

  RunResult plain = RunCli({"fetch", Q(site.Url("/bin"))});
  EXPECT_EQ(plain.exitCode, 0);
  EXPECT_EQ(plain.out, binary);
  RunResult winHttp = RunCli({"fetch", Q(site.Url("/gbk")), "--winhttp"});
  EXPECT_EQ(winHttp.exitCode, 0);
  EXPECT_EQ(winHttp.out, gbk);
  EXPECT_EQ(site.LastRequest().Header("Cache-Control"), "no-cache");
}

TEST(CliFetch, TrustsTheExtraAuthorityFromOptionOrSettings) {
  LoopbackSite site(LoopbackSite::Scheme::kHttps);
  site.Serve("/s", "secure");
  QTemporaryDir dir;
  const std::string emptySettings = dir.filePath("empty.ini").toStdString();
  RunResult refused = RunCli({"--settings", Q(emptySettings), "fetch", Q(site.Url("/s"))});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_FALSE(refused.err.empty());

  const std::string ca = testsupport::GetTestCertificates().caFile;
  RunResult byOption =
      RunCli({"--settings", Q(emptySettings), "--cacert", Q(ca), "fetch", Q(site.Url("/s"))});
  EXPECT_EQ(byOption.exitCode, 0);
  EXPECT_EQ(byOption.out, "secure");

  const std::string settings = dir.filePath("data.ini").toStdString();
  ASSERT_TRUE(storage::WriteIniValue(settings, "网络", "证书", ca));
  RunResult bySettings = RunCli({"--settings", Q(settings), "fetch", Q(site.Url("/s"))});
  EXPECT_EQ(bySettings.exitCode, 0);
  EXPECT_EQ(bySettings.out, "secure");
}

TEST(CliSearch, RowsAsTabSeparatedLinesOrJson) {
  LoopbackSite site;
  site.Serve("/modules/article/search.php",
             "<td class=\"odd\"><a href=\"/txt/7.html\">书\"名\\</a></td>\n"
             "<td class=\"odd\">作者</td>\n");
  const QString host = Q("2=" + site.Host());
  RunResult plain = RunCli({"--host", host, "search", "2", "书 名"});
  EXPECT_EQ(plain.exitCode, 0);
  const std::string link = "http://" + site.Host() + "/biquge_7/";
  EXPECT_EQ(plain.out, "1\t书\"名\\\t作者\t" + link + "\n");
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(site.LastRequest().target, "/modules/article/search.php?searchkey=%E4%B9%A6+%E5%90%8D");

  RunResult json = RunCli({"--json", "--host", host, "search", "2", "x"});
  EXPECT_EQ(json.out,
            "{\"rows\": [[1, \"书\\\"名\\\\\", \"作者\", \"" + link + "\"]], \"messages\": []}\n");

  site.ClearRequests();
  RunResult blank = RunCli({"--json", "--host", host, "search", "2", " \u3000 "});
  EXPECT_EQ(blank.exitCode, 0);
  EXPECT_EQ(blank.out, "{\"rows\": [], \"messages\": []}\n");
  EXPECT_TRUE(site.Requests().empty());

  RunResult nothing = RunCli({"--host", "2=127.0.0.1:1", "search", "2", "x"});
  EXPECT_EQ(nothing.exitCode, 0);
  EXPECT_EQ(nothing.out, "");
  EXPECT_EQ(nothing.err, "信息：: 搜索不到！\n");
  RunResult nothingJson = RunCli({"--json", "--host", "2=127.0.0.1:1", "search", "2", "x"});
  EXPECT_EQ(nothingJson.out,
            "{\"rows\": [], \"messages\": [{\"text\": \"搜索不到！\", \"title\": \"信息：\", "
            "\"icon\": \"error\"}]}\n");
}

TEST(CliUsage, ExitStatuses) {
  struct Case {
    QStringList args;
    int exitCode;
  } cases[] = {
      {{}, 2},
      {{"--json"}, 2},
      {{"--bogus", "fetch", "http://x"}, 2},
      {{"--host", "0=example.com", "fetch", "http://x"}, 2},
      {{"--host", "11=example.com", "fetch", "http://x"}, 2},
      {{"--host", "hot=exa mple.com", "fetch", "http://x"}, 2},
      {{"--host", "3=example.com:99999", "fetch", "http://x"}, 2},
      {{"--settings"}, 2},
      {{"fetch"}, 2},
      {{"fetch", "http://a", "http://b"}, 2},
      {{"frobnicate"}, 2},
      {{"--cacert", "/no/such/file.pem", "fetch", "http://127.0.0.1:1/"}, 1},
      {{"--host", "10=127.0.0.1:1", "--host", "hot=localhost", "fetch", "http://127.0.0.1:1/"}, 1},
      {{"search", "11", "x"}, 2},
      {{"search", "2"}, 2},
      {{"--help"}, 0},
  };
  for (const Case& c : cases) {
    RunResult r = RunCli(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args.join(' ').toStdString();
    if (c.exitCode == 2) {
      EXPECT_NE(r.err.find("tovi-cli:"), std::string::npos);
    }
  }
}

}  // namespace
