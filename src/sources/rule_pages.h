#pragma once
// A rule source's pages (rule_source.h) read the way the built-in adapters
// read theirs: the search, the chapter list and a chapter's text, each
// through the page fetcher (and so its bounds), following a page's "next"
// link until a page comes round again or there is none (at most 500 pages
// of a list, 20 of one chapter). Links are made absolute against the page they
// are on; only http and https links are followed or returned. Any thread.
//
// A chain never ends early without saying so. A later page that does not
// come whole with a success status is asked for again (kRulePageTries in
// all, a growing pause between); one that still fails, a page the parser or
// the selectors could not finish (web::HtmlPage's bounds), and a chain past
// its own bounds (kRuleChainBytes, kRuleListRows, kRuleKeptBytes) make a
// chapter's text a failed fetch, and a list or a search incomplete: the
// rows of the pages before, and a message that says which page and why.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sources/book_pages.h"
#include "sources/rule_source.h"
#include "sources/search_adapters.h"

namespace web {
class HtmlPage;
class PageFetcher;
}  // namespace web

namespace sources {

inline constexpr int kRuleListPages = 500;
inline constexpr int kRuleTextPages = 20;
// Bounds on a whole chain, as web::NetworkSettings bounds one answer, far
// above any real book (a list of a few thousand chapters over a few MB of
// pages, 20 to 100 chapters a page; a chapter of a few hundred KB of text
// over a few pages): the pages above; the page bytes fetched over one
// chain; the rows of one list; and what one chain keeps, a list's names
// and links or a chapter's text.
inline constexpr std::size_t kRuleChainBytes = std::size_t{64} << 20;
inline constexpr std::size_t kRuleListRows = 100'000;
inline constexpr std::size_t kRuleKeptBytes = std::size_t{16} << 20;
// How often a later page of a chain is asked for before it counts as
// failed, and the first pause between (doubled each time).
inline constexpr int kRulePageTries = 3;
inline constexpr std::chrono::milliseconds kRulePageRetryPause{500};

// What a list or a search that ended before its last page says, "{N}"
// standing for the page: one that could not be had; one the parser or the
// rule's selectors could not finish within their bounds; one past the
// chain's bounds.
inline constexpr const char* kRuleListIncomplete = "章节目录不完整：";
inline constexpr const char* kRuleSearchIncomplete = "搜索结果不完整：";
inline constexpr const char* kRulePageFailed = "第 {N} 页没能读取，请稍后再试。";
inline constexpr const char* kRulePageTooHard =
    "第 {N} 页超出了处理的上限（网页嵌套太深或书源规则太费时），没能读完。";
inline constexpr const char* kRuleChainTooLong =
    "读到第 {N} 页时超出了上限（页数、行数或数据量太大），后面的没有读取。";

struct RuleContext {
  const web::PageFetcher& fetcher;
  const RuleSource& rule;
  std::string host;  // the rule's host, or the one the settings give it
  // The first pause before a failed later page of a chain is asked for
  // again (doubled each time).
  std::chrono::milliseconds retryPause = kRulePageRetryPause;
};

// Page bytes as text: in the rule's charset, or else the one the answer's
// Content-Type or the page's own <meta> declares, or else UTF-8.
std::string DecodeRulePage(RuleCharset charset, std::string_view bytes,
                           std::string_view responseHeaders);

// The books a search for `query` finds, numbered "1", "2"... in page order;
// "搜索不到！" when none. Setting `cancel` ends the search at once, with
// what it found so far, as an incomplete one.
SearchOutcome RunRuleSearch(const RuleContext& context, const std::string& query,
                            const std::atomic<bool>* cancel = nullptr);
// The chapters of the book at `bookLink`; "拉取章节失败！" when none.
ChapterListOutcome RunRuleChapterList(const RuleContext& context, const std::string& bookLink);
// A chapter's text, its pages joined, its lines kept ("\r\n" between
// them) and the lines a "remove" pattern finds dropped; empty when none.
// The answer is described as FetchChapterText describes it, from the first
// page: `markersFound` when the content selector found the text there; a
// chain that did not end whole is a failed answer (not `answered`, no
// text), with the failing page's status. Setting `cancel` ends the fetch
// at once, as a failed one.
ChapterText RunRuleChapterText(const RuleContext& context, const std::string& chapterLink,
                               const std::atomic<bool>* cancel = nullptr);
// One page's part of those, for a page already fetched and parsed: the
// chapters it lists (links made absolute against `pageUrl`, numbered on
// from `rows`); the lines of the chapter's text it holds (false when the
// content selector finds none); and a chapter's lines joined, empty ones
// and those a "remove" pattern finds dropped, std::nullopt when a pattern
// gave up on a line (its bounds; all of them share 2 s): a text that may
// keep what should go is not the chapter's.
void AppendRuleChapterRows(const RuleSource& rule, const web::HtmlPage& page,
                           const std::string& pageUrl, std::vector<ChapterRow>& rows);
bool AppendRuleTextLines(const RuleSource& rule, const web::HtmlPage& page,
                         std::vector<std::string>& lines);
std::optional<std::string> JoinRuleText(const RuleSource& rule,
                                        const std::vector<std::string>& lines);

// The details of the book at `bookLink` from the rule's `details`
// selectors, over what the search row gave (`bookName`, `author`); just
// the row without `details`, and without any fetch.
DetailsOutcome RunRuleDetails(const RuleContext& context, const std::string& bookLink,
                              const std::string& bookName, const std::string& author);

}  // namespace sources
