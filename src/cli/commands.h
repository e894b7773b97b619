#pragma once
// The commands of tovi-cli. Each returns the exit status.

#include <chrono>
#include <string>

#include "cli/cli_options.h"
#include "download/download_job.h"
#include "sources/source_table.h"
#include "web/network_settings.h"

namespace cli {

// What every command that goes to the sites needs: the settings file in
// use, the network settings and the hosts, with the command line's --host
// and --cacert applied over the settings file's.
struct Environment {
  std::string settingsPath;
  web::NetworkSettings network;
  sources::SourceHosts hosts;
};
Environment MakeEnvironment(const GlobalOptions& options);

// Prints "tovi-cli: MESSAGE" and the usage on stderr; returns kExitUsage.
int UsageError(const std::string& message);

// A book source number from the command line, 1 to 10; 0 when it is none.
int ParseSource(const std::string& text);

// The commands, each with its arguments as its table (Commands()) read them.
int RunFetch(const GlobalOptions& options, const CommandArgs& args);
int RunSearch(const GlobalOptions& options, const CommandArgs& args);
int RunChapters(const GlobalOptions& options, const CommandArgs& args);
int RunChapter(const GlobalOptions& options, const CommandArgs& args);
int RunDetails(const GlobalOptions& options, const CommandArgs& args);
int RunDownload(const GlobalOptions& options, const CommandArgs& args);
int RunHotList(const GlobalOptions& options, const CommandArgs& args);
int RunHosts(const GlobalOptions& options, const CommandArgs& args);

// The progress bar of a download on a terminal: done of all, failures so
// far, rate and time left.
std::string ProgressBar(const download::DownloadJob::Progress& progress,
                        std::chrono::steady_clock::duration elapsed);

}  // namespace cli
