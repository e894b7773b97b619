#pragma once
// The table of tovi-cli's commands: for each, what parses its arguments
// (cli_options.h), its usage lines and help (cli_help.h) and what runs it
// (commands.h). Data only.

#include <functional>
#include <string_view>
#include <vector>

#include "cli/cli_options.h"

namespace cli {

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

}  // namespace cli
