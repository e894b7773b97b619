// The ten chapter-text rules: the page's charset, the markers around the
// text and the replacements that turn it into plain text.

#include <array>
#include <span>
#include <string_view>

#include "sources/book_pages.h"
#include "web/charset.h"
#include "web/page_fetcher.h"
#include "web/text_ops.h"

namespace sources {
namespace {

struct Replacement {
  std::string_view from;
  std::string_view to;
};

struct TextRule {
  bool utf8Page;
  std::string_view startMarker;
  std::string_view endMarker;
  std::span<const Replacement> steps;  // in order
};

constexpr std::string_view kNbsp = "&nbsp;";
constexpr std::string_view kLineBreak = "\r\n";

constexpr Replacement kSource1Steps[] = {{"<br />", kLineBreak}};
constexpr Replacement kSource2Steps[] = {{kNbsp, " "}, {"<br/>", kLineBreak}, {"<br>", ""}};
constexpr Replacement kSource3Steps[] = {{"<p>", ""}, {"</p>", kLineBreak}};
constexpr Replacement kSource4Steps[] = {{"<br />", kLineBreak}};
constexpr Replacement kSource5Steps[] = {{"<br>", kLineBreak}, {"<br/>", kLineBreak}};
constexpr Replacement kSource6Steps[] = {{kNbsp, " "}, {"<br>", kLineBreak}, {"<br/>", kLineBreak}};
constexpr Replacement kAnyBreakSteps[] = {
    {kNbsp, " "}, {"<br>", kLineBreak}, {"<br/>", kLineBreak}, {"<br />", kLineBreak}};

constexpr std::string_view kContentDiv = "<div id=\"content\">";

constexpr std::array<TextRule, kSourceCount> kRules = {{
    {true, "<div id=\"chaptercontent\" class=\"Readarea ReadAjax_content\">",
     "\r\n\t\t<p class=\"readinline\">", kSource1Steps},
    {true, kContentDiv, "</div>", kSource2Steps},
    {false, kContentDiv, "</div>", kSource3Steps},
    {true, kContentDiv, "</div>", kSource4Steps},
    {false, "cp_content\">", "<script", kSource5Steps},
    {true, "showtxt\">", "<script", kSource6Steps},
    {false, "showtxt\">", "<div class=\"page_chapter\">", kAnyBreakSteps},
    {false, kContentDiv, "</div>", kAnyBreakSteps},
    {false, kContentDiv, "</div>", kAnyBreakSteps},
    {true, kContentDiv, "</div>", kAnyBreakSteps},
}};

}  // namespace

ChapterText FetchChapterText(const web::PageFetcher& fetcher, int source, const std::string& link,
                             bool opening) {
  ChapterText result;
  if (source < 1 || source > kSourceCount) return result;
  const TextRule& rule = kRules[static_cast<size_t>(source - 1)];

  const web::PageResult page = fetcher.Fetch(web::PageRequest{.url = link});
  result.httpStatus = page.httpStatus;
  result.answered = page.complete && page.httpStatus >= 200 && page.httpStatus < 300;
  const std::string text = rule.utf8Page ? web::SanitizeUtf8(page.body) : web::FromGbk(page.body);

  const long start = web::FindForward(text, rule.startMarker, 1, false);
  if (start == 0) return result;
  const long afterStart = start + static_cast<long>(rule.startMarker.size());
  const long end = web::FindForward(text, rule.endMarker, afterStart, false);
  if (end == 0) return result;
  result.markersFound = true;

  std::string cut =
      text.substr(static_cast<size_t>(afterStart - 1), static_cast<size_t>(end - afterStart));
  if (opening) cut = web::ReplaceAll(cut, kNbsp, " ");
  for (const Replacement& step : rule.steps) cut = web::ReplaceAll(cut, step.from, step.to);
  result.text = std::move(cut);
  return result;
}

std::string LoadChapterText(const web::PageFetcher& fetcher, int source, const std::string& link,
                            bool opening) {
  return FetchChapterText(fetcher, source, link, opening).text;
}

}  // namespace sources
