#include "sources/rule_pages.h"

#include <chrono>
#include <set>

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

constexpr const char* kListFailed = "拉取章节失败！";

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
  const std::string lower = text::AsciiLower(text);
  const std::size_t at = lower.find("charset=");
  if (at == std::string::npos) return {};
  std::size_t start = at + 8;
  while (start < lower.size() && (lower[start] == '"' || lower[start] == '\'')) ++start;
  std::size_t end = start;
  while (end < lower.size() &&
         std::string_view("\"'; >\r\n/").find(lower[end]) == std::string_view::npos) {
    ++end;
  }
  return lower.substr(start, end - start);
}

// The keyword's bytes in the rule's charset, percent-encoded.
std::string EncodeQuery(const RuleSource& rule, const std::string& query) {
  const std::string bytes =
      rule.charset == RuleCharset::kDeclared || rule.charset == RuleCharset::kUtf8
          ? query
          : text::EncodeText(query, CharsetName(rule.charset));
  return web::UrlEncode(bytes, {.keepUnreserved = true, .utf8 = true});
}

std::string Origin(const RuleContext& context) {
  return context.rule.scheme + "://" + context.host;
}

struct Fetched {
  std::string url;
  std::string text;
  web::PageResult answer;  // without its body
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
  Fetched fetched{url, {}, {}};
  if (result.complete) {
    fetched.text = DecodeRulePage(context.rule.charset, result.body, result.responseHeaders);
  }
  result.body.clear();
  fetched.answer = std::move(result);
  return fetched;
}

// Follows `next` from page to page: `visit` gets each page, at most `cap`.
template <typename Visit>
void ForEachPage(const RuleContext& context, Fetched first,
                 const std::optional<web::Selector>& next, int cap, Visit visit,
                 const std::atomic<bool>* cancel = nullptr) {
  std::set<std::string> seen{first.url};
  Fetched page = std::move(first);
  for (int count = 1;; ++count) {
    const web::HtmlPage html(page.text);
    visit(html, page.url);
    if (!next || count >= cap) return;
    const std::optional<std::string> link = web::ResolveLink(page.url, html.Value(*next));
    if (!link || !seen.insert(*link).second) return;
    page = FetchPage(context, *link, {}, cancel);
    if (page.text.empty()) return;
  }
}

}  // namespace

std::string DecodeRulePage(RuleCharset charset, std::string_view bytes,
                           std::string_view responseHeaders) {
  std::string name = charset == RuleCharset::kDeclared ? std::string() : CharsetName(charset);
  if (name.empty()) {
    // The answer's header, then the page's own declaration near its top.
    const std::string headers = text::AsciiLower(responseHeaders);
    if (const std::size_t at = headers.find("content-type:"); at != std::string::npos) {
      name = DeclaredCharset(std::string_view(headers).substr(at, headers.find('\n', at) - at));
    }
    if (name.empty()) name = DeclaredCharset(bytes.substr(0, 4096));
  }
  if (!name.empty() && name != "utf-8" && name != "utf8") {
    if (std::optional<std::string> decoded = text::TryDecodeText(bytes, name)) return *decoded;
  }
  return text::SanitizeUtf8(bytes);
}

SearchOutcome RunRuleSearch(const RuleContext& context, const std::string& query) {
  const RuleSource& rule = context.rule;
  const std::string encoded = EncodeQuery(rule, query);
  // Refused at load when it leads nowhere; the host data.ini gives may
  // still not make an address.
  const std::optional<std::string> url = web::ResolveLink(
      Origin(context) + "/", text::ReplaceAll(rule.search.path, "{query}", encoded));
  const std::string post =
      rule.search.post ? text::ReplaceAll(*rule.search.post, "{query}", encoded) : std::string();
  SearchOutcome outcome;
  Fetched first = url ? FetchPage(context, *url, post) : Fetched{};
  if (!first.text.empty()) {
    ForEachPage(context, std::move(first), rule.search.next, kRuleListPages,
                [&](const web::HtmlPage& page, const std::string& pageUrl) {
                  for (const web::HtmlNode row : page.Select(rule.search.rows)) {
                    const std::string name = page.Value(rule.search.name, row);
                    const auto link = web::ResolveLink(pageUrl, page.Value(rule.search.link, row));
                    if (name.empty() || !link) continue;
                    outcome.rows.push_back({std::to_string(outcome.rows.size() + 1), name,
                                            page.Value(rule.search.author, row), *link});
                  }
                });
  }
  if (outcome.rows.empty())
    outcome.messages.push_back({kNothingFound, "", common::MessageIcon::kError});
  return outcome;
}

ChapterListOutcome RunRuleChapterList(const RuleContext& context, const std::string& bookLink) {
  const RuleSource& rule = context.rule;
  ChapterListOutcome outcome;
  const std::string path =
      rule.chapters.path ? text::ReplaceAll(*rule.chapters.path, "{link}", bookLink) : bookLink;
  const std::optional<std::string> url = web::ResolveLink(Origin(context) + "/", path);
  Fetched first = url ? FetchPage(context, *url) : Fetched{};
  if (!first.text.empty()) {
    ForEachPage(context, std::move(first), rule.chapters.next, kRuleListPages,
                [&](const web::HtmlPage& page, const std::string& pageUrl) {
                  AppendRuleChapterRows(rule, page, pageUrl, outcome.rows);
                });
  }
  if (outcome.rows.empty()) {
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
  result.httpStatus = first.answer.httpStatus;
  result.retryAfter =
      web::RetryAfter(first.answer.responseHeaders, std::chrono::system_clock::now());
  result.answered = first.answer.complete && result.httpStatus >= 200 && result.httpStatus < 300;
  if (first.text.empty()) return result;
  std::vector<std::string> lines;
  bool firstPage = true;
  ForEachPage(
      context, std::move(first), rule.text.next, kRuleTextPages,
      [&](const web::HtmlPage& page, const std::string&) {
        const bool found = AppendRuleTextLines(rule, page, lines);
        if (firstPage) result.markersFound = found;
        firstPage = false;
      },
      cancel);
  result.text = JoinRuleText(rule, lines);
  return result;
}

void AppendRuleChapterRows(const RuleSource& rule, const web::HtmlPage& page,
                           const std::string& pageUrl, std::vector<ChapterRow>& rows) {
  for (const web::HtmlNode row : page.Select(rule.chapters.rows)) {
    const std::string name = page.Value(rule.chapters.name, row);
    const auto link = web::ResolveLink(pageUrl, page.Value(rule.chapters.link, row));
    if (!link) continue;
    rows.push_back({std::to_string(rows.size() + 1), name, *link});
  }
}

bool AppendRuleTextLines(const RuleSource& rule, const web::HtmlPage& page,
                         std::vector<std::string>& lines) {
  const std::vector<web::HtmlNode> content = page.Select(rule.text.content);
  if (content.empty()) return false;
  for (std::string& line : text::Split(page.TextWithLines(content.front()), "\n")) {
    lines.push_back(std::move(line));
  }
  return true;
}

std::string JoinRuleText(const RuleSource& rule, const std::vector<std::string>& lines) {
  // One matcher per pattern: each compiles once for the whole chapter.
  std::vector<web::PatternMatcher> removers(rule.text.remove.size());
  const auto removed = [&](const std::string& line) {
    for (std::size_t i = 0; i < removers.size(); ++i) {
      if (removers[i].Match(rule.text.remove[i], line, false, true, false) &&
          removers[i].MatchCount() > 0) {
        return true;
      }
    }
    return false;
  };
  std::string text;
  for (const std::string& line : lines) {
    if (line.empty() || removed(line)) continue;
    if (!text.empty()) text += "\r\n";
    text += line;
  }
  return text;
}

DetailsOutcome RunRuleDetails(const RuleContext& context, const std::string& bookLink,
                              const std::string& bookName, const std::string& author) {
  DetailsOutcome outcome;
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
  if (const std::string found = value(details.author); !found.empty()) {
    outcome.details.author = found;
  }
  outcome.details.status = value(details.status);
  outcome.details.description = value(details.intro);
  if (const std::string cover = value(details.cover); !cover.empty()) {
    outcome.details.coverLink = web::ResolveLink(page.url, cover).value_or("");
  }
  return outcome;
}

}  // namespace sources
