// The book-details readers: the meta tags most sources write into their
// book pages, and three sources read from their own layout.

#include <array>
#include <string_view>

#include "sources/book_pages.h"
#include "text/text_ops.h"
#include "web/cover_fetcher.h"
#include "web/gzip.h"
#include "web/page_fetcher.h"

namespace sources {
namespace {

// The message shown when a source's book details are refused.
constexpr const char* kNotSupported = "暂不支持！";

// What a reader has besides the page: the result row and the site.
struct RowInput {
  // Owned here; the two names are references into the caller's strings, which must outlive the
  // reader call.
  std::string origin;  // the source's scheme and host
  const std::string& bookName;
  const std::string& author;
};

using DetailsReader = BookDetails (*)(const RowInput& row, const std::string& page);

// The value of each tag ends at "\"/>": a tag written with a space before
// the slash runs on to the next tag that has none.
std::string MetaValue(const std::string& page, std::string_view property) {
  // Looks for text such as og:image" content=" and takes what follows up to the closing "\"/>".
  return text::TextBetween(page, std::string(property) + "\" content=\"", "\"/>");
}

// Every field comes from the page's tags; the row is not used, and this is the only reader that
// fills `status`.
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

// Name and author come from the result row; the rest is cut from the block that follows "ffw\">"
// and runs up to the table's end.
BookDetails ReadSource5(const RowInput& row, const std::string& page) {
  const std::string block = text::TextBetween(page, "ffw\">", "</table>");
  BookDetails d;
  d.author = row.author;
  d.title = row.bookName;
  d.coverLink = text::TextBetween(block, "src=\"", "\"");
  d.updated = text::TextBetween(block, "更新时间：</td><td class=\"tc\">", "</td>");
  // The text after the last ">" of the latest-chapter link is the link's own words.
  d.latest = text::TextAfterLast(text::TextBetween(block, "最新章节", "</a>"), ">");
  d.description = text::TextBetween(block, "内容简介】</h4><br />", "</td>");
  d.description = text::ReplaceAll(text::ReplaceAll(d.description, "<br>", ""), "<br/>", "");
  return d;
}

// Line-break tags of three spellings become CRLF, paragraph tags are dropped and "&nbsp;" becomes
// a space.
std::string CleanDescription(std::string text) {
  text = text::ReplaceAll(text, "<br/>", "\r\n");
  text = text::ReplaceAll(text, "<br>", "\r\n");
  text = text::ReplaceAll(text, "<br />", "\r\n");
  text = text::ReplaceAll(text, "<p>", "");
  text = text::ReplaceAll(text, "</p>", "");
  return text::ReplaceAll(text, "&nbsp;", " ");
}

BookDetails ReadSource9(const RowInput& row, const std::string& page) {
  BookDetails d;
  d.author = row.author;
  d.title = row.bookName;
  const std::string coverPath =
      text::TextBetween(text::TextBetween(page, "fmimg\">", "onerror"), "src=\"", "\"");
  // This site gives a path, so the source's origin is put in front.
  d.coverLink = row.origin + coverPath;
  d.updated = text::TextBetween(page, "最后更新：", "\"</p>");
  d.description = CleanDescription(text::TextBetween(page, "<div id=\"intro\">", "</div>"));
  return d;
}

BookDetails ReadSource10(const RowInput& row, const std::string& page) {
  BookDetails d;
  d.author = row.author;
  d.title = row.bookName;
  d.coverLink = text::TextBetween(text::TextBetween(page, "fmimg", "</div>"), "src=\"", "\"");
  const std::string info = text::TextBetween(page, "<div id=\"maininfo\">", "</div>");
  // Only the text after the last ASCII colon of the line is kept.
  d.updated = text::TextAfterLast(text::TextBetween(info, "最后更新：", "</p>"), ":");
  d.description = CleanDescription(text::TextBetween(page, "<div id=\"intro\">", "</div>"));
  return d;
}

// Null: the source's details are refused.
constexpr std::array<DetailsReader, kSourceCount> kDetails = {{
    ReadMetaTags,
    nullptr,
    ReadMetaTags,
    ReadMetaTags,
    ReadSource5,
    nullptr,
    ReadMetaTags,
    ReadMetaTags,
    ReadSource9,
    ReadSource10,
}};

}  // namespace

DetailsOutcome ReadBookDetails(const SiteContext& context, int source, const std::string& bookLink,
                               const std::string& bookName, const std::string& author) {
  const SourceRow* row = FindSource(source);
  // Refused sources fetch nothing.
  if (!row || !EntryFor(kDetails, *row)) return ReadBookDetailsPage(context, source, "", "", "");
  return ReadBookDetailsPage(context, source, context.pageFetcher.Fetch(bookLink), bookName,
                             author);
}

DetailsOutcome ReadBookDetailsPage(const SiteContext& context, int source,
                                   std::string_view pageBytes, const std::string& bookName,
                                   const std::string& author) {
  // Stays empty, with `openWindow` false, for a source number that has no row.
  DetailsOutcome outcome;
  const SourceRow* row = FindSource(source);
  if (!row) return outcome;
  const DetailsReader reader = EntryFor(kDetails, *row);
  if (!reader) {
    outcome.messages.push_back(
        {kNotSupported, common::kSystemTitle, common::MessageIcon::kInformation});
    return outcome;
  }
  // The page's bytes are turned into text as the source's row directs before any reader cuts it.
  const std::string page = PageText(*row, pageBytes);
  outcome.details = reader({SourceOrigin(context.hosts, *row), bookName, author}, page);
  outcome.openWindow = true;
  return outcome;
}

std::string LoadCover(const web::CoverFetcher& fetcher, int source, const std::string& coverLink) {
  const SourceRow* row = FindSource(source);
  if (!row) return {};
  std::string bytes = fetcher.Fetch(coverLink);
  // Only rows marked `gzipCovers` are unpacked; an unknown source fetches nothing.
  return row->gzipCovers ? web::GzipDecompress(bytes) : bytes;
}

}  // namespace sources
