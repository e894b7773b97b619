// tovi-cli search SOURCE QUERY

#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/output.h"
#include "sources/book_source.h"
#include "web/page_fetcher.h"
#include "web/winhttp_fetcher.h"

namespace cli {

namespace {

// The rows of one source: [source, number, name, author, link] each; the
// source is its number, or the key of a rule source.
void PushRows(Json& rows, const std::vector<sources::SearchResultRow>& found,
              const sources::SourceId& source) {
  for (const sources::SearchResultRow& row : found) {
    Json entry = Json::Array();
    entry.Push(SourceJson(source));
    rows.Push(entry.Push(std::stoi(row.number)).Push(row.name).Push(row.author).Push(row.link));
  }
}

// tovi-cli search all QUERY: every source at once, each source's rows with
// its number (or key) in front, sources in order 1 to 10, then the rule
// sources in the order of their files.
void PrintSearchAll(const sources::SearchContext& context, const std::string& query, bool json) {
  const std::vector<sources::SourceSearchOutcome> outcomes =
      sources::SearchEverySource(context, query);
  if (json) {
    Json rows = Json::Array();
    Json messages = Json::Array();
    for (const sources::SourceSearchOutcome& each : outcomes) {
      PushRows(rows, each.outcome.rows, each.source);
      PushMessages(messages, each.outcome.messages, each.source);
    }
    PrintJson(Json::Object().Add("rows", rows).Add("messages", messages));
    return;
  }
  for (const sources::SourceSearchOutcome& each : outcomes) {
    const std::string source = each.source.Text();
    for (const sources::SearchResultRow& row : each.outcome.rows) {
      PrintFields({source, row.number, row.name, row.author, row.link});
    }
  }
  std::fflush(stdout);
  for (const sources::SourceSearchOutcome& each : outcomes) {
    PrintMessages(each.outcome.messages, Visible(each.source.Text()) + "\t");
  }
}

}  // namespace

int RunSearch(const GlobalOptions& options, const CommandArgs& args) {
  const std::vector<std::string>& positional = args.positional;
  if (positional.size() != 2) {
    return UsageError("search: needs SOURCE and QUERY, two arguments (quote a query with spaces)");
  }
  const bool all = positional[0] == "all";
  const Environment env = MakeEnvironment(options);
  const std::optional<sources::SourceId> source =
      all ? sources::SourceId() : FindSourceArg(env, positional[0]);
  if (!source) return UnknownSource("search", positional[0], true);
  // Like the window, a query of spaces only searches nothing.
  if (sources::IsBlankQuery(positional[1])) {
    if (options.json)
      PrintJson(Json::Object().Add("rows", Json::Array()).Add("messages", Json::Array()));
    return kExitOk;
  }
  web::PageFetcher pageFetcher(env.network);
  web::WinHttpFetcher winHttpFetcher(env.network);
  const sources::SearchContext context{pageFetcher, winHttpFetcher, env.hosts, &env.rules};
  if (all) {
    PrintSearchAll(context, positional[1], options.json);
    return kExitOk;
  }
  const sources::SearchOutcome outcome = sources::SearchSource(context, *source, positional[1]);

  std::vector<std::vector<std::string>> rows;
  for (const sources::SearchResultRow& row : outcome.rows) {
    rows.push_back({row.number, row.name, row.author, row.link});
  }
  PrintRowsAndMessages(options.json, rows, outcome.messages, {0});
  return kExitOk;
}

}  // namespace cli
