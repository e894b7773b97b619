// tovi-cli hotlist: the ranking the hot-list window shows.

#include <cstdio>

#include "cli/commands.h"
#include "cli/output.h"
#include "discover/hot_list.h"
#include "web/page_fetcher.h"

namespace cli {

int RunHotList(const GlobalOptions& options) {
  if (!options.args.empty()) {
    return UsageError("hotlist: takes no arguments (got " + options.args[0] + ")");
  }
  const Environment env = MakeEnvironment(options);
  web::PageFetcher fetcher(env.network);
  const discover::HotListOutcome outcome = discover::ReadHotList(fetcher, env.hosts.hotList);
  if (options.json) {
    Json rows = Json::Array();
    for (const discover::HotListRow& row : outcome.rows) {
      rows.Push(
          Json::Array().Push(std::stoi(row.number)).Push(row.name).Push(row.type).Push(row.link));
    }
    PrintJson(Json::Object().Add("rows", rows).Add("messages", MessagesJson(outcome.messages)));
  } else {
    for (const discover::HotListRow& row : outcome.rows) {
      PrintLine(row.number + "\t" + row.name + "\t" + row.type + "\t" + row.link);
    }
    std::fflush(stdout);
    PrintMessages(outcome.messages);
  }
  return kExitOk;
}

}  // namespace cli
