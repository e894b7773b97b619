#include "support/hostile_pages.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string_view>
#include <utility>

#include "common/message.h"
#include "sources/book_pages.h"
#include "sources/search_adapters.h"
#include "text/charset.h"
#include "text/utf8.h"
#include "web/gzip.h"
#include "web/url.h"

namespace testsupport {
namespace {

constexpr const char* kBookPath = "/book/";
constexpr const char* kChapterPath = "/book/1.html";
constexpr const char* kCoverPath = "/cover.jpg";
// Source 5's further result pages, as its first page's pager names them.
constexpr const char* kFurtherPage2 = "/page/2/%E6%98%9F%E6%B2%B3/";
constexpr const char* kFurtherPage3 = "/page/3/%E6%98%9F%E6%B2%B3/";
// The result row the details are asked for.
constexpr const char* kRowName = "列表书名";
constexpr const char* kRowAuthor = "列表作者";

// The bytes of tests/fixtures/`path`; empty when missing.
std::string FixtureBytes(const std::string& path) {
  std::ifstream in(std::string(TOVI_FIXTURE_DIR) + "/" + path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return std::move(bytes).str();
}

const sources::SourceRow& RowOf(int source) {
  return *sources::FindSource(source);
}

bool IsGbk(int source) {
  return RowOf(source).charset == sources::PageCharset::kGbk;
}

// Pages that come gzip-packed from this source's site, as the adapter reads them.
bool Packed(int source, PageKind kind) {
  const sources::SourceRow& row = RowOf(source);
  return (kind == PageKind::kSearch && row.searchFetch == sources::SearchFetch::kGzipPage) ||
         (kind == PageKind::kCover && row.gzipCovers);
}

}  // namespace

std::string PagePath(int source, PageKind kind) {
  switch (kind) {
    case PageKind::kSearch: {
      const std::string target =
          web::UrlPath(sources::SearchUrl(sources::SourceHosts::Defaults(), source, kHostileQuery));
      return target.substr(0, target.find('?'));
    }
    case PageKind::kFurtherSearchPage:
      return kFurtherPage2;
    case PageKind::kChapterList:
    case PageKind::kDetails:
      return kBookPath;
    case PageKind::kChapterText:
      return kChapterPath;
    case PageKind::kCover:
      return kCoverPath;
  }
  return "/";
}

namespace {

std::string NormalPage(int source, PageKind kind) {
  const std::string n = std::to_string(source);
  switch (kind) {
    case PageKind::kSearch:
      return FixtureBytes("search/source" + n + "_results.html");
    case PageKind::kFurtherSearchPage:
      return FixtureBytes("search/source5_page2.html");
    case PageKind::kChapterList:
    case PageKind::kDetails:
      return FixtureBytes("books/source" + n + "_book.html");
    case PageKind::kChapterText:
      return FixtureBytes("books/source" + n + "_chapter.html");
    case PageKind::kCover:
      return FixtureBytes("books/cover.jpg");
  }
  return {};
}

// A page built to cost the source's patterns the most: lines of `unit`
// again and again between `prefix` and `suffix` (the markers that cut out
// the part the patterns read), never quite matching. A pattern's `.` stops
// at a line's end, and the matcher gives up on one starting point only
// after a fixed amount of work: lines just short of that cost the most.
struct Shape {
  std::string prefix;
  std::string unit;
  std::string suffix;
  std::size_t lineBytes = 128 << 10;
};

// "<a href=" and forty quotes: `['"]*(\S+)["']` can split the run of quotes
// in every way, and for each split `.*\>` scans on to the end of the line.
const std::string kQuoteRun = "<a href=" + std::string(40, '\'') + ">";

Shape BacktrackingShape(int source, PageKind kind) {
  switch (kind) {
    case PageKind::kSearch:
    case PageKind::kFurtherSearchPage:
      switch (source) {
        case 1:  // three greedy groups; the row never reaches its "uptime" cell
          return {"", R"("bookname"><a href="x">y</a></h4><div class="author">z</div>)", ""};
        case 5:  // quotes and "\">" for `['"]*(\S+)">(.*)</a>` to share out
          return {"<div class=\"conter\">\r\n\t", R"(conter1"><a href='''''''''">">">">)",
                  "\t<div class=\"clear\"></div>\r\n\t<div id=\"pagebav\">"};
        case 8:
          return {"<table>", R"(<a href="">"">"">class="odd" align="center">x)", "</table>"};
        case 10:
          return {"", "odd\">" + kQuoteRun, "", 64 << 10};
      }
      break;
    case PageKind::kChapterList:
      switch (source) {
        case 1:
          return {"", R"(<dd><a href ="x">y</a>)", ""};
        case 5:
          return {"", R"(<div class="clc"><a href="x">y)", ""};
        case 8:
          return {"zjlist", R"(<a href="">"">"">)", "</dl>"};
        case 10:
          return {"list2()", kQuoteRun, "dahengfu"};
      }
      break;
    case PageKind::kChapterText:
      // Start markers again and again, and no end marker.
      switch (source) {
        case 1:
          return {"", R"(<div id="chaptercontent" class="Readarea ReadAjax_content">)", ""};
        case 5:
          return {"", R"(cp_content">)", ""};
      }
      return {"", R"(<div id="content">)", ""};
    case PageKind::kDetails:
      switch (source) {
        case 5:
          return {"ffw\">", "最新章节<a>src=", "</table>"};
        case 10:
          return {"", R"(<div id="intro">fmimg)", ""};
      }
      return {"", R"(og:description" content=")", ""};
    case PageKind::kCover:
      break;
  }
  // Any other source: the cuts of every chapter list around the links.
  return {"正文</dt>zjlist list2() <table>", R"(<a href="x">y)", "</table></dl>dahengfu"};
}

// `text` (UTF-8) as the source's site sends its pages.
std::string AsSent(int source, const std::string& text) {
  return IsGbk(source) ? text::ToGbk(text) : text;
}

// `bytes` in all; lines of `lineBytes`, 0 for the shape's own.
std::string BacktrackingPage(int source, PageKind kind, std::size_t bytes, std::size_t lineBytes) {
  const Shape shape = BacktrackingShape(source, kind);
  const std::string prefix = AsSent(source, shape.prefix);
  const std::string unit = AsSent(source, shape.unit);
  const std::string suffix = AsSent(source, shape.suffix);
  if (lineBytes == 0) lineBytes = shape.lineBytes;
  // A page smaller than a line is one line.
  lineBytes = std::min(lineBytes, bytes - std::min(bytes, prefix.size() + suffix.size() + 1));
  std::string line;
  while (line.size() + unit.size() <= lineBytes) line += unit;
  line += "\n";
  std::string page = prefix;
  page.reserve(bytes);
  while (page.size() + line.size() + suffix.size() <= bytes) page += line;
  return page + suffix;
}

// The normal page on one line, again and again up to `bytes`.
std::string HugeOneLine(const std::string& normal, std::size_t bytes) {
  std::string line;
  for (char c : normal) {
    if (c != '\r' && c != '\n') line += c;
  }
  if (line.empty()) line = "x";
  std::string page;
  page.reserve(bytes);
  while (page.size() < bytes) page.append(line, 0, std::min(line.size(), bytes - page.size()));
  return page;
}

// Lines of 'x', no marker of any source.
std::string Filler(std::size_t bytes) {
  std::string text;
  text.reserve(bytes);
  while (text.size() < bytes) text += std::string(99, 'x') + "\n";
  text.resize(bytes);
  return text;
}

std::string MessageLine(const common::Message& m) {
  return m.text + "|" + m.title + "|" + common::IconName(m.icon);
}

// Bad sequences for both decoders: stray continuation bytes, overlong and
// surrogate forms, code points beyond U+10FFFF, a GBK lead byte before a
// byte no GBK character has, a GB18030 four-byte form cut short; an ASCII
// byte last, so that no lead byte swallows what follows.
std::string InvalidByteRun() {
  return "\x80\xFF\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80\x81\x7F\x81\x30\x81\xE4\xB8!";
}

// `page` with InvalidByteRun() at the start of every text between tags and
// of every meta tag's content.
std::string WithInvalidBytes(const std::string& page) {
  const std::string run = InvalidByteRun();
  const std::string content = "content=\"";
  std::string out;
  out.reserve(page.size() * 2);
  for (std::size_t i = 0; i < page.size(); ++i) {
    out += page[i];
    const bool textFollows = page[i] == '>' && i + 1 < page.size() &&
                             std::string_view("<\r\n\t ").find(page[i + 1]) == std::string::npos;
    if (textFollows || out.ends_with(content)) out += run;
  }
  return out;
}

// gzip members that inflate to about `inflatedBytes` of zeros in all.
std::string GzipBomb(std::size_t inflatedBytes) {
  constexpr std::size_t kMember = 16 << 20;
  const std::string member = web::GzipCompress(std::string(kMember, '\0'));
  std::string bomb;
  for (std::size_t inflated = 0; inflated < inflatedBytes; inflated += kMember) bomb += member;
  return bomb;
}

}  // namespace

std::vector<HostileCase> HostileCases() {
  const std::pair<PageKind, const char*> kinds[] = {
      {PageKind::kSearch, "Search"},           {PageKind::kFurtherSearchPage, "FurtherSearchPage"},
      {PageKind::kChapterList, "ChapterList"}, {PageKind::kChapterText, "ChapterText"},
      {PageKind::kDetails, "Details"},         {PageKind::kCover, "Cover"}};
  const std::pair<Hostility, const char*> hostilities[] = {
      {Hostility::kHugeOneLine, "HugeOneLine"},
      {Hostility::kBacktracking, "Backtracking"},
      {Hostility::kInvalidBytes, "InvalidBytes"},
      {Hostility::kGzipBomb, "GzipBomb"},
      {Hostility::kEndless, "Endless"},
      {Hostility::kTrickle, "Trickle"},
      {Hostility::kStall, "Stall"}};
  std::vector<HostileCase> cases;
  for (int source : {1, 5, 8, 10}) {
    for (const auto& [kind, kindName] : kinds) {
      if (kind == PageKind::kFurtherSearchPage && source != 5) continue;
      for (const auto& [hostility, hostilityName] : hostilities) {
        // A cover is bytes, not a page: nothing reads its text.
        const bool readsText = kind != PageKind::kCover;
        if (!readsText &&
            (hostility == Hostility::kBacktracking || hostility == Hostility::kInvalidBytes)) {
          continue;
        }
        if (hostility == Hostility::kGzipBomb && !Packed(source, kind)) continue;
        cases.push_back({"Source" + std::to_string(source) + kindName + hostilityName, source, kind,
                         hostility});
      }
    }
  }
  return cases;
}

HostileSite::HostileSite(int source)
    : source_(source),
      site_(std::string(RowOf(source).scheme) == "https" ? LoopbackSite::Scheme::kHttps
                                                         : LoopbackSite::Scheme::kHttp) {}

void HostileSite::ServeAt(PageKind kind, Route route) {
  if (kind == PageKind::kFurtherSearchPage) {
    // The first page is always the normal one; its pager leads here.
    site_.Serve(PagePath(source_, PageKind::kSearch), NormalPage(source_, PageKind::kSearch));
    site_.Serve(kFurtherPage3, FixtureBytes("search/source5_page3.html"));
  }
  site_.Serve(PagePath(source_, kind), std::move(route));
}

void HostileSite::ServeNormal(PageKind kind) {
  Route route;
  route.body = NormalPage(source_, kind);
  if (Packed(source_, kind)) route.body = web::GzipCompress(route.body);
  ServeAt(kind, std::move(route));
}

void HostileSite::ServeEmpty(PageKind kind) {
  ServeAt(kind, Route{});
}

void HostileSite::ServeHostile(PageKind kind, Hostility hostility, const HostileSizes& sizes) {
  Route route;
  switch (hostility) {
    case Hostility::kHugeOneLine:
      route.body = HugeOneLine(NormalPage(source_, kind), sizes.hugeBytes);
      break;
    case Hostility::kBacktracking:
      route.body = BacktrackingPage(source_, kind, sizes.pageBytes, sizes.lineBytes);
      break;
    case Hostility::kInvalidBytes:
      route.body = WithInvalidBytes(NormalPage(source_, kind));
      break;
    case Hostility::kGzipBomb:
      route.body = GzipBomb(16 * web::kGzipOutputCap);
      pageBytes_ = 16 * web::kGzipOutputCap;
      break;
    case Hostility::kEndless:
      route.body = Filler(64 << 10);
      route.endless = true;
      break;
    case Hostility::kTrickle:
      route.body = Filler(1 << 20);
      route.chunkBytes = 16;
      route.chunkPause = std::chrono::milliseconds(20);
      break;
    case Hostility::kStall: {
      // The whole normal page arrives, then the rest never does: a page cut
      // short must not pass for the page it begins with.
      const std::string normal = NormalPage(source_, kind);
      route.body = normal + Filler(64 << 10);
      route.stallAfterBytes = normal.size();
      break;
    }
  }
  if (hostility != Hostility::kGzipBomb) pageBytes_ = route.body.size();
  // Packed, a built page inflates to its full size behind a small body.
  const bool built = hostility == Hostility::kBacktracking || hostility == Hostility::kInvalidBytes;
  if (built && Packed(source_, kind)) route.body = web::GzipCompress(route.body);
  servedBytes_ = route.body.size();
  ServeAt(kind, std::move(route));
}

AdapterClient::AdapterClient(int source, const std::string& host, web::NetworkSettings network)
    : source_(source),
      hosts_(sources::SourceHosts::Defaults()),
      pageFetcher_(network),
      winHttpFetcher_(network),
      coverFetcher_(network) {
  hosts_.sources[static_cast<std::size_t>(source - 1)] = host;
}

std::string AdapterClient::Url(PageKind kind) const {
  return sources::SourceOrigin(hosts_, RowOf(source_)) + PagePath(source_, kind);
}

AdapterResult AdapterClient::Run(PageKind kind) const {
  AdapterResult result;
  auto& lines = result.lines;
  const auto addMessages = [&lines](const common::Messages& messages) {
    for (const common::Message& m : messages) lines.push_back(MessageLine(m));
  };
  switch (kind) {
    case PageKind::kSearch:
    case PageKind::kFurtherSearchPage: {
      const sources::SearchOutcome outcome =
          sources::RunSearch({pageFetcher_, winHttpFetcher_, hosts_}, source_, kHostileQuery);
      for (const auto& row : outcome.rows) {
        lines.push_back(row.number + "|" + row.name + "|" + row.author + "|" + row.link);
      }
      result.items = outcome.rows.size();
      addMessages(outcome.messages);
      break;
    }
    case PageKind::kChapterList: {
      const sources::ChapterListOutcome outcome =
          sources::RunChapterList({pageFetcher_, hosts_}, source_, Url(kind));
      for (const auto& row : outcome.rows) {
        lines.push_back(row.number + "|" + row.name + "|" + row.link);
      }
      result.items = outcome.rows.size();
      addMessages(outcome.messages);
      lines.push_back(outcome.closeWindow ? "closes its window" : "keeps its window");
      break;
    }
    case PageKind::kChapterText: {
      const sources::ChapterText chapter =
          sources::FetchChapterText(pageFetcher_, source_, Url(kind), false);
      lines.push_back(chapter.markersFound ? "markers found" : "no markers");
      lines.push_back("text=" + chapter.text);
      result.items = chapter.markersFound ? 1 : 0;
      result.answered = chapter.answered;
      break;
    }
    case PageKind::kDetails: {
      const sources::DetailsOutcome outcome = sources::ReadBookDetails(
          {pageFetcher_, hosts_}, source_, Url(kind), kRowName, kRowAuthor);
      const sources::BookDetails& d = outcome.details;
      lines.push_back(outcome.openWindow ? "opens its window" : "refused");
      for (const auto& [field, value] : {std::pair{"cover", &d.coverLink},
                                         {"author", &d.author},
                                         {"title", &d.title},
                                         {"updated", &d.updated},
                                         {"status", &d.status},
                                         {"latest", &d.latest},
                                         {"description", &d.description}}) {
        lines.push_back(std::string(field) + "=" + *value);
        if (!value->empty()) ++result.items;
      }
      addMessages(outcome.messages);
      break;
    }
    case PageKind::kCover: {
      const std::string bytes = sources::LoadCover(coverFetcher_, source_, Url(kind));
      lines.push_back("bytes=" + std::to_string(bytes.size()));
      lines.push_back("digest=" + std::to_string(std::hash<std::string>()(bytes)));
      result.items = bytes.size();
      break;
    }
  }
  for (const std::string& line : lines)
    result.validUtf8 = result.validUtf8 && text::IsValidUtf8(line);
  return result;
}

}  // namespace testsupport
