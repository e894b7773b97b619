/*
 * Parses tovi-cli's command line in two stages. ParseGlobalOptions reads the options before the
 * command word and passes everything after that word on as the command's args. ParseCommandArgs
 * then checks those against the chosen command's options, splitting them into positionals, flags
 * and valued options. Host overrides are checked as they are read, the key first, then the host.
 * CommandArgs also keeps the order in which options were seen, so LastOf can tell which of two
 * opposing flags came last.
 */
#include "cli/cli_options.h"

#include <algorithm>
#include <charconv>

#include "cli/cli_commands.h"
#include "sources/rule_source.h"
#include "sources/source_table.h"

namespace cli {
namespace {

bool IsHostKey(const std::string& key) {
  if (key == "hot") return true;
  if (sources::IsRuleKey(key)) return true;
  int n = 0;
  auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), n);
  // The end check rejects "2x", from_chars rejects " 2" and out-of-range values, and the
  // leading-zero test rejects "01", which would otherwise parse as 1.
  return ec == std::errc() && end == key.data() + key.size() && n >= 1 && n <= 10 && key[0] != '0';
}

}  // namespace

std::string HostSettingsKey(const std::string& key) {
  // Both "hot" and the settings key itself map to the ranking service's key.
  if (key == "hot" || key == sources::kHotListKey) return sources::kHotListKey;
  for (const sources::SourceRow& row : sources::AllSources()) {
    // A source matches by its name or its decimal number, such as "3"; an unknown key gives an
    // empty string.
    if (key == row.name || key == std::to_string(row.number)) return row.name;
  }
  return {};
}

std::string CommandArgs::Value(std::string_view option) const {
  const auto it = values.find(option);
  return it == values.end() ? std::string() : it->second;
}

std::string CommandArgs::LastOf(std::initializer_list<std::string_view> options) const {
  // The scan runs from the end, so after "--merge --no-merge", asking about both gives
  // "--no-merge"; the result is empty when neither was given.
  for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
    if (std::find(options.begin(), options.end(), *it) != options.end()) return *it;
  }
  return {};
}

std::optional<CommandArgs> ParseCommandArgs(const CommandSpec& command,
                                            const std::vector<std::string>& args,
                                            std::string& error) {
  CommandArgs parsed;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // After "--", and for any word not starting with "--", the argument is positional, so "-x" or
    // "-5" is treated as a positional argument.
    if (optionsEnded || !arg.starts_with("--")) {
      parsed.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    const auto option = std::find_if(command.options.begin(), command.options.end(),
                                     [&](const OptionSpec& o) { return arg == o.name; });
    if (option == command.options.end()) {
      error = std::string(command.name) + ": unknown option " + arg;
      return std::nullopt;
    }
    // Every occurrence is recorded; a repeated valued option overwrites the earlier value, so the
    // last one counts.
    parsed.seen.push_back(arg);
    if (!option->value) {
      parsed.flags.insert(arg);
    } else if (i + 1 < args.size()) {
      // The next word is taken as the value even when it starts with "--", so "--dir --fresh" sets
      // the folder to "--fresh".
      parsed.values[arg] = args[++i];
    } else {
      error = std::string(command.name) + ": " + arg + " needs a value (" + option->value + ")";
      return std::nullopt;
    }
  }
  return parsed;
}

ParseResult ParseGlobalOptions(const std::vector<std::string>& argv) {
  ParseResult result;
  GlobalOptions options;
  size_t i = 0;
  auto needValue = [&](const std::string& name, std::string& out) {
    // A missing value ends parsing with the error set and result.options left unset.
    if (i + 1 >= argv.size()) {
      result.error = name + " needs a value";
      return false;
    }
    out = argv[++i];
    return true;
  };
  for (; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (arg == "--settings") {
      if (!needValue(arg, options.settingsPath)) return result;
    } else if (arg == "--cacert") {
      if (!needValue(arg, options.caCertFile)) return result;
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--host") {
      std::string value;
      if (!needValue(arg, value)) return result;
      size_t eq = value.find('=');
      // Without '=', the whole value is the key and the host is empty, and HostSpecProblem then
      // judges that empty host.
      std::string key = eq == std::string::npos ? value : value.substr(0, eq);
      std::string host = eq == std::string::npos ? std::string() : value.substr(eq + 1);
      if (!IsHostKey(key)) {
        result.error = "--host: unknown key '" + key +
                       "': use a source number 1 to 10, a rule source's key, or hot for the "
                       "ranking service "
                       "(--host 2=books.example.org)";
        return result;
      }
      if (const std::string problem = sources::HostSpecProblem(host); !problem.empty()) {
        result.error = "--host: " + problem + " (--host hot=www.example.org:8443)";
        return result;
      }
      // A later --host for the same key replaces the earlier one.
      options.hosts[key] = host;
    } else if (arg.starts_with("--")) {
      result.error = "unknown option " + arg;
      return result;
    } else {
      options.command = arg;
      // Everything after the command word goes to the command as it is, so a global option placed
      // after the command is not read here.
      options.args.assign(argv.begin() + static_cast<std::ptrdiff_t>(i) + 1, argv.end());
      break;
    }
  }
  // --help with no command is accepted, so the usage can still be shown.
  if (options.command.empty() && !options.help) {
    result.error = "no command given: name one of the commands below";
    return result;
  }
  result.options = std::move(options);
  return result;
}

}  // namespace cli
