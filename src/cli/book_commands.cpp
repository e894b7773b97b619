// tovi-cli chapters / chapter / details: a book's own pages.

#include <cstdio>

#include "cli/commands.h"
#include "cli/output.h"
#include "sources/book_source.h"
#include "web/page_fetcher.h"

namespace cli {
namespace {

// The SOURCE argument; std::nullopt (with a usage error printed and its
// status in `status`) when the arguments are wrong.
std::optional<sources::SourceId> SourceAndLink(const std::string& command, const Environment& env,
                                               const CommandArgs& args, int& status) {
  // Exactly two positional arguments, SOURCE and the link; anything else is a usage error, and the
  // caller returns that status as it is.
  if (args.positional.size() != 2) {
    status = UsageError(command + ": needs SOURCE (1 to 10, or a rule source's key) and a link, " +
                        "two arguments");
    return std::nullopt;
  }
  std::optional<sources::SourceId> source = FindSourceArg(env, args.positional[0]);
  // For an unknown source the empty optional is still returned, with status set to whatever
  // UnknownSource gave.
  if (!source) status = UnknownSource(command, args.positional[0]);
  return source;
}

}  // namespace

int RunChapters(const GlobalOptions& options, const CommandArgs& args) {
  // SourceAndLink only writes status when it returns no source, so this starting value is never
  // returned directly.
  int status = kExitOk;
  const Environment env = MakeEnvironment(options);
  const std::optional<sources::SourceId> source = SourceAndLink("chapters", env, args, status);
  if (!source) return status;
  web::PageFetcher fetcher(env.network);
  // The context holds a pointer to env.rules, so env must outlive the call; it does, being a local
  // of this function.
  const sources::ChapterListOutcome outcome =
      sources::SourceChapterList({fetcher, env.hosts, &env.rules}, *source, args.positional[1]);
  std::vector<std::vector<std::string>> rows;
  for (const sources::ChapterRow& row : outcome.rows)
    rows.push_back({row.number, row.name, row.link});
  // In JSON the closed and complete flags travel beside the rows and messages.
  PrintRowsAndMessages(options.json, rows, outcome.messages, {0},
                       {{"closed", outcome.closeWindow}, {"complete", outcome.complete}});
  // A list that ended before its last page is not the book's: rows and
  // message as they are, and a status a script cannot miss.
  return outcome.complete ? kExitOk : kExitFailed;
}

int RunChapter(const GlobalOptions& options, const CommandArgs& args) {
  int status = kExitOk;
  const Environment env = MakeEnvironment(options);
  const std::optional<sources::SourceId> source = SourceAndLink("chapter", env, args, status);
  if (!source) return status;
  web::PageFetcher fetcher(env.network);
  // Only the text is kept; the status is kExitOk whatever the fetch produced.
  const std::string text = sources::FetchSourceChapter(fetcher, &env.rules, *source,
                                                       args.positional[1], args.Has("--opening"))
                               .text;
  if (options.json) {
    PrintJson(Json::Object().Add("text", text));
  } else {
    // fwrite copies the bytes as they are, so the text is printed exactly, with no newline added.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
  return kExitOk;
}

int RunDetails(const GlobalOptions& options, const CommandArgs& args) {
  int status = kExitOk;
  const Environment env = MakeEnvironment(options);
  const std::optional<sources::SourceId> source = SourceAndLink("details", env, args, status);
  if (!source) return status;
  web::PageFetcher fetcher(env.network);
  const sources::DetailsOutcome outcome =
      sources::SourceDetails({fetcher, env.hosts, &env.rules}, *source, args.positional[1],
                             args.Value("--name"), args.Value("--author"));
  const sources::BookDetails& d = outcome.details;
  // Pointers into d, which lives as long as outcome, give both outputs the same field names in the
  // same order.
  const std::pair<const char*, const std::string*> fields[] = {
      {"cover", &d.coverLink},        {"author", &d.author}, {"title", &d.title},
      {"updated", &d.updated},        {"status", &d.status}, {"latest", &d.latest},
      {"description", &d.description}};
  if (options.json) {
    Json object = Json::Object();
    for (const auto& [name, value] : fields) object.Add(name, *value);
    PrintJson(Json::Object().Add("fields", object).Add("messages", MessagesJson(outcome.messages)));
  } else {
    // In plain output the fields show only when the details window would open; the JSON always
    // carries them, and messages are printed in both cases.
    if (outcome.openWindow) {
      for (const auto& [name, value] : fields) PrintLine(std::string(name) + ": " + *value);
    }
    // stdout is flushed before the messages are printed, so the fields come out first when both
    // streams share a terminal.
    std::fflush(stdout);
    PrintMessages(outcome.messages);
  }
  return kExitOk;
}

}  // namespace cli
