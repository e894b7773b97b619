/*
 * Sends each request to a built-in source by its number or to a rule source by its key, so callers
 * pass one SourceId either way. Rule sources are found by key in the RuleSourceSet through
 * FindRule, and their host comes from RuleHost, where data.ini's value overrides the rule file's.
 * SearchEverySource runs each rule search on a thread of its own while the built-in searches run,
 * then joins them all before returning. Details and cover lookups chain: LoadBookCover reads the
 * details page first and fetches the picture it names.
 */
#include "sources/book_source.h"

#include <charconv>
#include <system_error>
#include <thread>

#include "sources/rule_pages.h"
#include "web/cover_fetcher.h"

namespace sources {
namespace {

// What a search of a rule source whose host cannot be used shows.
common::Message RuleHostUnusable(const RuleSource& rule, const std::string& host) {
  // Names the rule and the host it got, and tells how to give a host in data.ini or through
  // tovi-cli.
  return {rule.name + "的主机“" + host + "”不是主机名！请在 data.ini 的 [主机] 中写入 " + rule.key +
              "=主机名（可加 :端口，不要 http:// 和路径），或运行 tovi-cli hosts set " + rule.key +
              " 主机名。",
          common::kSystemTitle, common::MessageIcon::kInformation};
}

}  // namespace

std::optional<SourceId> ParseSourceId(std::string_view text) {
  int number = 0;
  // The whole text must parse as an integer: "3" is tried as a built-in number, while "3x" or ""
  // falls through to the rule-key check.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (ec == std::errc() && end == text.data() + text.size()) {
    // A number with no built-in source is refused outright, never tried as a rule key.
    if (FindSource(number)) return SourceId(number);
    return std::nullopt;
  }
  if (IsRuleKey(text)) return SourceId::Rule(std::string(text));
  return std::nullopt;
}

const RuleSource* FindRule(const RuleSourceSet* rules, std::string_view key) {
  // No set or an empty key finds nothing; otherwise the first rule whose key matches is returned.
  if (!rules || key.empty()) return nullptr;
  for (const RuleSource& rule : rules->sources) {
    if (rule.key == key) return &rule;
  }
  return nullptr;
}

bool SourceExists(const RuleSourceSet* rules, const SourceId& id) {
  return id.IsRule() ? FindRule(rules, id.key) != nullptr : FindSource(id.number) != nullptr;
}

std::string SourceName(const RuleSourceSet* rules, const SourceId& id) {
  if (const RuleSource* rule = FindRule(rules, id.key)) return rule->name;
  // The built-in number is looked up only when `id` is not a rule.
  if (const SourceRow* row = id.IsRule() ? nullptr : FindSource(id.number)) return row->name;
  return {};
}

std::string RuleHost(const SourceHosts& hosts, const RuleSource& rule) {
  const auto it = hosts.rules.find(rule.key);
  // An entry in data.ini counts only when it is not empty; otherwise the rule file's own host is
  // used.
  return it != hosts.rules.end() && !it->second.empty() ? it->second : rule.host;
}

SearchOutcome SearchSource(const SearchContext& context, const SourceId& id,
                           const std::string& query) {
  if (!id.IsRule()) return RunSearch(context, id.number, query);
  const RuleSource* rule = FindRule(context.rules, id.key);
  if (!rule) return {};
  const std::string host = RuleHost(context.hosts, *rule);
  // An unusable host gives no results and only this message; nothing is fetched.
  if (!HostSpecProblem(host).empty()) return {{}, {RuleHostUnusable(*rule, host)}};
  return RunRuleSearch({context.pageFetcher, *rule, host}, query, context.cancel);
}

std::vector<SourceSearchOutcome> SearchEverySource(const SearchContext& context,
                                                   const std::string& query) {
  const std::size_t ruleCount = context.rules ? context.rules->sources.size() : 0;
  // Sized once and never resized, so each thread's reference to its slot stays valid.
  std::vector<SourceSearchOutcome> rules(ruleCount);
  std::vector<std::thread> threads;
  threads.reserve(ruleCount);
  for (std::size_t i = 0; i < ruleCount; ++i) {
    SourceSearchOutcome& slot = rules[i];
    slot.source = SourceId::Rule(context.rules->sources[i].key);
    // Captures by reference; the joins below keep the context, query and slots alive until every
    // search has ended.
    const auto search = [&context, &query, &slot] {
      slot.outcome = SearchSource(context, slot.source, query);
    };
    try {
      threads.emplace_back(search);
    } catch (const std::system_error&) {
      search();  // no thread to spare: this source's search runs here instead
    }
  }
  // The built-in sources meanwhile, each on a thread of its own.
  std::vector<SourceSearchOutcome> outcomes = RunSearchAll(context, query);
  for (std::thread& thread : threads) thread.join();
  // Built-in outcomes come first, then the rule sources in the set's order.
  for (SourceSearchOutcome& each : rules) outcomes.push_back(std::move(each));
  return outcomes;
}

ChapterListOutcome SourceChapterList(const SiteContext& context, const SourceId& id,
                                     const std::string& bookLink) {
  if (!id.IsRule()) return RunChapterList(context, id.number, bookLink);
  const RuleSource* rule = FindRule(context.rules, id.key);
  if (!rule) return {};
  // Unlike chapter text, the list uses the host data.ini may override.
  return RunRuleChapterList({context.pageFetcher, *rule, RuleHost(context.hosts, *rule)}, bookLink);
}

ChapterText FetchSourceChapter(const web::PageFetcher& fetcher, const RuleSourceSet* rules,
                               const SourceId& id, const std::string& link, bool opening,
                               const std::atomic<bool>* cancel) {
  if (!id.IsRule()) return FetchChapterText(fetcher, id.number, link, opening, cancel);
  const RuleSource* rule = FindRule(rules, id.key);
  if (!rule) return {};
  // A chapter's link is whole: the host is the rule's only for a link
  // that is not.
  return RunRuleChapterText({fetcher, *rule, rule->host}, link, cancel);
}

DetailsOutcome SourceDetails(const SiteContext& context, const SourceId& id,
                             const std::string& bookLink, const std::string& bookName,
                             const std::string& author) {
  if (!id.IsRule()) return ReadBookDetails(context, id.number, bookLink, bookName, author);
  const RuleSource* rule = FindRule(context.rules, id.key);
  if (!rule) return {};
  return RunRuleDetails({context.pageFetcher, *rule, RuleHost(context.hosts, *rule)}, bookLink,
                        bookName, author);
}

std::string SourceCover(const web::CoverFetcher& fetcher, const SourceId& id,
                        const std::string& coverLink) {
  if (!id.IsRule()) return LoadCover(fetcher, id.number, coverLink);
  // A rule source's cover is taken as fetched, never unpacked; an empty link fetches nothing.
  return coverLink.empty() ? std::string() : fetcher.Fetch(coverLink);
}

std::string LoadBookCover(const SiteContext& site, const web::CoverFetcher& covers,
                          const SourceId& source, const std::string& bookLink,
                          const std::string& bookName, const std::string& author) {
  const DetailsOutcome details = SourceDetails(site, source, bookLink, bookName, author);
  // A refused source or one without a cover link makes no second fetch.
  if (!details.openWindow || details.details.coverLink.empty()) return {};
  return SourceCover(covers, source, details.details.coverLink);
}

}  // namespace sources
