// tovi-cli hotlist: the ranking the hot-list window shows.

#include <cstdio>

#include "cli/commands.h"
#include "cli/output.h"
#include "discover/hot_list.h"
#include "web/page_fetcher.h"

namespace cli {

// Reads the ranking from the host the environment gives for the ranking service. Column 0, the
// rank, is written as a JSON number. Problems come out as messages, and the exit status stays
// kExitOk.
int RunHotList(const GlobalOptions& options, const CommandArgs& args) {
  if (!args.positional.empty()) {
    return UsageError("hotlist: takes no arguments (got " + args.positional[0] + ")");
  }
  const Environment env = MakeEnvironment(options);
  web::PageFetcher fetcher(env.network);
  const discover::HotListOutcome outcome = discover::ReadHotList(fetcher, env.hosts.hotList);
  std::vector<std::vector<std::string>> rows;
  for (const discover::HotListRow& row : outcome.rows) {
    rows.push_back({row.number, row.name, row.type, row.link});
  }
  PrintRowsAndMessages(options.json, rows, outcome.messages, {0});
  return kExitOk;
}

}  // namespace cli
