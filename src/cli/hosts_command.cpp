// tovi-cli hosts [set KEY HOST[:PORT]]: the hosts of the book sources and of
// the ranking service, as the settings file (and --host) give them, and
// setting one in the settings file.

#include <QFileInfo>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/output.h"
#include "config/settings_file.h"

namespace cli {
namespace {

// One row of the hosts listing, for a built-in source, the ranking service or a rule source.
struct HostEntry {
  std::string key;  // of section 主机
  std::string host;
  bool set;
  bool valid;  // a host name or address, the default included
};

// Rows come in a fixed order: the built-in sources as AllSources gives them, then the ranking
// service under kHotListKey, then each loaded rule source.
std::vector<HostEntry> HostEntries(const Environment& env) {
  const sources::SourceHosts& hosts = env.hosts;
  std::vector<HostEntry> entries;
  for (const sources::SourceRow& row : sources::AllSources()) {
    const std::string& host = hosts.Host(row);
    entries.push_back({row.name, host, hosts.IsSet(row), sources::HostSpecProblem(host).empty()});
  }
  entries.push_back({sources::kHotListKey, hosts.hotList, hosts.HotListSet(),
                     sources::HostSpecProblem(hosts.hotList).empty()});
  // A rule source's own host is a real one: "default" says only that
  // nothing overrides it.
  for (const sources::RuleSource& rule : env.rules.sources) {
    // This is either the host that overrides the rule or the rule's own host, so it is never empty
    // of meaning even when nothing is set.
    const std::string host = sources::RuleHost(hosts, rule);
    entries.push_back(
        {rule.key, host, hosts.rules.contains(rule.key), sources::HostSpecProblem(host).empty()});
  }
  return entries;
}

// The text state depends on `set` first. An entry not set reads "default" even if its host would
// not pass, and a set one reads "set" or "invalid".
int ListHosts(const GlobalOptions& options) {
  const Environment env = MakeEnvironment(options);
  const std::vector<HostEntry> entries = HostEntries(env);
  if (options.json) {
    Json list = Json::Array();
    for (const HostEntry& entry : entries) {
      list.Push(Json::Object()
                    .Add("key", entry.key)
                    .Add("host", entry.host)
                    .Add("set", entry.set)
                    .Add("valid", entry.valid));
    }
    PrintJson(Json::Object().Add("hosts", list));
  } else {
    for (const HostEntry& entry : entries) {
      const char* state = !entry.set ? "default" : entry.valid ? "set" : "invalid";
      PrintFields({entry.key, entry.host, state});
    }
  }
  return kExitOk;
}

// `args` still starts with "set", so three items are needed. A number or 书源 name is resolved
// without loading anything. A rule key is taken only when that rule is loaded, which is the one
// case that needs the environment.
int SetHost(const GlobalOptions& options, const std::vector<std::string>& args) {
  if (args.size() != 3) {
    return UsageError(
        "hosts: set needs KEY and HOST[:PORT], two arguments (hosts set 3 "
        "books.example.org)");
  }
  std::string key = HostSettingsKey(args[1]);
  if (key.empty() && sources::IsRuleKey(args[1])) {
    const Environment env = MakeEnvironment(options);
    // Making the environment here also reports on stderr any rule files that failed to load.
    if (sources::FindRule(&env.rules, args[1])) key = args[1];
  }
  if (key.empty()) {
    return UsageError("hosts: unknown key '" + args[1] +
                      "': use a source number 1 to 10 (or 书源一 to 书源十), the key of a rule "
                      "source (tovi-cli sources lists them), or hot (or 热门榜) for the ranking "
                      "service");
  }
  const std::string& host = args[2];
  if (const std::string problem = sources::HostSpecProblem(host); !problem.empty()) {
    return UsageError("hosts: " + problem + " (hosts set " + args[1] +
                      " books.example.org, or books.example.org:8443 with a port)");
  }
  // Without --settings, the write goes to the program's own settings file.
  const std::string path =
      options.settingsPath.empty() ? config::DefaultSettingsPath() : options.settingsPath;
  if (const storage::WriteResult written =
          config::WriteSourceHost(path, config::DefaultDownloadFolder(), key, host);
      !written) {
    std::fprintf(stderr, "tovi-cli: hosts: cannot write %s: %s\n", Visible(path).c_str(),
                 Visible(written.error).c_str());
    return kExitFailed;
  }
  // The absolute path is printed so a relative --settings still shows exactly which file changed.
  const std::string shownPath =
      QFileInfo(QString::fromStdString(path)).absoluteFilePath().toStdString();
  if (options.json) {
    PrintJson(Json::Object().Add("key", key).Add("host", host).Add("settings", shownPath));
  } else {
    PrintFields({key, host, shownPath});
  }
  return kExitOk;
}

}  // namespace

// With no arguments the hosts are listed. With "set", the positionals go to SetHost whole, the
// "set" included.
int RunHosts(const GlobalOptions& options, const CommandArgs& args) {
  const std::vector<std::string>& positional = args.positional;
  if (positional.empty()) return ListHosts(options);
  if (positional[0] == "set") return SetHost(options, positional);
  return UsageError("hosts: unknown subcommand '" + positional[0] +
                    "': hosts lists the hosts, hosts set KEY HOST[:PORT] sets one");
}

}  // namespace cli
