// tovi-cli: the program's jobs without a window.

#include <QCoreApplication>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "config/settings_file.h"
#include "storage/file_io.h"
#include "web/page_fetcher.h"
#include "web/winhttp_fetcher.h"

namespace cli {

int UsageError(const std::string& message) {
  // "search: ..." is about one command: its own help says how to fix it.
  const std::string command = message.substr(0, message.find(':'));
  const std::string help = CommandHelp(command);
  std::cerr << "tovi-cli: " << message << "\n\n" << (help.empty() ? UsageText() : help);
  return kExitUsage;
}

Environment MakeEnvironment(const GlobalOptions& options) {
  Environment env;
  env.settingsPath =
      options.settingsPath.empty() ? config::DefaultSettingsPath() : options.settingsPath;
  env.network = config::ReadNetworkSettings(env.settingsPath);
  if (!options.caCertFile.empty()) env.network.extraCaFile = options.caCertFile;
  env.hosts = config::ReadSourceHosts(env.settingsPath);
  for (const auto& [key, host] : options.hosts) {
    if (key == "hot") {
      env.hosts.hotList = host;
    } else {
      env.hosts.sources[static_cast<size_t>(std::stoi(key) - 1)] = host;
    }
  }
  return env;
}

int RunFetch(const GlobalOptions& options) {
  std::string url;
  bool winHttp = false;
  for (const std::string& arg : options.args) {
    if (arg == "--winhttp") {
      winHttp = true;
    } else if (arg.starts_with("--")) {
      return UsageError("fetch: unknown option " + arg + " (the only one is --winhttp)");
    } else if (url.empty()) {
      url = arg;
    } else {
      return UsageError("fetch: one URL at a time (got a second: " + arg + ")");
    }
  }
  if (url.empty()) return UsageError("fetch: the URL to fetch is missing");

  const Environment env = MakeEnvironment(options);
  std::string body;
  std::string failure;  // empty when the whole answer arrived
  if (winHttp) {
    web::WinHttpFetcher fetcher(env.network);
    web::WinHttpRequest request;
    request.url = url;
    web::WinHttpResult result = fetcher.Fetch(request);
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
    std::cerr << "tovi-cli: fetch: " << failure << "\n";
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace cli

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
    std::cout << cli::UsageText();
    return cli::kExitOk;
  }
  cli::ParseResult parsed = cli::ParseGlobalOptions(args);
  if (!parsed.options) return cli::UsageError(parsed.error);
  const cli::GlobalOptions& options = *parsed.options;
  for (const std::string& arg : options.args) {
    if (arg == "--help" || arg == "-h") {
      const std::string help = cli::CommandHelp(options.command);
      if (help.empty()) break;
      std::cout << help;
      return cli::kExitOk;
    }
  }
  if (!options.caCertFile.empty() && !storage::ReadFileBytes(options.caCertFile)) {
    std::cerr << "tovi-cli: cannot read " << options.caCertFile << "\n";
    return cli::kExitFailed;
  }
  if (options.command == "fetch") return cli::RunFetch(options);
  if (options.command == "search") return cli::RunSearch(options);
  if (options.command == "chapters") return cli::RunChapters(options);
  if (options.command == "chapter") return cli::RunChapter(options);
  if (options.command == "details") return cli::RunDetails(options);
  if (options.command == "download") return cli::RunDownload(options);
  if (options.command == "hotlist") return cli::RunHotList(options);
  if (options.command == "hosts") return cli::RunHosts(options);
  return cli::UsageError("unknown command '" + options.command +
                         "': the commands are fetch, search, chapters, chapter, details, "
                         "download, hotlist and hosts");
}
