#pragma once
// tovi-cli's usage and each command's help, made from the command table
// (cli_commands.h), lines wrapped at 79 columns.

#include <string>

namespace cli {

std::string UsageText();
// The help of one command, made from its table; empty for a command that
// does not exist.
std::string CommandHelp(const std::string& command);

}  // namespace cli
