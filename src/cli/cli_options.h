#pragma once
// The command line shared by every tovi-cli command:
//   tovi-cli [--settings FILE] [--host KEY=HOST[:PORT]]... [--cacert FILE] [--json]
//            COMMAND ARGS...

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct GlobalOptions {
  std::string settingsPath;                  // empty: the program's own
  std::map<std::string, std::string> hosts;  // "1".."10" or "hot" -> "host[:port]"
  std::string caCertFile;
  bool json = false;
  bool help = false;  // --help among the options before the command
  std::string command;
  std::vector<std::string> args;
};

struct ParseResult {
  std::optional<GlobalOptions> options;
  std::string error;  // set when options is empty
};

ParseResult ParseGlobalOptions(const std::vector<std::string>& argv);

// The settings key of section 主机 that a command-line KEY names: 1 to 10 or
// 书源一 to 书源十 for a book source, hot or 热门榜 for the ranking service;
// empty for anything else.
std::string HostSettingsKey(const std::string& key);

std::string UsageText();
// The help of one command, its options each with an example; empty for a
// command that does not exist.
std::string CommandHelp(const std::string& command);

}  // namespace cli
