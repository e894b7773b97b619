// The book-details readers: the meta tags most sources write into their
// book pages, and three sources read from their own layout.

#include <array>
#include <string_view>

#include "sources/book_pages.h"
#include "web/charset.h"
#include "web/page_fetcher.h"
#include "web/text_ops.h"

namespace sources {
namespace {

constexpr const char* kNotSupported = "暂不支持！";

// What a reader has besides the page: the result row and the site.
struct RowInput {
  const SiteContext& context;
  const std::string& bookName;
  const std::string& author;
};

using DetailsReader = BookDetails (*)(const RowInput& row, const std::string& page);

// The value of each tag ends at "\"/>": a tag written with a space before
// the slash runs on to the next tag that has none.
std::string MetaValue(const std::string& page, std::string_view property) {
  return web::TextBetween(page, std::string(property) + "\" content=\"", "\"/>");
}

BookDetails ReadMetaTags(const RowInput&, const std::string& page) {
  BookDetails d;
  d.coverLink = MetaValue(page, "og:image");
  d.author = MetaValue(page, "og:novel:author");
  d.title = MetaValue(page, "og:title");
  d.updated = MetaValue(page, "og:novel:update_time");
  d.status = MetaValue(page, "og:novel:status");
  d.latest = MetaValue(page, "og:novel:latest_chapter_name");
  d.description = MetaValue(page, "og:description");
  return d;
}

BookDetails ReadSource5(const RowInput& row, const std::string& page) {
  const std::string block = web::TextBetween(page, "ffw\">", "</table>");
  BookDetails d;
  d.author = row.author;
  d.title = row.bookName;
  d.coverLink = web::TextBetween(block, "src=\"", "\"");
  d.updated = web::TextBetween(block, "更新时间：</td><td class=\"tc\">", "</td>");
  d.latest = web::TextAfterLast(web::TextBetween(block, "最新章节", "</a>"), ">");
  d.description = web::TextBetween(block, "内容简介】</h4><br />", "</td>");
  d.description = web::ReplaceAll(web::ReplaceAll(d.description, "<br>", ""), "<br/>", "");
  return d;
}

std::string CleanDescription(std::string text) {
  text = web::ReplaceAll(text, "<br/>", "\r\n");
  text = web::ReplaceAll(text, "<br>", "\r\n");
  text = web::ReplaceAll(text, "<br />", "\r\n");
  text = web::ReplaceAll(text, "<p>", "");
  text = web::ReplaceAll(text, "</p>", "");
  return web::ReplaceAll(text, "&nbsp;", " ");
}

BookDetails ReadSource9(const RowInput& row, const std::string& page) {
  BookDetails d;
  d.author = row.author;
  d.title = row.bookName;
  const std::string coverPath =
      web::TextBetween(web::TextBetween(page, "fmimg\">", "onerror"), "src=\"", "\"");
  d.coverLink = SourceOrigin(row.context.hosts, 9) + coverPath;
  d.updated = web::TextBetween(page, "最后更新：", "\"</p>");
  d.description = CleanDescription(web::TextBetween(page, "<div id=\"intro\">", "</div>"));
  return d;
}

BookDetails ReadSource10(const RowInput& row, const std::string& page) {
  BookDetails d;
  d.author = row.author;
  d.title = row.bookName;
  d.coverLink = web::TextBetween(web::TextBetween(page, "fmimg", "</div>"), "src=\"", "\"");
  const std::string info = web::TextBetween(page, "<div id=\"maininfo\">", "</div>");
  d.updated = web::TextAfterLast(web::TextBetween(info, "最后更新：", "</p>"), ":");
  d.description = CleanDescription(web::TextBetween(page, "<div id=\"intro\">", "</div>"));
  return d;
}

struct DetailsEntry {
  bool utf8Page;
  DetailsReader reader;  // null: the source is refused
};

constexpr std::array<DetailsEntry, kSourceCount> kDetails = {{
    {true, ReadMetaTags},
    {false, nullptr},
    {false, ReadMetaTags},
    {true, ReadMetaTags},
    {false, ReadSource5},
    {true, nullptr},
    {false, ReadMetaTags},
    {false, ReadMetaTags},
    {false, ReadSource9},
    {true, ReadSource10},
}};

}  // namespace

DetailsOutcome ReadBookDetails(const SiteContext& context, int source, const std::string& bookLink,
                               const std::string& bookName, const std::string& author) {
  DetailsOutcome outcome;
  if (source < 1 || source > kSourceCount) return outcome;
  const DetailsEntry& entry = kDetails[static_cast<size_t>(source - 1)];
  if (!entry.reader) {
    outcome.messages.push_back(
        {kNotSupported, common::kSystemTitle, common::MessageIcon::kInformation});
    return outcome;
  }
  const std::string bytes = context.pageFetcher.Fetch(bookLink);
  const std::string page = entry.utf8Page ? web::SanitizeUtf8(bytes) : web::FromGbk(bytes);
  outcome.details = entry.reader({context, bookName, author}, page);
  outcome.openWindow = true;
  return outcome;
}

}  // namespace sources
