/*
 * Searches the ten fixed book sources and reads their result pages into numbered rows. RunSearch
 * first checks the source's host. It then builds the URL from the source's origin, its kSearches
 * entry and the keyword encoded as its row says, fetches the bytes by the row's fetch kind and
 * hands them to ReadSearchPage. ReadSearchPage converts the bytes with PageText and runs the
 * entry's reader, which fills a SearchRun's outcome through AddRow and Report. RunSearchAll runs
 * every source on its own thread, each thread writing only its own slot of the result vector.
 */
#include "sources/search_adapters.h"

#include <array>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "sources/match_options.h"
#include "text/text_ops.h"
#include "web/gzip.h"
#include "web/page_fetcher.h"
#include "web/pattern_matcher.h"
#include "web/url.h"
#include "web/winhttp_fetcher.h"

namespace sources {
namespace {

// Only the readers that call MatchWith directly (sources 1 and 2) report this. They alone tell a
// pattern that failed to compile apart from one that found nothing.
constexpr const char* kPatternFailed = "正则创建失败，请检查正则表达式语句是否有误！";

// One search in progress: what the readers need and the outcome they build.
struct SearchRun {
  const SearchContext& context;
  const SourceRow& row;
  std::string query;
  std::string encodedQuery;
  std::string origin;
  SearchOutcome outcome;

  // Numbers count every row of the search, so pages read later continue them.
  void AddRow(std::string name, std::string author, std::string link) {
    // The number is the row count after adding, so the first row is "1". Rows from source 5's
    // later pages continue from where the first page stopped.
    outcome.rows.push_back({std::to_string(outcome.rows.size() + 1), std::move(name),
                            std::move(author), std::move(link)});
  }
  void Report(const char* text) {
    outcome.messages.push_back({text, "", common::MessageIcon::kError});
  }
};

// Compiles and matches at least once.
bool Finds(web::PatternMatcher& matcher, std::string_view pattern, std::string_view subject,
           MatchOptions options) {
  // A pattern that fails to compile and one that matches nothing both give false. Readers that use
  // Finds therefore report kNothingFound in either case.
  return MatchWith(matcher, pattern, subject, options) && matcher.MatchCount() > 0;
}

// The readers' patterns write a double quote as "#引号" (text::kQuoteToken);
// MatchWith expands it.
void ReadSource1(SearchRun& run, const std::string& page) {
  web::PatternMatcher m;
  if (!MatchWith(m,
                 "#引号bookname#引号><a href=#引号(.*)#引号>(.*)</a></h4><div "
                 "class=#引号author#引号>(.*)</div><div class=#引号uptime#引号>",
                 page, kIgnoreCaseOptions)) {
    return run.Report(kPatternFailed);
  }
  if (m.MatchCount() == 0) return run.Report(kNothingFound);
  for (int i = 1; i <= m.MatchCount(); ++i) {
    // Capture 1 is the link relative to the site, 2 is the name and 3 is the author; match indexes
    // start at 1.
    run.AddRow(m.SubMatchText(i, 2), m.SubMatchText(i, 3), run.origin + m.SubMatchText(i, 1));
  }
}

// Sources 2 and 3 list a book in two cells: the linked name, then the
// author. A lone last cell makes no row.
void ReadSource2(SearchRun& run, const std::string& page) {
  web::PatternMatcher m;
  if (!MatchWith(m, "<td class=#引号odd#引号>(.*)</td>", page, kIgnoreCaseOptions)) {
    return run.Report(kPatternFailed);
  }
  if (m.MatchCount() == 0) return run.Report(kNothingFound);
  // Match 2i-1 is the name cell and match 2i is its author. For example, 5 matches give 5/2 = 2
  // rows, built from matches 1 to 4, and match 5 is dropped.
  for (int i = 1; i <= m.MatchCount() / 2; ++i) {
    const std::string cell = m.SubMatchText(2 * i - 1, 1);
    run.AddRow(text::TextBetween(cell, ">", "</a>"), m.SubMatchText(2 * i, 1),
               run.origin + "/biquge_" + text::TextBetween(cell, "txt/", ".html") + "/");
  }
}

void ReadSource3(SearchRun& run, const std::string& page) {
  web::PatternMatcher m;
  if (!Finds(m, "odd\">(.*)</td>", page, kIgnoreCaseOptions)) return run.Report(kNothingFound);
  for (int i = 1; i <= m.MatchCount() / 2; ++i) {
    const std::string cell = m.SubMatchText(2 * i - 1, 1);
    run.AddRow(text::TextBetween(cell, "\">", "</a>"), m.SubMatchText(2 * i, 1),
               text::TextBetween(cell, "<a href=\"", "\">") + "/");
  }
}

void ReadSource4(SearchRun& run, const std::string& page) {
  web::PatternMatcher m;
  if (!Finds(m, "<a href=#引号(.*)</span>", page, kIgnoreCaseOptions)) {
    return run.Report(kNothingFound);
  }
  for (int i = 1; i <= m.MatchCount(); ++i) {
    const std::string item = m.SubMatchText(i, 1);
    // item runs from just after href=" to </span>. The name, the author and the link before the
    // target attribute are all cut out of it, and only the link gets the origin in front.
    run.AddRow(text::TextBetween(item, "_blank\">", "</a>"), text::TextAfterLast(item, "s4\">"),
               run.origin + text::TextBefore(item, "\" target="));
  }
}

// Adds the rows of one result page of source 5; false when it has none.
bool AddSource5Rows(SearchRun& run, const std::string& page) {
  // Only the block between the results list and the pager is searched, so the pager's links are
  // not taken for titles.
  const std::string block =
      text::TextBetween(page, "<div class=\"conter\">\r\n\t",
                        "\t<div class=\"clear\"></div>\r\n\t<div id=\"pagebav\">");
  web::PatternMatcher titles;
  web::PatternMatcher authors;
  if (!Finds(titles, R"(conter1#引号><a href *= *['#引号]*(\S+)#引号>(.*)</a>)", block,
             kMultilineOptions) ||
      !Finds(authors, "conter4#引号>(.*)</li>", block, kMultilineOptions)) {
    return false;
  }
  for (int i = 1; i <= titles.MatchCount(); ++i) {
    run.AddRow(titles.SubMatchText(i, 2), authors.SubMatchText(i, 1),
               run.origin + "/" + titles.SubMatchText(i, 1));
  }
  return true;
}

// Source 5 shows its results a page at a time; the first page's pager lists
// the others. Its links carry the query unencoded.
void ReadSource5(SearchRun& run, const std::string& page) {
  // The pager is cut from the first page only. Later pages are read for rows, not for further
  // pager links.
  const std::string pager = text::TextBetween(page, "<a class=\"c\">", "</div>");
  if (!AddSource5Rows(run, page)) return run.Report(kNothingFound);
  web::PatternMatcher links;
  if (pager.empty() || !Finds(links, R"(<a href=#引号(\S+)#引号>)", pager, kMultilineOptions)) {
    return;
  }
  for (int j = 1; j <= links.MatchCount(); ++j) {
    // The pager's links carry the raw query, which is swapped for the encoded one before fetching.
    // A link that lacks the raw query text is fetched unchanged.
    const std::string target =
        text::ReplaceAll(links.SubMatchText(j, 1), run.query, run.encodedQuery);
    const std::string further =
        PageText(run.row, run.context.pageFetcher.Fetch(run.origin + target));
    // The first further page that yields no rows ends the walk; rows already added stay.
    if (!AddSource5Rows(run, further)) return;
  }
}

void ReadSource6(SearchRun& run, const std::string& page) {
  web::PatternMatcher titles;
  web::PatternMatcher authors;
  // The counts must agree because titles and authors are paired by index. A mismatch is reported
  // as nothing found rather than as rows with the wrong authors.
  if (!Finds(titles, "bookname#引号><a href=#引号(.*)#引号>(.*)</a>", page, kMultilineOptions) ||
      !Finds(authors, "author#引号>(.*)<", page, kMultilineOptions) ||
      authors.MatchCount() != titles.MatchCount()) {
    return run.Report(kNothingFound);
  }
  for (int i = 1; i <= titles.MatchCount(); ++i) {
    run.AddRow(titles.SubMatchText(i, 2), authors.SubMatchText(i, 1),
               run.origin + "/" + titles.SubMatchText(i, 1));
  }
}

void ReadSource7(SearchRun& run, const std::string& page) {
  web::PatternMatcher m;
  if (!Finds(m, R"(bookname#引号><a href=#引号(.*)#引号>(.*)</a>.*author#引号>(\S+)</div>)", page,
             kMultilineOptions)) {
    return run.Report(kNothingFound);
  }
  for (int i = 1; i <= m.MatchCount(); ++i) {
    run.AddRow(m.SubMatchText(i, 2), m.SubMatchText(i, 3), run.origin + m.SubMatchText(i, 1));
  }
}

// Source 8's rows hold two centred odd cells, the author and the date;
// only the first of each pair is wanted.
void ReadSource8(SearchRun& run, const std::string& page) {
  const std::string table = text::TextBetween(page, "<table", "</table");
  web::PatternMatcher titles;
  web::PatternMatcher authors;
  // Matching runs within the first table only. Each result row has two matching cells, so author i
  // is match 2i-1: the third title takes match 5.
  if (!Finds(titles, R"(<a href=#引号(\S+)#引号>(\S+)</a>)", table, kMultilineOptions) ||
      !Finds(authors, R"(class=#引号odd#引号 align=#引号center#引号>(\S+)</td>)", table,
             kMultilineOptions)) {
    return run.Report(kNothingFound);
  }
  for (int i = 1; i <= titles.MatchCount(); ++i) {
    run.AddRow(titles.SubMatchText(i, 2), authors.SubMatchText(2 * i - 1, 1),
               titles.SubMatchText(i, 1));
  }
}

// Sources 9 and 10 differ only in whether the page's links are full URLs.
void ReadOddCellTable(SearchRun& run, const std::string& page, const std::string& linkPrefix) {
  web::PatternMatcher titles;
  web::PatternMatcher authors;
  if (!Finds(titles, R"(odd#引号><a href *= *['#引号]*(\S+)[#引号'].*\>(.[^\<]*)?\</a>)", page,
             kIgnoreCaseOptions) ||
      !Finds(authors, R"(<td class=#引号odd#引号>(\S+)</td>)", page, kIgnoreCaseOptions)) {
    return run.Report(kNothingFound);
  }
  for (int i = 1; i <= titles.MatchCount(); ++i) {
    run.AddRow(titles.SubMatchText(i, 2), authors.SubMatchText(i, 1),
               linkPrefix + titles.SubMatchText(i, 1));
  }
}

void ReadSource9(SearchRun& run, const std::string& page) {
  ReadOddCellTable(run, page, "");
}
void ReadSource10(SearchRun& run, const std::string& page) {
  ReadOddCellTable(run, page, run.origin);
}

using PageReader = void (*)(SearchRun&, const std::string&);

// Where a source's search page is and how it reads.
struct SearchEntry {
  std::string_view beforeQuery;  // path and query up to the encoded keyword
  std::string_view afterQuery;
  PageReader reader;
};

constexpr std::string_view kArticleSearch = "/modules/article/search.php?searchkey=";

// EntryFor picks a row's entry from this table. Only source 8 has text after the keyword.
constexpr std::array<SearchEntry, kSourceCount> kSearches = {{
    {"/s?q=", "", ReadSource1},
    {kArticleSearch, "", ReadSource2},
    {kArticleSearch, "", ReadSource3},
    {"/searchbook.php?keyword=", "", ReadSource4},
    {"/s/", "", ReadSource5},
    {"/search.php?searchkey=", "", ReadSource6},
    {"/shaopu.php?ie=gbk&q=", "", ReadSource7},
    {kArticleSearch, "&submit=%CB%D1%CB%F7", ReadSource8},
    {kArticleSearch, "", ReadSource9},
    {kArticleSearch, "", ReadSource10},
}};

// The three encodings differ in two web::UrlEncode flags: whether the query is taken as UTF-8, and
// whether unreserved characters are left as they are. kGbkEveryByte encodes those characters too.
// A value outside the enum gives an empty keyword.
std::string EncodeKeyword(const std::string& query, KeywordEncoding encoding) {
  switch (encoding) {
    case KeywordEncoding::kUtf8Bytes:
      return web::UrlEncode(query, {.keepUnreserved = true, .utf8 = true});
    case KeywordEncoding::kGbkBytes:
      return web::UrlEncode(query, {.keepUnreserved = true, .utf8 = false});
    case KeywordEncoding::kGbkEveryByte:
      return web::UrlEncode(query, {.keepUnreserved = false, .utf8 = false});
  }
  return {};
}

std::string UrlFor(const SourceHosts& hosts, const SourceRow& row, const std::string& query) {
  const SearchEntry& entry = EntryFor(kSearches, row);
  return SourceOrigin(hosts, row) + std::string(entry.beforeQuery) +
         EncodeKeyword(query, row.keywords) + std::string(entry.afterQuery);
}

// The search page's bytes as the row says to fetch them, unpacked.
std::string FetchSearchBytes(const SearchContext& context, const SourceRow& row,
                             const std::string& url) {
  std::string bytes;
  // kGzipPage unpacks the page fetcher's bytes here. Charset conversion happens only later, in
  // ReadSearchPage.
  switch (row.searchFetch) {
    case SearchFetch::kPage:
      bytes = context.pageFetcher.Fetch(url);
      break;
    case SearchFetch::kWinHttp: {
      // As for a page: an answer cut short reads as none.
      web::WinHttpResult result = context.winHttpFetcher.Fetch(web::WinHttpRequest{.url = url});
      if (result.complete) bytes = std::move(result.responseBytes);
      break;
    }
    case SearchFetch::kGzipPage:
      bytes = web::GzipDecompress(context.pageFetcher.Fetch(url));
      break;
  }
  return bytes;
}

}  // namespace

common::Message HostNotSetMessage(const SourceRow& row) {
  const std::string name = row.name;
  return {name + "还没有设置主机！请在 data.ini 的 [主机] 中写入 " + name +
              "=主机名，或运行 tovi-cli hosts set " + std::to_string(row.number) + " 主机名。",
          common::kSystemTitle, common::MessageIcon::kInformation};
}

common::Message HostUnusableMessage(const SourceRow& row, const std::string& host) {
  const std::string name = row.name;
  return {name + "的主机“" + host + "”不是主机名！请在 data.ini 的 [主机] 中写入 " + name +
              "=主机名（可加 :端口，不要 http:// 和路径），或运行 tovi-cli hosts set " +
              std::to_string(row.number) + " 主机名。",
          common::kSystemTitle, common::MessageIcon::kInformation};
}

std::string SearchUrl(const SourceHosts& hosts, int source, const std::string& query) {
  const SourceRow* row = FindSource(source);
  return row ? UrlFor(hosts, *row, query) : std::string();
}

SearchOutcome RunSearch(const SearchContext& context, int source, const std::string& query) {
  const SourceRow* row = FindSource(source);
  // An unknown number gives an empty outcome, with no rows and no message.
  if (!row) return {};
  // Nothing answers at a reserved host, and a link or a typo in its place
  // would fail in some stranger way: say how to set the real one instead.
  if (!context.hosts.IsSet(*row)) return {{}, {HostNotSetMessage(*row)}};
  const std::string& host = context.hosts.Host(*row);
  // This is checked after IsSet, so an unset host always gets the not-set message rather than this
  // one. Neither case makes a request.
  if (!HostSpecProblem(host).empty()) return {{}, {HostUnusableMessage(*row, host)}};
  return ReadSearchPage(context, source, query,
                        FetchSearchBytes(context, *row, UrlFor(context.hosts, *row, query)));
}

SearchOutcome ReadSearchPage(const SearchContext& context, int source, const std::string& query,
                             std::string_view pageBytes) {
  const SourceRow* row = FindSource(source);
  if (!row) return {};
  // The keyword is encoded from the row here too. Source 5's reader swaps it into pager links even
  // when the page came from outside RunSearch.
  SearchRun run{
      context, *row, query, EncodeKeyword(query, row->keywords), SourceOrigin(context.hosts, *row),
      {}};
  EntryFor(kSearches, *row).reader(run, PageText(*row, pageBytes));
  return std::move(run.outcome);
}

std::vector<SourceSearchOutcome> RunSearchAll(const SearchContext& context,
                                              const std::string& query) {
  // The vector is sized up front and never resized, so each thread's reference to its slot stays
  // valid. A slot's index is its source number less one, which keeps source order however the
  // threads finish.
  std::vector<SourceSearchOutcome> outcomes(kSourceCount);
  std::vector<std::thread> threads;
  threads.reserve(kSourceCount);
  for (const SourceRow& row : AllSources()) {
    SourceSearchOutcome& slot = outcomes[static_cast<std::size_t>(row.number - 1)];
    slot.source = row.number;
    const auto search = [&context, &query, &slot] {
      slot.outcome = RunSearch(context, slot.source.number, query);
    };
    try {
      threads.emplace_back(search);
    } catch (const std::system_error&) {
      search();  // no thread to spare: this source's search runs here instead
    }
  }
  // Every thread is joined before returning. This is what keeps the context, query and slot
  // references captured by the lambdas valid.
  for (std::thread& thread : threads) thread.join();
  return outcomes;
}

bool IsBlankQuery(const std::string& query) {
  // An empty query is blank too. ASCII spaces are stripped first, then the full-width space the
  // header names, and only an empty remainder counts as blank.
  if (query == kSearchHint) return true;
  return text::ReplaceAll(text::ReplaceAll(query, " ", ""), "\xE3\x80\x80", "").empty();
}

}  // namespace sources
