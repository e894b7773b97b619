// The ten chapter-text rules: the markers around the text and the
// replacements that turn it into plain text.

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "sources/book_pages.h"
#include "text/text_ops.h"
#include "web/http_headers.h"
#include "web/page_fetcher.h"

namespace sources {
namespace {

// One literal substitution: each occurrence of `from` in the cut text becomes `to`, and an empty
// `to` deletes it.
struct Replacement {
  std::string_view from;
  std::string_view to;
};

struct TextRule {
  std::string_view startMarker;
  std::string_view endMarker;
  std::span<const Replacement> steps;  // in order
};

constexpr std::string_view kNbsp = "&nbsp;";
constexpr std::string_view kLineBreak = "\r\n";

constexpr Replacement kSource1Steps[] = {{"<br />", kLineBreak}};
// Steps run one after another over the previous result, so "<br/>" becomes a line break before the
// bare "<br>" tags left over are deleted.
constexpr Replacement kSource2Steps[] = {{kNbsp, " "}, {"<br/>", kLineBreak}, {"<br>", ""}};
constexpr Replacement kSource3Steps[] = {{"<p>", ""}, {"</p>", kLineBreak}};
constexpr Replacement kSource4Steps[] = {{"<br />", kLineBreak}};
constexpr Replacement kSource5Steps[] = {{"<br>", kLineBreak}, {"<br/>", kLineBreak}};
constexpr Replacement kSource6Steps[] = {{kNbsp, " "}, {"<br>", kLineBreak}, {"<br/>", kLineBreak}};
constexpr Replacement kAnyBreakSteps[] = {
    {kNbsp, " "}, {"<br>", kLineBreak}, {"<br/>", kLineBreak}, {"<br />", kLineBreak}};

constexpr std::string_view kContentDiv = "<div id=\"content\">";

// The text kept is what lies between the first start marker and the first end marker after it;
// EntryFor picks the entry from the source's row.
constexpr std::array<TextRule, kSourceCount> kRules = {{
    {"<div id=\"chaptercontent\" class=\"Readarea ReadAjax_content\">",
     "\r\n\t\t<p class=\"readinline\">", kSource1Steps},
    {kContentDiv, "</div>", kSource2Steps},
    {kContentDiv, "</div>", kSource3Steps},
    {kContentDiv, "</div>", kSource4Steps},
    {"cp_content\">", "<script", kSource5Steps},
    {"showtxt\">", "<script", kSource6Steps},
    {"showtxt\">", "<div class=\"page_chapter\">", kAnyBreakSteps},
    {kContentDiv, "</div>", kAnyBreakSteps},
    {kContentDiv, "</div>", kAnyBreakSteps},
    {kContentDiv, "</div>", kAnyBreakSteps},
}};

}  // namespace

ChapterText FetchChapterText(const web::PageFetcher& fetcher, int source, const std::string& link,
                             bool opening, const std::atomic<bool>* cancel) {
  // An unknown source fetches nothing and returns an empty result with no status.
  if (!FindSource(source)) return {};
  const web::PageResult page = fetcher.Fetch(web::PageRequest{.url = link, .cancel = cancel});
  // A page cut short (time out, dropped connection) holds no chapter: its
  // first part is never taken for the whole.
  ChapterText result = CutChapterText(source, page.complete ? page.body : std::string(), opening);
  // Status and Retry-After are kept even when no markers are found, so a caller can tell a refused
  // page from one without text.
  result.httpStatus = page.httpStatus;
  result.retryAfter = web::RetryAfter(page.responseHeaders, std::chrono::system_clock::now());
  // Only a complete answer with a 2xx status counts as answered.
  result.answered = page.complete && page.httpStatus >= 200 && page.httpStatus < 300;
  return result;
}

ChapterText CutChapterText(int source, std::string_view pageBytes, bool opening) {
  ChapterText result;
  const SourceRow* row = FindSource(source);
  if (!row) return result;
  const TextRule& rule = EntryFor(kRules, *row);
  const std::string pageText = PageText(*row, pageBytes);

  // Positions from FindForward are 1-based and 0 means not found, hence the -1 below. Example: an
  // 18-character start marker found at 5 gives afterStart 23; an end found at 40 gives substr(22,
  // 17), the characters at 23 through 39.
  const long start = text::FindForward(pageText, rule.startMarker, 1, false);
  if (start == 0) return result;
  const long afterStart = start + static_cast<long>(rule.startMarker.size());
  const long end = text::FindForward(pageText, rule.endMarker, afterStart, false);
  // No end marker after the start leaves markersFound false and the text empty.
  if (end == 0) return result;
  result.markersFound = true;

  std::string cut =
      pageText.substr(static_cast<size_t>(afterStart - 1), static_cast<size_t>(end - afterStart));
  // At the opening, "&nbsp;" becomes a space for every rule, including those whose steps leave it
  // alone.
  if (opening) cut = text::ReplaceAll(cut, kNbsp, " ");
  for (const Replacement& step : rule.steps) cut = text::ReplaceAll(cut, step.from, step.to);
  result.text = std::move(cut);
  return result;
}

std::string LoadChapterText(const web::PageFetcher& fetcher, int source, const std::string& link,
                            bool opening) {
  // Status, Retry-After and markersFound are dropped; only the text is returned.
  return FetchChapterText(fetcher, source, link, opening).text;
}

}  // namespace sources
