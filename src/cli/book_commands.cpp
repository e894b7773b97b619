// tovi-cli chapters / chapter / details: a book's own pages.

#include <cstdio>

#include "cli/commands.h"
#include "cli/output.h"
#include "sources/book_pages.h"
#include "web/page_fetcher.h"

namespace cli {
namespace {

// The SOURCE and LINK arguments; 0 (with a usage error printed) when wrong.
int SourceAndLink(const std::string& command, const CommandArgs& args, int& status) {
  if (args.positional.size() != 2) {
    status = UsageError(command + ": needs SOURCE (1 to 10) and a link, two arguments");
    return 0;
  }
  const int source = ParseSource(args.positional[0]);
  if (source == 0) {
    status = UsageError(command + ": SOURCE must be a source number from 1 to 10, not '" +
                        args.positional[0] + "'");
  }
  return source;
}

}  // namespace

int RunChapters(const GlobalOptions& options, const CommandArgs& args) {
  int status = kExitOk;
  const int source = SourceAndLink("chapters", args, status);
  if (source == 0) return status;
  const Environment env = MakeEnvironment(options);
  web::PageFetcher fetcher(env.network);
  const sources::ChapterListOutcome outcome =
      sources::RunChapterList({fetcher, env.hosts}, source, args.positional[1]);
  std::vector<std::vector<std::string>> rows;
  for (const sources::ChapterRow& row : outcome.rows)
    rows.push_back({row.number, row.name, row.link});
  PrintRowsAndMessages(options.json, rows, outcome.messages, {0},
                       {{"closed", outcome.closeWindow}});
  return kExitOk;
}

int RunChapter(const GlobalOptions& options, const CommandArgs& args) {
  int status = kExitOk;
  const int source = SourceAndLink("chapter", args, status);
  if (source == 0) return status;
  const Environment env = MakeEnvironment(options);
  web::PageFetcher fetcher(env.network);
  const std::string text =
      sources::LoadChapterText(fetcher, source, args.positional[1], args.Has("--opening"));
  if (options.json) {
    PrintJson(Json::Object().Add("text", text));
  } else {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
  return kExitOk;
}

int RunDetails(const GlobalOptions& options, const CommandArgs& args) {
  int status = kExitOk;
  const int source = SourceAndLink("details", args, status);
  if (source == 0) return status;
  const Environment env = MakeEnvironment(options);
  web::PageFetcher fetcher(env.network);
  const sources::DetailsOutcome outcome =
      sources::ReadBookDetails({fetcher, env.hosts}, source, args.positional[1],
                               args.Value("--name"), args.Value("--author"));
  const sources::BookDetails& d = outcome.details;
  const std::pair<const char*, const std::string*> fields[] = {
      {"cover", &d.coverLink},        {"author", &d.author}, {"title", &d.title},
      {"updated", &d.updated},        {"status", &d.status}, {"latest", &d.latest},
      {"description", &d.description}};
  if (options.json) {
    Json object = Json::Object();
    for (const auto& [name, value] : fields) object.Add(name, *value);
    PrintJson(Json::Object().Add("fields", object).Add("messages", MessagesJson(outcome.messages)));
  } else {
    if (outcome.openWindow) {
      for (const auto& [name, value] : fields) PrintLine(std::string(name) + ": " + *value);
    }
    std::fflush(stdout);
    PrintMessages(outcome.messages);
  }
  return kExitOk;
}

}  // namespace cli
