/*
 * Reads a rule source's pages (search, chapter list, a chapter's text, book details) through the
 * page fetcher and its HTML selectors. Each page's bytes are decoded to text by the rule's charset
 * or a declared one. ForEachPage walks a page's "next" links, asking for each later page again
 * with a growing pause, and stops at a repeated link, a cap, a byte or row bound, a failed page or
 * a cancel. Callers read rows or lines in a visit callback and only keep a page's part when it
 * returns kWhole. An early end becomes an incomplete list or search with a message, or a failed
 * chapter fetch.
 */
#include "sources/rule_pages.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <set>
#include <thread>

#include "text/charset.h"
#include "text/text_ops.h"
#include "text/utf8.h"
#include "web/html_selector.h"
#include "web/http_headers.h"
#include "web/page_fetcher.h"
#include "web/pattern_matcher.h"
#include "web/url.h"

namespace sources {
namespace {

// Shown only when the chapter list ended whole and still has no rows.
constexpr const char* kListFailed = "拉取章节失败！";
// Every "remove" pattern over one chapter's lines together.
constexpr auto kRemoveTime = std::chrono::seconds(2);

// GBK is read as GB18030, its superset; kDeclared falls to "UTF-8" here, but DecodeRulePage looks
// for a declared name first.
const char* CharsetName(RuleCharset charset) {
  switch (charset) {
    case RuleCharset::kGbk:
    case RuleCharset::kGb18030:
      return "GB18030";
    case RuleCharset::kBig5:
      return "BIG5";
    case RuleCharset::kUtf8:
    case RuleCharset::kDeclared:
      break;
  }
  return "UTF-8";
}

// The charset named after "charset=" in `text`, up to a quote, ";", space
// or ">"; empty for none.
std::string DeclaredCharset(std::string_view text) {
  // Lowercased, so "Charset=" matches and the name comes back lowercase, which the "utf-8"
  // comparison in DecodeRulePage relies on.
  const std::string lower = text::AsciiLower(text);
  const std::size_t at = lower.find("charset=");
  if (at == std::string::npos) return {};
  // Eight is the length of "charset="; opening quotes are skipped, so for `text/html;
  // charset="GBK"` the result is "gbk".
  std::size_t start = at + 8;
  while (start < lower.size() && (lower[start] == '"' || lower[start] == '\'')) ++start;
  std::size_t end = start;
  // '/' also stops the name, so `charset=utf-8/>` gives "utf-8".
  while (end < lower.size() &&
         std::string_view("\"'; >\r\n/").find(lower[end]) == std::string_view::npos) {
    ++end;
  }
  return lower.substr(start, end - start);
}

// The keyword's bytes in the rule's charset, percent-encoded.
std::string EncodeQuery(const RuleSource& rule, const std::string& query) {
  // For UTF-8 and declared charsets the keyword's bytes go out unchanged; otherwise they are
  // re-encoded first, so a GBK site gets GBK bytes percent-encoded.
  const std::string bytes =
      rule.charset == RuleCharset::kDeclared || rule.charset == RuleCharset::kUtf8
          ? query
          : text::EncodeText(query, CharsetName(rule.charset));
  return web::UrlEncode(bytes, {.keepUnreserved = true, .utf8 = true});
}

std::string Origin(const RuleContext& context) {
  // Uses the context's host rather than the rule's own, so a host the settings give takes effect
  // in every resolved link.
  return context.rule.scheme + "://" + context.host;
}

struct Fetched {
  std::string url;
  std::string text;
  // The body's size is kept in `bytes` before the body is released, so ForEachPage can still count
  // it.
  web::PageResult answer;  // without its body
  std::size_t bytes = 0;   // of the body

  // A whole answer with a success status and something in it.
  bool Good() const {
    return answer.complete && answer.httpStatus >= 200 && answer.httpStatus < 300 && !text.empty();
  }
};

Fetched FetchPage(const RuleContext& context, const std::string& url,
                  const std::string& postText = {}, const std::atomic<bool>* cancel = nullptr) {
  web::PageRequest request;
  request.url = url;
  request.cancel = cancel;
  if (!postText.empty()) {
    request.method = web::HttpVerb::kPost;
    request.postText = postText;
    request.extraHeaders = "Content-Type: application/x-www-form-urlencoded";
  }
  web::PageResult result = context.fetcher.Fetch(request);
  Fetched fetched{url, {}, {}, result.body.size()};
  // An incomplete answer leaves `text` empty, so Good() fails and callers treat it as no page.
  if (result.complete) {
    fetched.text = DecodeRulePage(context.rule.charset, result.body, result.responseHeaders);
  }
  // Swapping with an empty string releases the body's memory, since only the decoded text is used
  // from here on.
  std::string().swap(result.body);
  fetched.answer = std::move(result);
  return fetched;
}

bool Cancelled(const std::atomic<bool>* cancel) {
  return cancel && cancel->load();
}

// Waits `pause`, or less when `cancel` is set meanwhile.
void Pause(std::chrono::milliseconds pause, const std::atomic<bool>* cancel) {
  constexpr std::chrono::milliseconds kStep{20};
  // Sleeps in 20 ms steps so a cancel is noticed within one step; a 50 ms pause sleeps 20, 20,
  // then 10.
  for (std::chrono::milliseconds waited{0}; waited < pause && !Cancelled(cancel); waited += kStep) {
    std::this_thread::sleep_for(std::min(kStep, pause - waited));
  }
}

// A later page of a chain: asked for again, after a growing pause, until it
// comes good or the tries are used up.
Fetched FetchChainPage(const RuleContext& context, const std::string& url,
                       const std::atomic<bool>* cancel) {
  // With a 500 ms pause and three tries: fetch, wait 500, fetch, wait 1000, fetch, then return the
  // last page whether good or not.
  std::chrono::milliseconds pause = context.retryPause;
  for (int attempt = 1;; ++attempt) {
    Fetched page = FetchPage(context, url, {}, cancel);
    if (page.Good() || attempt >= kRulePageTries || Cancelled(cancel)) return page;
    Pause(pause, cancel);
    // A cancel during the pause returns the failed page without another fetch.
    if (Cancelled(cancel)) return page;
    pause *= 2;
  }
}

enum class ChainEnd { kWhole, kPageFailed, kPageTooHard, kTooLong, kCancelled };

struct Chain {
  ChainEnd end = ChainEnd::kWhole;
  int page = 0;          // the page it ended on, from 1
  web::PageResult lost;  // the answer of a page that failed (no body)
};

// Follows `next` from page to page: `visit` gets each page, at most `cap`,
// and keeps what it finds only when it says kWhole; it says kPageTooHard
// when the page's selectors ran past their bound, kTooLong past the
// chain's. Ends at the first page that is not kWhole, says why, and never
// takes a failed page for the last one.
template <typename Visit>
Chain ForEachPage(const RuleContext& context, Fetched first,
                  const std::optional<web::Selector>& next, int cap, Visit visit,
                  const std::atomic<bool>* cancel = nullptr) {
  // The first URL is seen already, so a "next" link that leads back to page 1 ends the chain as
  // whole.
  std::set<std::string> seen{first.url};
  Fetched page = std::move(first);
  std::size_t fetched = 0;
  for (int count = 1;; ++count) {
    // Bytes are counted before parsing, so the page whose bytes carry the total past
    // kRuleChainBytes is reported as kTooLong and never visited.
    fetched += page.bytes;
    if (fetched > kRuleChainBytes) return {ChainEnd::kTooLong, count, {}};
    const web::HtmlPage html(page.text);
    std::string().swap(page.text);
    if (!html.complete()) return {ChainEnd::kPageTooHard, count, {}};
    if (const ChainEnd end = visit(html, page.url); end != ChainEnd::kWhole) {
      return {end, count, {}};
    }
    if (!next) return {};
    const std::optional<std::string> link = web::ResolveLink(page.url, html.Value(*next));
    // Checked after the "next" selector runs, since evaluating that selector can itself use up the
    // page's bound.
    if (html.exhausted()) return {ChainEnd::kPageTooHard, count, {}};
    // No link, or one already visited, ends the chain whole.
    if (!link || !seen.insert(*link).second) return {};
    // A page still to come past the cap is one the chain does not hold.
    if (count >= cap) return {ChainEnd::kTooLong, count + 1, {}};
    page = FetchChainPage(context, *link, cancel);
    // Cancel is checked before Good(), so a fetch cut short by a cancel is never reported as a
    // failed page.
    if (Cancelled(cancel)) return {ChainEnd::kCancelled, count + 1, {}};
    // The failed page's answer is kept without its body, so the chapter text can report that
    // page's status and Retry-After.
    if (!page.Good()) return {ChainEnd::kPageFailed, count + 1, std::move(page.answer)};
  }
}

// What an incomplete list or search says: `head` (whose list), then why.
common::Message IncompleteMessage(const char* head, const Chain& chain) {
  // Any other end maps to the chain-too-long text; RunRuleSearch skips kCancelled before calling,
  // and RunRuleChapterList passes no cancel.
  const char* why = chain.end == ChainEnd::kPageFailed    ? kRulePageFailed
                    : chain.end == ChainEnd::kPageTooHard ? kRulePageTooHard
                                                          : kRuleChainTooLong;
  // "{N}" becomes the page number, e.g. "3" for a chain that failed on its third page.
  return {std::string(head) + text::ReplaceAll(why, "{N}", std::to_string(chain.page)), "",
          common::MessageIcon::kInformation};
}

}  // namespace

std::string DecodeRulePage(RuleCharset charset, std::string_view bytes,
                           std::string_view responseHeaders) {
  std::string name = charset == RuleCharset::kDeclared ? std::string() : CharsetName(charset);
  if (name.empty()) {
    // The answer's header, then the page's own declaration near its top.
    const std::string headers = text::AsciiLower(responseHeaders);
    if (const std::size_t at = headers.find("content-type:"); at != std::string::npos) {
      // Takes the header line from "content-type:" to its newline; with no newline, find returns
      // npos, and substr clamps the length to the end.
      name = DeclaredCharset(std::string_view(headers).substr(at, headers.find('\n', at) - at));
    }
    // Only the first 4096 bytes are searched for a <meta> declaration.
    if (name.empty()) name = DeclaredCharset(bytes.substr(0, 4096));
  }
  if (!name.empty() && name != "utf-8" && name != "utf8") {
    // A decode that fails falls through to the UTF-8 sanitizing below, as do pages with no name or
    // a UTF-8 one.
    if (std::optional<std::string> decoded = text::TryDecodeText(bytes, name)) return *decoded;
  }
  return text::SanitizeUtf8(bytes);
}

SearchOutcome RunRuleSearch(const RuleContext& context, const std::string& query,
                            const std::atomic<bool>* cancel) {
  const RuleSource& rule = context.rule;
  const std::string encoded = EncodeQuery(rule, query);
  // "{query}" in the search path becomes the encoded keyword, and the result is resolved against
  // the origin, so both relative paths and full URLs work.
  const std::optional<std::string> url = web::ResolveLink(
      Origin(context) + "/", text::ReplaceAll(rule.search.path, "{query}", encoded));
  const std::string post =
      rule.search.post ? text::ReplaceAll(*rule.search.post, "{query}", encoded) : std::string();
  SearchOutcome outcome;
  // The first page is fetched once, not retried as later pages are; an unresolvable URL fetches
  // nothing and leaves no rows.
  Fetched first = url ? FetchPage(context, *url, post, cancel) : Fetched{};
  if (!first.text.empty()) {
    std::size_t kept = 0;
    const Chain chain = ForEachPage(
        context, std::move(first), rule.search.next, kRuleListPages,
        [&](const web::HtmlPage& page, const std::string& pageUrl) {
          std::vector<SearchResultRow> rows;
          std::size_t bytes = 0;
          for (const web::HtmlNode row : page.Select(rule.search.rows)) {
            const std::string name = page.Value(rule.search.name, row);
            const auto link = web::ResolveLink(pageUrl, page.Value(rule.search.link, row));
            if (name.empty() || !link) continue;
            // Numbers run on across pages: with 20 rows kept and two rows added already on this
            // page, the next row is "23".
            SearchResultRow& added = rows.emplace_back(
                SearchResultRow{std::to_string(outcome.rows.size() + rows.size() + 1), name,
                                page.Value(rule.search.author, row), *link});
            bytes += added.name.size() + added.author.size() + added.link.size();
            // Rows gather in a local vector, so a page that passes a bound adds none of its rows
            // to the outcome.
            if (outcome.rows.size() + rows.size() > kRuleListRows ||
                kept + bytes > kRuleKeptBytes) {
              return ChainEnd::kTooLong;
            }
          }
          // A page whose selectors ran past their bound also keeps none of its rows.
          if (page.exhausted()) return ChainEnd::kPageTooHard;
          kept += bytes;
          std::move(rows.begin(), rows.end(), std::back_inserter(outcome.rows));
          return ChainEnd::kWhole;
        },
        cancel);
    if (chain.end != ChainEnd::kWhole) {
      outcome.complete = false;
      // A cancelled search is incomplete but gets no message.
      if (chain.end != ChainEnd::kCancelled) {
        outcome.messages.push_back(IncompleteMessage(kRuleSearchIncomplete, chain));
      }
    }
  }
  // A search marked incomplete with no rows gets only its incomplete message, not "nothing found".
  if (outcome.rows.empty() && outcome.complete) {
    outcome.messages.push_back({kNothingFound, "", common::MessageIcon::kError});
  }
  return outcome;
}

ChapterListOutcome RunRuleChapterList(const RuleContext& context, const std::string& bookLink) {
  const RuleSource& rule = context.rule;
  ChapterListOutcome outcome;
  // The rule's chapter path is a template with "{link}" for the book link; without one, the book
  // link itself is fetched.
  const std::string path =
      rule.chapters.path ? text::ReplaceAll(*rule.chapters.path, "{link}", bookLink) : bookLink;
  const std::optional<std::string> url = web::ResolveLink(Origin(context) + "/", path);
  Fetched first = url ? FetchPage(context, *url) : Fetched{};
  if (!first.text.empty()) {
    std::size_t kept = 0;
    const Chain chain =
        ForEachPage(context, std::move(first), rule.chapters.next, kRuleListPages,
                    [&](const web::HtmlPage& page, const std::string& pageUrl) {
                      // Rows are appended straight into the outcome, then cut back to `before`
                      // when the page is not whole, so only earlier pages' rows remain.
                      const std::size_t before = outcome.rows.size();
                      AppendRuleChapterRows(rule, page, pageUrl, outcome.rows);
                      std::size_t bytes = 0;
                      for (std::size_t i = before; i < outcome.rows.size(); ++i) {
                        bytes += outcome.rows[i].name.size() + outcome.rows[i].link.size();
                      }
                      // The selector bound is checked first, so an exhausted page is reported as
                      // kPageTooHard even when it also passed a size bound.
                      const ChainEnd end =
                          page.exhausted() ? ChainEnd::kPageTooHard
                          : outcome.rows.size() > kRuleListRows || kept + bytes > kRuleKeptBytes
                              ? ChainEnd::kTooLong
                              : ChainEnd::kWhole;
                      if (end != ChainEnd::kWhole) outcome.rows.resize(before);
                      kept += bytes;
                      return end;
                    });
    if (chain.end != ChainEnd::kWhole) {
      outcome.complete = false;
      outcome.messages.push_back(IncompleteMessage(kRuleListIncomplete, chain));
    }
  }
  if (outcome.rows.empty() && outcome.complete) {
    outcome.messages.push_back({kListFailed, "", common::MessageIcon::kInformation});
  }
  return outcome;
}

ChapterText RunRuleChapterText(const RuleContext& context, const std::string& chapterLink,
                               const std::atomic<bool>* cancel) {
  const RuleSource& rule = context.rule;
  ChapterText result;
  const std::optional<std::string> url = web::ResolveLink(Origin(context) + "/", chapterLink);
  if (!url) return result;
  Fetched first = FetchPage(context, *url, {}, cancel);
  // Status and Retry-After come from the first page, as FetchChapterText reports them, before any
  // later page is asked for.
  result.httpStatus = first.answer.httpStatus;
  result.retryAfter =
      web::RetryAfter(first.answer.responseHeaders, std::chrono::system_clock::now());
  result.answered = first.answer.complete && result.httpStatus >= 200 && result.httpStatus < 300;
  // An empty first page returns with no text and markersFound unset, while `answered` may still be
  // true.
  if (first.text.empty()) return result;
  std::vector<std::string> lines;
  std::size_t kept = 0;
  bool firstPage = true;
  const Chain chain = ForEachPage(
      context, std::move(first), rule.text.next, kRuleTextPages,
      [&](const web::HtmlPage& page, const std::string&) {
        const std::size_t before = lines.size();
        const bool found = AppendRuleTextLines(rule, page, lines);
        // Only the first page decides markersFound; later pages without content just add no lines.
        if (firstPage) result.markersFound = found;
        firstPage = false;
        // Two bytes per line for the "\r\n" joiner, counted for empty lines too, so the bound errs
        // high.
        for (std::size_t i = before; i < lines.size(); ++i) kept += lines[i].size() + 2;
        if (page.exhausted()) return ChainEnd::kPageTooHard;
        return kept > kRuleKeptBytes ? ChainEnd::kTooLong : ChainEnd::kWhole;
      },
      cancel);
  std::optional<std::string> text;
  // The lines are joined and filtered only when the chain ended whole; otherwise `text` stays
  // empty and the fetch counts as failed.
  if (chain.end == ChainEnd::kWhole) text = JoinRuleText(rule, lines);
  if (!text) {
    // Never a shorter chapter: a failed fetch, which the download asks for
    // again, described by the page that failed when one did.
    result.answered = false;
    result.markersFound = false;
    // Only a failed page has an answer to report; on other ends the first page's status stays.
    if (chain.end == ChainEnd::kPageFailed) {
      result.httpStatus = chain.lost.httpStatus;
      result.retryAfter =
          web::RetryAfter(chain.lost.responseHeaders, std::chrono::system_clock::now());
    }
    return result;
  }
  result.text = std::move(*text);
  return result;
}

void AppendRuleChapterRows(const RuleSource& rule, const web::HtmlPage& page,
                           const std::string& pageUrl, std::vector<ChapterRow>& rows) {
  // Numbers continue from the rows already present; unlike the search, a row with an empty name is
  // kept.
  for (const web::HtmlNode row : page.Select(rule.chapters.rows)) {
    const std::string name = page.Value(rule.chapters.name, row);
    const auto link = web::ResolveLink(pageUrl, page.Value(rule.chapters.link, row));
    if (!link) continue;
    rows.push_back({std::to_string(rows.size() + 1), name, *link});
  }
}

bool AppendRuleTextLines(const RuleSource& rule, const web::HtmlPage& page,
                         std::vector<std::string>& lines) {
  // Only the first node the content selector finds is read.
  const std::vector<web::HtmlNode> content = page.Select(rule.text.content);
  if (content.empty()) return false;
  for (std::string& line : text::Split(page.TextWithLines(content.front()), "\n")) {
    lines.push_back(std::move(line));
  }
  return true;
}

std::optional<std::string> JoinRuleText(const RuleSource& rule,
                                        const std::vector<std::string>& lines) {
  // One matcher per pattern: each compiles once for the whole chapter, and
  // all of them share one time.
  std::vector<web::PatternMatcher> removers(rule.text.remove.size());
  const auto deadline = std::chrono::steady_clock::now() + kRemoveTime;
  for (web::PatternMatcher& remover : removers) remover.SetDeadline(deadline);
  bool gaveUp = false;
  const auto removed = [&](const std::string& line) {
    for (std::size_t i = 0; i < removers.size(); ++i) {
      // By MatchWith's order of arguments this is case-insensitive, multi-line and
      // first-match-only; a pattern that does not compile matches nothing, hence the MatchCount
      // check.
      const bool matched = removers[i].Match(rule.text.remove[i], line, false, true, false) &&
                           removers[i].MatchCount() > 0;
      // A give-up is recorded even when the pattern did not match, since the line may still have
      // held what it looks for.
      gaveUp = gaveUp || removers[i].GaveUp();
      if (matched) return true;
    }
    return false;
  };
  std::string text;
  for (const std::string& line : lines) {
    if (line.empty() || removed(line)) continue;
    // Once any pattern has given up, the whole chapter is refused rather than keeping lines it
    // could not test.
    if (gaveUp) return std::nullopt;
    if (!text.empty()) text += "\r\n";
    text += line;
  }
  // Catches a give-up on the last line, which the loop does not check again.
  if (gaveUp) return std::nullopt;
  return text;
}

DetailsOutcome RunRuleDetails(const RuleContext& context, const std::string& bookLink,
                              const std::string& bookName, const std::string& author) {
  DetailsOutcome outcome;
  // The window opens even when the rule has no details or the fetch fails, showing the search
  // row's name and author.
  outcome.openWindow = true;
  outcome.details.title = bookName;
  outcome.details.author = author;
  if (!context.rule.details) return outcome;
  const RuleSource::Details& details = *context.rule.details;
  const std::optional<std::string> url = web::ResolveLink(Origin(context) + "/", bookLink);
  const Fetched page = url ? FetchPage(context, *url) : Fetched{};
  if (page.text.empty()) return outcome;
  const web::HtmlPage html(page.text);
  const auto value = [&](const std::optional<web::Selector>& selector) {
    return selector ? html.Value(*selector) : std::string();
  };
  BookDetails found = outcome.details;
  // The author is replaced only when the page gives one; status and description are taken as
  // found, even when empty.
  if (std::string name = value(details.author); !name.empty()) found.author = std::move(name);
  found.status = value(details.status);
  found.description = value(details.intro);
  if (const std::string cover = value(details.cover); !cover.empty()) {
    // A cover link that cannot be resolved is stored as an empty link.
    found.coverLink = web::ResolveLink(page.url, cover).value_or("");
  }
  // A page not read to its end, or past its bound of work, is no page.
  if (html.complete() && !html.exhausted()) outcome.details = std::move(found);
  return outcome;
}

}  // namespace sources
