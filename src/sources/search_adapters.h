#pragma once
// The ten search adapters: a query as the user typed it in, the rows of the
// source's result page and the messages the search window shows out. Each
// source is its row (keyword encoding, fetch, charset), an entry of the
// search table (URL) and a small reader; the flow around them is shared.
// Safe to run on any thread.

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "common/message.h"
#include "sources/source_id.h"
#include "sources/source_table.h"

namespace web {
class PageFetcher;
class WinHttpFetcher;
}  // namespace web

namespace sources {

struct SearchResultRow {
  std::string number;  // "1", "2", ... in page order
  std::string name;
  std::string author;
  std::string link;  // full URL of the book's page
  bool operator==(const SearchResultRow&) const = default;
};

struct SearchOutcome {
  std::vector<SearchResultRow> rows;
  common::Messages messages;
  // False when results over several pages ended before their last page (a
  // page that could not be had, a bound): `rows` are those of the pages
  // before, and `messages` say so.
  bool complete = true;
};

struct RuleSourceSet;

// What an adapter needs from outside.
struct SearchContext {
  const web::PageFetcher& pageFetcher;
  const web::WinHttpFetcher& winHttpFetcher;
  const SourceHosts& hosts;
  const RuleSourceSet* rules = nullptr;  // the rule sources, when any
  // Set from another thread to end a rule source's search at once (its
  // window closed, or a newer search replaced it); null for none.
  const std::atomic<bool>* cancel = nullptr;
};

// The search URL of `source` (1 to 10) for `query`; empty for a bad number.
std::string SearchUrl(const SourceHosts& hosts, int source, const std::string& query);

// What a search of a source whose host is not set shows: which source and
// how to set its host. No request is made for it.
common::Message HostNotSetMessage(const SourceRow& row);
// The same for a source whose setting holds what is no host (HostSpecProblem),
// a link copied from the browser say.
common::Message HostUnusableMessage(const SourceRow& row, const std::string& host);

// Runs the adapter of `source` (1 to 10) on `query`, exactly as typed; for a
// source whose host is not set or unusable, its message without any request.
SearchOutcome RunSearch(const SearchContext& context, int source, const std::string& query);
// The same for a result page already fetched and unpacked: `pageBytes` as
// the site sent them. Source 5's further pages are still fetched.
SearchOutcome ReadSearchPage(const SearchContext& context, int source, const std::string& query,
                             std::string_view pageBytes);

// What a source's search says when its page lists no book.
inline constexpr const char* kNothingFound = "搜索不到！";

// One source's part of a search of every source.
struct SourceSearchOutcome {
  SourceId source;
  SearchOutcome outcome;
};

// Runs the ten adapters on `query` side by side, one thread each, every one
// exactly as RunSearch runs it alone. Returns the outcomes in source order
// 1 to 10, whatever order the sites answered in; it takes as long as the
// slowest source, which the fetchers' bounds limit. A source that fails
// gives only its messages.
std::vector<SourceSearchOutcome> RunSearchAll(const SearchContext& context,
                                              const std::string& query);

// The search box's hint, shown while it is empty and unfocused.
inline constexpr const char* kSearchHint = "可搜书名和作者，请您少字也别输错字。";

// True when `query` holds nothing but half-width and full-width spaces, or
// is the search box's hint: no search is made for it.
bool IsBlankQuery(const std::string& query);

}  // namespace sources
