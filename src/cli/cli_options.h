#pragma once
// The command line shared by every tovi-cli command, and the parser of it:
//   tovi-cli [--settings FILE] [--host KEY=HOST[:PORT]]... [--cacert FILE] [--json]
//            COMMAND ARGS...
// A command's ARGS are read by its table (cli_commands.h).

#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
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

// A command's arguments, as its table reads them.
struct CommandArgs {
  std::vector<std::string> positional;
  std::map<std::string, std::string, std::less<>> values;  // "--dir" -> its last value
  std::set<std::string, std::less<>> flags;                // "--fresh"
  std::vector<std::string> seen;                           // every option, in order
  bool Has(std::string_view option) const {
    return flags.contains(option) || values.contains(option);
  }
  // The option's value; empty when it was not given.
  std::string Value(std::string_view option) const;
  // Of `options`, the one given last; empty when none was.
  std::string LastOf(std::initializer_list<std::string_view> options) const;
};

struct CommandSpec;

// Reads a command's ARGS by its table: its options (a value after each that
// takes one), "--" ending the options, anything else an argument.
// std::nullopt with `error` ("COMMAND: ...") for an option the command does
// not know or one without its value.
std::optional<CommandArgs> ParseCommandArgs(const CommandSpec& command,
                                            const std::vector<std::string>& args,
                                            std::string& error);

}  // namespace cli
