#pragma once
// The commands of tovi-cli. Each returns the exit status.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "cli/cli_options.h"
#include "download/download_job.h"
#include "library/library.h"
#include "library/shelf_books.h"
#include "sources/book_source.h"
#include "sources/rule_source.h"
#include "sources/source_table.h"
#include "web/network_settings.h"

namespace cli {

// What every command that goes to the sites needs: the settings file in
// use, the network settings and the hosts, with the command line's --host
// and --cacert applied over the settings file's, and the rule sources (the
// files that could not be used are named on stderr when it is made).
using Environment = library::Library;
Environment MakeEnvironment(const GlobalOptions& options);

// Prints "tovi-cli: MESSAGE" and the usage on stderr; returns kExitUsage.
int UsageError(const std::string& message);

// The book source a command line names: 1 to 10, or the key of a rule
// source loaded; std::nullopt when it names none.
std::optional<sources::SourceId> FindSourceArg(const Environment& env, const std::string& text);
// "COMMAND: SOURCE must be ..., not 'TEXT'" as a usage error.
int UnknownSource(const std::string& command, const std::string& text, bool orAll = false);

// The commands, each with its arguments as its table (Commands()) read them.
int RunFetch(const GlobalOptions& options, const CommandArgs& args);
int RunSearch(const GlobalOptions& options, const CommandArgs& args);
int RunChapters(const GlobalOptions& options, const CommandArgs& args);
int RunChapter(const GlobalOptions& options, const CommandArgs& args);
int RunDetails(const GlobalOptions& options, const CommandArgs& args);
int RunDownload(const GlobalOptions& options, const CommandArgs& args);
int RunHotList(const GlobalOptions& options, const CommandArgs& args);
int RunHosts(const GlobalOptions& options, const CommandArgs& args);
int RunSources(const GlobalOptions& options, const CommandArgs& args);
int RunShelf(const GlobalOptions& options, const CommandArgs& args);
int RunUpdate(const GlobalOptions& options, const CommandArgs& args);

// The books on the shelf at `path` (none when there is none yet); nothing,
// the reason said on stderr ("COMMAND: cannot read ..." where `what` is
// that text), when it cannot be read.
std::optional<std::vector<shelf::ShelfBook>> ReadShelf(const std::string& path,
                                                       const std::string& what);
// Says on stderr that the shelf at `path` cannot be used, for a problem
// met while opening it.
void SayCannotUseShelf(const std::string& path, const library::ShelfProblem& problem);

// The progress bar of a download on a terminal: done of all, failures so
// far, rate and time left.
std::string ProgressBar(const download::DownloadJob::Progress& progress,
                        std::chrono::steady_clock::duration elapsed);

}  // namespace cli
