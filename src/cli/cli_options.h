#pragma once
// The command line shared by every tovi-cli command:
//   tovi-cli [--settings FILE] [--host KEY=HOST[:PORT]]... [--cacert FILE] [--json]
//            COMMAND ARGS...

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

// One option of a command: "--threads" with value "N", or a flag (no value).
struct OptionSpec {
  const char* name;
  const char* value;  // nullptr for a flag
  const char* help;   // lines broken with "\n"
  bool required = false;
};

// One way to call a command: its arguments after the command's name, and
// the line the usage lists it with (nullptr: not listed).
struct CommandForm {
  const char* arguments;
  const char* summary;  // lines broken with "\n"
};

// Everything about one command: what parses its arguments, its usage
// lines, its help and what runs it.
struct CommandSpec {
  const char* name;
  std::vector<CommandForm> forms;  // the options belong to the first
  const char* description;         // the help's text, lines broken with "\n"
  std::vector<OptionSpec> options;
  std::vector<const char*> examples;
  std::function<int(const GlobalOptions&, const CommandArgs&)> run;
};

// Every command, in the order the usage lists them.
const std::vector<CommandSpec>& Commands();
// The command named `name`; nullptr when there is none.
const CommandSpec* FindCommand(std::string_view name);

// Reads a command's ARGS by its table: its options (a value after each that
// takes one), "--" ending the options, anything else an argument.
// std::nullopt with `error` ("COMMAND: ...") for an option the command does
// not know or one without its value.
std::optional<CommandArgs> ParseCommandArgs(const CommandSpec& command,
                                            const std::vector<std::string>& args,
                                            std::string& error);

std::string UsageText();
// The help of one command, made from its table; empty for a command that
// does not exist.
std::string CommandHelp(const std::string& command);

}  // namespace cli
