// tovi-cli search SOURCE QUERY

#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/output.h"
#include "sources/search_adapters.h"
#include "web/page_fetcher.h"
#include "web/winhttp_fetcher.h"

namespace cli {

int ParseSource(const std::string& text) {
  int n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return sources::FindSource(n) ? n : 0;
}

namespace {

// The rows of one source: [number, name, author, link] each, or with
// `source` first when it is given.
void PushRows(Json& rows, const std::vector<sources::SearchResultRow>& found, int source = 0) {
  for (const sources::SearchResultRow& row : found) {
    Json entry = Json::Array();
    if (source) entry.Push(source);
    rows.Push(entry.Push(std::stoi(row.number)).Push(row.name).Push(row.author).Push(row.link));
  }
}

// tovi-cli search all QUERY: every source at once, each source's rows with
// its number in front, sources in order 1 to 10.
void PrintSearchAll(const sources::SearchContext& context, const std::string& query, bool json) {
  const std::vector<sources::SourceSearchOutcome> outcomes = sources::RunSearchAll(context, query);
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
    const std::string source = std::to_string(each.source);
    for (const sources::SearchResultRow& row : each.outcome.rows) {
      PrintLine(source + "\t" + row.number + "\t" + row.name + "\t" + row.author + "\t" + row.link);
    }
  }
  std::fflush(stdout);
  for (const sources::SourceSearchOutcome& each : outcomes) {
    PrintMessages(each.outcome.messages, std::to_string(each.source) + "\t");
  }
}

}  // namespace

int RunSearch(const GlobalOptions& options, const CommandArgs& args) {
  const std::vector<std::string>& positional = args.positional;
  if (positional.size() != 2) {
    return UsageError("search: needs SOURCE and QUERY, two arguments (quote a query with spaces)");
  }
  const bool all = positional[0] == "all";
  const int source = all ? 0 : ParseSource(positional[0]);
  if (!all && source == 0) {
    return UsageError("search: SOURCE must be a source number from 1 to 10, or all, not '" +
                      positional[0] + "'");
  }
  // Like the window, a query of spaces only searches nothing.
  if (sources::IsBlankQuery(positional[1])) {
    if (options.json)
      PrintJson(Json::Object().Add("rows", Json::Array()).Add("messages", Json::Array()));
    return kExitOk;
  }
  const Environment env = MakeEnvironment(options);
  web::PageFetcher pageFetcher(env.network);
  web::WinHttpFetcher winHttpFetcher(env.network);
  const sources::SearchContext context{pageFetcher, winHttpFetcher, env.hosts};
  if (all) {
    PrintSearchAll(context, positional[1], options.json);
    return kExitOk;
  }
  const sources::SearchOutcome outcome = sources::RunSearch(context, source, positional[1]);

  std::vector<std::vector<std::string>> rows;
  for (const sources::SearchResultRow& row : outcome.rows) {
    rows.push_back({row.number, row.name, row.author, row.link});
  }
  PrintRowsAndMessages(options.json, rows, outcome.messages, {0});
  return kExitOk;
}

}  // namespace cli
