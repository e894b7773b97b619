// tovi-cli chapters / chapter / details: a book's own pages.

#include <cstdio>

#include "cli/commands.h"
#include "cli/output.h"
#include "sources/book_pages.h"
#include "web/page_fetcher.h"

namespace cli {
namespace {

// Splits ARGS into positionals and "--flag [value]" options; false (with a
// usage error printed) on an unknown option.
struct Parsed {
  std::vector<std::string> positional;
  std::string name, author;
  bool opening = false;
};

bool ParseArgs(const std::string& command, const std::vector<std::string>& args, bool withBook,
               bool withOpening, Parsed& out, int& status) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (withBook && (arg == "--name" || arg == "--author")) {
      if (i + 1 >= args.size()) {
        status = UsageError(command + ": " + arg + " needs a value");
        return false;
      }
      (arg == "--name" ? out.name : out.author) = args[++i];
    } else if (withOpening && arg == "--opening") {
      out.opening = true;
    } else if (arg.starts_with("--")) {
      status = UsageError(command + ": unknown option " + arg);
      return false;
    } else {
      out.positional.push_back(arg);
    }
  }
  return true;
}

// The SOURCE and LINK arguments; 0 (with a usage error printed) when wrong.
int SourceAndLink(const std::string& command, const Parsed& parsed, int& status) {
  if (parsed.positional.size() != 2) {
    status = UsageError(command + ": needs SOURCE (1 to 10) and a link, two arguments");
    return 0;
  }
  const int source = ParseSource(parsed.positional[0]);
  if (source == 0) {
    status = UsageError(command + ": SOURCE must be a source number from 1 to 10, not '" +
                        parsed.positional[0] + "'");
  }
  return source;
}

}  // namespace

int RunChapters(const GlobalOptions& options) {
  Parsed parsed;
  int status = kExitOk;
  if (!ParseArgs("chapters", options.args, false, false, parsed, status)) return status;
  const int source = SourceAndLink("chapters", parsed, status);
  if (source == 0) return status;
  const Environment env = MakeEnvironment(options);
  web::PageFetcher fetcher(env.network);
  const sources::ChapterListOutcome outcome =
      sources::RunChapterList({fetcher, env.hosts}, source, parsed.positional[1]);
  if (options.json) {
    Json rows = Json::Array();
    for (const sources::ChapterRow& row : outcome.rows) {
      rows.Push(Json::Array().Push(std::stoi(row.number)).Push(row.name).Push(row.link));
    }
    PrintJson(Json::Object()
                  .Add("rows", rows)
                  .Add("messages", MessagesJson(outcome.messages))
                  .Add("closed", outcome.closeWindow));
  } else {
    for (const sources::ChapterRow& row : outcome.rows) {
      PrintLine(row.number + "\t" + row.name + "\t" + row.link);
    }
    std::fflush(stdout);
    PrintMessages(outcome.messages);
  }
  return kExitOk;
}

int RunChapter(const GlobalOptions& options) {
  Parsed parsed;
  int status = kExitOk;
  if (!ParseArgs("chapter", options.args, false, true, parsed, status)) return status;
  const int source = SourceAndLink("chapter", parsed, status);
  if (source == 0) return status;
  const Environment env = MakeEnvironment(options);
  web::PageFetcher fetcher(env.network);
  const std::string text =
      sources::LoadChapterText(fetcher, source, parsed.positional[1], parsed.opening);
  if (options.json) {
    PrintJson(Json::Object().Add("text", text));
  } else {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
  return kExitOk;
}

int RunDetails(const GlobalOptions& options) {
  Parsed parsed;
  int status = kExitOk;
  if (!ParseArgs("details", options.args, true, false, parsed, status)) return status;
  const int source = SourceAndLink("details", parsed, status);
  if (source == 0) return status;
  const Environment env = MakeEnvironment(options);
  web::PageFetcher fetcher(env.network);
  const sources::DetailsOutcome outcome = sources::ReadBookDetails(
      {fetcher, env.hosts}, source, parsed.positional[1], parsed.name, parsed.author);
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
