#pragma once
// Which site a book comes from, and its pages read whatever kind of source
// it is: one of the ten built-in sources (by number) or a rule source found
// at start (by key, rule_source.h). Every entry point here runs the
// built-in adapter or the rule and gives the same kind of result, so the
// windows, the download and tovi-cli need not tell the two apart. Safe on
// any thread.

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sources/book_pages.h"
#include "sources/rule_source.h"
#include "sources/search_adapters.h"
#include "sources/source_id.h"

namespace web {
class CoverFetcher;
class PageFetcher;
}  // namespace web

namespace sources {

// The rule source of `key` in `rules` (which may be null); null for none.
const RuleSource* FindRule(const RuleSourceSet* rules, std::string_view key);

// Whether `id` names a built-in source or a rule source in `rules`.
bool SourceExists(const RuleSourceSet* rules, const SourceId& id);

// The source's name as the selector shows it ("书源三", a rule's `name`);
// empty for an unknown source.
std::string SourceName(const RuleSourceSet* rules, const SourceId& id);

// Where a rule source lives: the host data.ini's [主机] gives its key, else
// the rule file's own.
std::string RuleHost(const SourceHosts& hosts, const RuleSource& rule);

// What a search of `id` for `query` finds (RunSearch for a built-in
// source); an unknown source finds nothing and fetches nothing.
SearchOutcome SearchSource(const SearchContext& context, const SourceId& id,
                           const std::string& query);

// Every source at once: the ten built-in ones (RunSearchAll), then each
// rule source of the context, in file-name order. It takes as long as the
// slowest source.
std::vector<SourceSearchOutcome> SearchEverySource(const SearchContext& context,
                                                   const std::string& query);

// The chapters of the book at `bookLink` on `id`.
ChapterListOutcome SourceChapterList(const SiteContext& context, const SourceId& id,
                                     const std::string& bookLink);

// A chapter's text on `id`: FetchChapterText, or the rule's pages with its
// answer described the same way (a rule's content selector finding the text
// on the first page stands for the markers). `rules` may be null for a
// built-in source.
ChapterText FetchSourceChapter(const web::PageFetcher& fetcher, const RuleSourceSet* rules,
                               const SourceId& id, const std::string& link, bool opening,
                               const std::atomic<bool>* cancel = nullptr);

// The details of the book of a result row on `id`. A rule source without
// `details` shows what the row gave.
DetailsOutcome SourceDetails(const SiteContext& context, const SourceId& id,
                             const std::string& bookLink, const std::string& bookName,
                             const std::string& author);

// The cover picture's bytes at `coverLink` as `id` serves it.
std::string SourceCover(const web::CoverFetcher& fetcher, const SourceId& id,
                        const std::string& coverLink);

// The cover picture of the book at `bookLink`, as its details page names
// it: empty when the source gives no details or no cover, or the picture
// cannot be had.
std::string LoadBookCover(const SiteContext& site, const web::CoverFetcher& covers,
                          const SourceId& source, const std::string& bookLink,
                          const std::string& bookName, const std::string& author);

}  // namespace sources
