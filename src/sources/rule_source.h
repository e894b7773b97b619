#pragma once
// A book source described by a rule file rather than by code: one UTF-8
// JSON object (docs/SOURCES.md has the whole format and a worked example)
// naming the site's host, its charset and, for each kind of page, where on
// it the values lie (web::Selector). Reading a rule file checks all of it:
// every required field, every selector and pattern compiled, so that a
// source that loads can be used. A rule file is data: it names pages and
// selectors and runs no code. Any thread may read rule files.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/html_selector.h"

namespace sources {

// The charsets a rule source's pages may be in.
enum class RuleCharset { kDeclared, kUtf8, kGbk, kGb18030, kBig5 };

struct RuleSource {
  std::string key;   // [a-z][a-z0-9-]{0,31}: names it in tovi-cli and data.ini
  std::string name;  // the window's source selector shows it
  std::string host;  // host or host:port
  std::string scheme = "https";
  RuleCharset charset = RuleCharset::kDeclared;  // kDeclared: the page says

  struct Search {
    std::string path;                 // with "{query}"
    std::optional<std::string> post;  // a form body with "{query}": a POST
    web::Selector rows, name, author, link;
    std::optional<web::Selector> next;
  } search;

  struct Chapters {
    std::optional<std::string> path;  // with "{link}"; unset: the book's link
    web::Selector rows, name, link;
    std::optional<web::Selector> next;
  } chapters;

  struct Text {
    web::Selector content;
    std::optional<web::Selector> next;
    std::vector<std::string> remove;  // patterns; a line one of them finds goes
  } text;

  struct Details {
    std::optional<web::Selector> cover, author, status, intro;
  };
  std::optional<Details> details;

  std::string file;  // the file it was read from (LoadRuleSources)
};

// The rule source in `json`; std::nullopt with `error` saying what is
// wrong and where ("search.rows: ...") when it cannot be used.
std::optional<RuleSource> ReadRuleSource(std::string_view json, std::string& error);

// Whether `key` may name a rule source: [a-z][a-z0-9-]{0,31}, not "all"
// (every source in tovi-cli search) nor "hot" (the ranking service in
// tovi-cli --host and hosts set).
bool IsRuleKey(std::string_view key);

// The rule files of a folder, and what kept the others out.
struct RuleSourceSet {
  std::vector<RuleSource> sources;    // in file-name order
  std::vector<std::string> problems;  // "FILE: reason", one per file refused
};
// Every "*.json" regular file in `folder` (none when there is no such
// folder), in file-name order; a file over 1 MiB, one that cannot be read
// or used, and one whose key an earlier file took are refused, the others
// load all the same.
RuleSourceSet LoadRuleSources(const std::string& folder);

}  // namespace sources
