// tovi-cli: the program's jobs without a window.

#include <QCoreApplication>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli_commands.h"
#include "cli/cli_help.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "config/settings_file.h"
#include "storage/file_io.h"
#include "text/utf8.h"
#include "web/page_fetcher.h"
#include "web/winhttp_fetcher.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace cli {

// The command is the text before the first colon, or the whole message when there is none.
// "download: --threads must be 1 to 1000" picks the download help; when CommandHelp gives nothing
// for that text, the general usage follows instead.
int UsageError(const std::string& message) {
  // "search: ..." is about one command: its own help says how to fix it.
  const std::string command = message.substr(0, message.find(':'));
  const std::string help = CommandHelp(command);
  std::cerr << "tovi-cli: " << Visible(message) << "\n\n" << (help.empty() ? UsageText() : help);
  return kExitUsage;
}

// The command line's --settings, --cacert and --host are passed to OpenLibrary. Each call reports
// every rule file that could not be loaded.
Environment MakeEnvironment(const GlobalOptions& options) {
  Environment env = library::OpenLibrary({.settingsPath = options.settingsPath,
                                          .caCertFile = options.caCertFile,
                                          .hosts = options.hosts});
  for (const std::string& problem : env.rules.problems) {
    std::cerr << "tovi-cli: rule source not loaded: " << Visible(problem) << "\n";
  }
  return env;
}

// A settings file named with --settings must be a file that can be read;
// one that does not exist yet is made as the program's first start makes
// it. kExitOk to go on, else the exit status.
int PrepareSettingsFile(const std::string& path) {
  // With no --settings, the program's own settings file is used and nothing is checked here.
  if (path.empty()) return kExitOk;
#ifndef _WIN32
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  // A failure other than "no such file", such as a denied folder on the path, is reported instead
  // of making the file.
  if (!exists && errno != ENOENT) {
    std::cerr << "tovi-cli: cannot read the settings file " << Visible(path) << ": "
              << std::strerror(errno) << "\n";
    return kExitFailed;
  }
#else
  // On Windows only existence is checked, so the folder and readability checks below apply to the
  // other systems alone.
  const bool exists = QFileInfo::exists(QString::fromStdString(path));
#endif
  if (!exists) {
    config::SettingsFile settings(path, config::DefaultDownloadFolder());
    if (const storage::WriteResult written = settings.Initialize(); !written) {
      std::cerr << "tovi-cli: cannot write " << Visible(path) << ": " << Visible(written.error)
                << "\n";
      return kExitFailed;
    }
    std::cerr << "tovi-cli: made the settings file " << Visible(path)
              << " with the start-up defaults\n";
    return kExitOk;
  }
#ifndef _WIN32
  if (S_ISDIR(st.st_mode)) {
    std::cerr << "tovi-cli: cannot read the settings file " << Visible(path)
              << ": it is a folder\n";
    return kExitFailed;
  }
  if (!S_ISREG(st.st_mode)) {
    std::cerr << "tovi-cli: cannot read the settings file " << Visible(path)
              << ": it is not a regular file\n";
    return kExitFailed;
  }
  // A trial open proves this process can read the file. It is closed at once.
  if (const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) {
    ::close(fd);
  } else {
    std::cerr << "tovi-cli: cannot read the settings file " << Visible(path) << ": "
              << std::strerror(errno) << "\n";
    return kExitFailed;
  }
#endif
  return kExitOk;
}

// The text must both parse as a source and exist among the loaded rules. A well-formed key of a
// rule that is not loaded gives std::nullopt.
std::optional<sources::SourceId> FindSourceArg(const Environment& env, const std::string& text) {
  const std::optional<sources::SourceId> id = sources::ParseSourceId(text);
  if (!id || !sources::SourceExists(&env.rules, *id)) return std::nullopt;
  return id;
}

// `orAll` adds ", or all" for commands that also take every source.
int UnknownSource(const std::string& command, const std::string& text, bool orAll) {
  return UsageError(command + ": SOURCE must be a source number from 1 to 10, the key of a rule " +
                    "source (tovi-cli sources lists them)" + (orAll ? ", or all" : "") + ", not '" +
                    text + "'");
}

// Takes exactly one URL. --winhttp picks the WinHttp fetcher and anything else the page fetcher.
// Both use the environment's network settings.
int RunFetch(const GlobalOptions& options, const CommandArgs& args) {
  if (args.positional.empty()) return UsageError("fetch: the URL to fetch is missing");
  if (args.positional.size() > 1) {
    return UsageError("fetch: one URL at a time (got a second: " + args.positional[1] + ")");
  }
  const std::string& url = args.positional[0];
  const bool winHttp = args.Has("--winhttp");

  const Environment env = MakeEnvironment(options);
  std::string body;
  std::string failure;  // empty when the whole answer arrived
  if (winHttp) {
    web::WinHttpFetcher fetcher(env.network);
    web::WinHttpRequest request;
    request.url = url;
    web::WinHttpResult result = fetcher.Fetch(request);
    // The failure reason is the fetcher's error when it gave one. Otherwise it is the status here,
    // and "no answer" for the page fetcher.
    if (!result.complete) failure = result.error.empty() ? result.status : result.error;
    body = std::move(result.responseBytes);
  } else {
    web::PageFetcher fetcher(env.network);
    web::PageRequest request;
    request.url = url;
    web::PageResult result = fetcher.Fetch(request);
    if (!result.complete) failure = result.error.empty() ? "no answer" : result.error;
    body = std::move(result.body);
  }
  // What came is written even when the answer broke off: it may help to see.
  std::fwrite(body.data(), 1, body.size(), stdout);
  std::fflush(stdout);
  if (!failure.empty()) {
    std::cerr << "tovi-cli: fetch: " << Visible(failure) << "\n";
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace cli

// The steps run in order: UTF-8 check, top-level help, global options, per-command help, command
// lookup, command arguments, CA file, settings file, then the command. The settings file is made
// only after every usage check passes, so a mistyped command line never creates one.
int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  // argv[0], the program name, is left out, so argument numbers in messages count from 1 after it.
  std::vector<std::string> args(argv + 1, argv + argc);
  // Names and paths are UTF-8 throughout (the printed path, the JSON, the
  // file on disk): anything else is refused rather than changed.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!text::IsValidUtf8(args[i])) {
      return cli::UsageError("argument " + std::to_string(i + 1) +
                             " is not valid UTF-8 (names and paths are taken as UTF-8)");
    }
  }
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
    std::cout << cli::UsageText();
    return cli::kExitOk;
  }
  cli::ParseResult parsed = cli::ParseGlobalOptions(args);
  if (!parsed.options) return cli::UsageError(parsed.error);
  const cli::GlobalOptions& options = *parsed.options;
  bool help = options.help;
  // --help or -h anywhere in the command's arguments asks for help, as in "download --help".
  for (const std::string& arg : options.args) help = help || arg == "--help" || arg == "-h";
  if (help && options.command.empty()) {
    std::cout << cli::UsageText();
    return cli::kExitOk;
  }
  // Help with an unknown command falls through to the unknown-command error, which lists the
  // commands.
  if (help && cli::FindCommand(options.command)) {
    std::cout << cli::CommandHelp(options.command);
    return cli::kExitOk;
  }
  const cli::CommandSpec* command = cli::FindCommand(options.command);
  if (!command) {
    std::string names;
    for (const cli::CommandSpec& each : cli::Commands()) {
      names += (names.empty() ? "" : ", ") + std::string(each.name);
    }
    return cli::UsageError("unknown command '" + options.command + "': the commands are " + names);
  }
  std::string error;
  const std::optional<cli::CommandArgs> commandArgs =
      cli::ParseCommandArgs(*command, options.args, error);
  if (!commandArgs) return cli::UsageError(error);
  // The CA file is checked only for being readable, before any settings file is touched.
  if (!options.caCertFile.empty() && !storage::ReadFileBytes(options.caCertFile)) {
    std::cerr << "tovi-cli: cannot read " << cli::Visible(options.caCertFile) << "\n";
    return cli::kExitFailed;
  }
  if (const int status = cli::PrepareSettingsFile(options.settingsPath); status != cli::kExitOk) {
    return status;
  }
  return command->run(options, *commandArgs);
}
