#pragma once
// Selectors over HTML pages, for sources described by data rather than
// code: a page parsed by libxml2's HTML parser (forgiving, as browsers
// are; it never fetches anything the page names) and one string per
// selector, in one of three forms:
//   a CSS selector: type, #id, .class, [attr], [attr=value], [attr*=value],
//     descendant (space) and child (>) combinators, :first-child,
//     :last-child, :nth-child(n); it is translated to XPath;
//   "xpath:" and an XPath 1.0 expression;
//   "regex:" and a pattern (web::PatternMatcher's) whose first group is the
//     value, matched over the page's text, one value per match.
// Any of them may end in "@attr": the attribute's value instead of the
// text; "@attr" alone is the context node's own attribute and "" the
// context node itself. Text values have their runs of white space turned
// into one space and are trimmed. Bad selectors are refused when compiled,
// with the reason. A Page belongs to one thread at a time.
//
// Whatever a rule file or a site holds, the work is bounded: a selector's
// length and nesting before libxml2 compiles it (its compiler recurses);
// a page's nesting of elements and its parser's work on broken markup; and
// the selector work on one page (XPath steps, nodes our own walks visit,
// text copied, pattern steps and time). A page the parser did not read to
// its end says so (complete()), and so does one whose selector work hit its
// bound (exhausted()): their results may be short and must not be taken for
// the page's.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/pattern_matcher.h"

struct _xmlXPathObject;

namespace web {

class HtmlPage;

// The longest selector, and the deepest nesting of brackets and
// parentheses inside it; rule files' selectors are a few dozen bytes.
inline constexpr std::size_t kMaxSelectorBytes = 1024;
inline constexpr int kMaxSelectorNesting = 32;
// The deepest nesting of elements a page may have: a chapter whose every
// line opens a tag it never closes nests as deep as it has lines.
inline constexpr int kMaxPageDepth = 100'000;
// The selector work one page may cost, in steps (an XPath step, a node one
// of our walks visits, 64 bytes of text copied): a 1 MB chapter list of
// 13,000 rows costs 0.2 to 0.3 million (rule_source_bench), a page at the
// fetcher's 16 MB bound some 5 million; spent at once, one to two seconds.
inline constexpr unsigned long kPageWorkLimit = 64'000'000;

// A node of an HtmlPage, valid while the page is; null for none.
struct HtmlNode {
  void* node = nullptr;
  bool operator==(const HtmlNode&) const = default;
};

class Selector {
 public:
  enum class Kind { kPath, kRegex };

  // The selector in `text`; std::nullopt with `error` set when it is not
  // one (a CSS form this engine does not know, XPath that does not
  // compile, a pattern that does not compile).
  static std::optional<Selector> Compile(std::string_view text, std::string& error);

  Kind kind() const { return kind_; }
  // The XPath it runs (kPath), relative to its context node; the pattern
  // (kRegex).
  const std::string& expression() const { return expression_; }
  // The attribute it takes instead of the text; empty for the text.
  const std::string& attribute() const { return attribute_; }
  // A regex selector's pattern, compiled once; its copies share it.
  const PatternMatcher& matcher() const { return matcher_; }

  // The element name of a selector that is a bare CSS type ("a", "dd"):
  // its elements are found by walking the tree, without XPath; else empty.
  const std::string& descendantName() const { return descendantName_; }
  // An XPath selector one of whose operands outside a predicate is a path
  // from the document's root ("//a", "(//a)[1]", "count(//a)", ".//a | //b"):
  // whatever its context node, it reads the whole page.
  bool startsAtRoot() const { return startsAtRoot_; }

 private:
  Kind kind_ = Kind::kPath;
  PatternMatcher matcher_;
  std::string expression_;
  std::string attribute_;
  std::string descendantName_;
  bool startsAtRoot_ = false;
};

class HtmlPage {
 public:
  // `utf8` is the page's text, already decoded.
  explicit HtmlPage(std::string_view utf8);
  ~HtmlPage();
  HtmlPage(const HtmlPage&) = delete;
  HtmlPage& operator=(const HtmlPage&) = delete;

  // False when the parser stopped before the page's end (elements nested
  // deeper than kMaxPageDepth, broken markup past its bound of work, no
  // memory): the tree then holds only the start of the page.
  bool complete() const;
  // True once the selector work on this page ran past its bound (a pattern
  // past its limits included): the result of that selector and of every
  // later one may be short.
  bool exhausted() const;
  // The selector work done on this page so far, in the steps of
  // kPageWorkLimit.
  unsigned long work() const;

  HtmlNode Root() const;
  // The nodes `selector` finds under `context` (the root when null), in
  // document order; a regex selector finds none.
  std::vector<HtmlNode> Select(const Selector& selector, HtmlNode context = {}) const;
  // The values `selector` finds under `context`: texts or attribute values,
  // one per node found (per match for a regex selector).
  std::vector<std::string> Values(const Selector& selector, HtmlNode context = {}) const;
  // The first of them; empty when there is none.
  std::string Value(const Selector& selector, HtmlNode context = {}) const;
  // The text of `node` with its line breaks kept (<br> and the ends of
  // blocks), each line's white space runs made one space, empty lines
  // dropped: a chapter's text.
  std::string TextWithLines(HtmlNode node) const;

 private:
  // The XPath result of `expression` at the node `context` (the document
  // when null), with the page's one XPath context and the expression
  // compiled once per page, its steps counted against the page's bound; the
  // caller frees it.
  _xmlXPathObject* Evaluate(const std::string& expression, void* context) const;
  // The nodes `selector` finds under `context`, at most `limit` of them.
  std::vector<HtmlNode> Find(const Selector& selector, HtmlNode context, std::size_t limit) const;
  // A node's value: its text, or its attribute `attribute` when one is named.
  std::string NodeValue(void* node, const std::string& attribute) const;
  // Counts `steps` of work against the page's bound; false once it is spent.
  bool Spend(unsigned long steps) const;

  struct Parsed;
  std::unique_ptr<Parsed> parsed_;
};

// CSS as this engine knows it, as XPath relative to a context node;
// std::nullopt with `error` for anything else.
std::optional<std::string> CssToXPath(std::string_view css, std::string& error);

}  // namespace web
