// tovi-cli search SOURCE QUERY

#include <charconv>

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

int RunSearch(const GlobalOptions& options) {
  if (options.args.size() != 2) {
    return UsageError("search: needs SOURCE and QUERY, two arguments (quote a query with spaces)");
  }
  const int source = ParseSource(options.args[0]);
  if (source == 0) {
    return UsageError("search: SOURCE must be a source number from 1 to 10, not '" +
                      options.args[0] + "'");
  }
  // Like the window, a query of spaces only searches nothing.
  if (sources::IsBlankQuery(options.args[1])) {
    if (options.json)
      PrintJson(Json::Object().Add("rows", Json::Array()).Add("messages", Json::Array()));
    return kExitOk;
  }
  const Environment env = MakeEnvironment(options);
  web::PageFetcher pageFetcher(env.network);
  web::WinHttpFetcher winHttpFetcher(env.network);
  const sources::SearchContext context{pageFetcher, winHttpFetcher, env.hosts};
  const sources::SearchOutcome outcome = sources::RunSearch(context, source, options.args[1]);

  if (options.json) {
    Json rows = Json::Array();
    for (const sources::SearchResultRow& row : outcome.rows) {
      rows.Push(
          Json::Array().Push(std::stoi(row.number)).Push(row.name).Push(row.author).Push(row.link));
    }
    PrintJson(Json::Object().Add("rows", rows).Add("messages", MessagesJson(outcome.messages)));
  } else {
    for (const sources::SearchResultRow& row : outcome.rows) {
      PrintLine(row.number + "\t" + row.name + "\t" + row.author + "\t" + row.link);
    }
    std::fflush(stdout);
    PrintMessages(outcome.messages);
  }
  return kExitOk;
}

}  // namespace cli
