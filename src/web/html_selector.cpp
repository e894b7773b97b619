#include "web/html_selector.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstring>
#include <unordered_map>

namespace web {
namespace {

// libxml2 reports parse and XPath errors on stderr by default; here a bad
// page or selector is an empty result or a refused selector instead.
void Quiet(void*, const char*, ...) {}
void SilenceLibxml() {
  // libxml2 sets up its global state once, before any thread parses: two
  // threads starting at once must not both set it up.
  [[maybe_unused]] static const bool initialized = [] {
    xmlInitParser();
    return true;
  }();
  xmlSetGenericErrorFunc(nullptr, Quiet);
}

bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// An XPath string literal for `value`; nothing when it holds both quotes.
std::optional<std::string> Literal(const std::string& value) {
  if (value.find('\'') == std::string::npos) return "'" + value + "'";
  if (value.find('"') == std::string::npos) return "\"" + value + "\"";
  return std::nullopt;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Runs of white space (ASCII and the no-break space) as one space, trimmed.
std::string NormalizeSpace(std::string_view text) {
  std::string out;
  bool space = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool nbsp =
        c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xA0;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || nbsp) {
      space = !out.empty();
      if (nbsp) ++i;
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += static_cast<char>(c);
  }
  return out;
}

bool IsBlock(const xmlChar* name) {
  static const char* const kBlocks[] = {"p",       "div",     "li",         "dd",    "dt", "tr",
                                        "h1",      "h2",      "h3",         "h4",    "h5", "h6",
                                        "section", "article", "blockquote", "pre",   "ul", "ol",
                                        "dl",      "table",   "header",     "footer"};
  for (const char* block : kBlocks) {
    if (xmlStrcasecmp(name, reinterpret_cast<const xmlChar*>(block)) == 0) return true;
  }
  return false;
}

bool IsNamed(const xmlNode* node, const char* name) {
  return xmlStrcasecmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

// The node after `node` in document order once its children are done (or
// skipped), without leaving `root`; `leave` is called for each element that
// is left on the way up. Null at the end of `root`.
template <typename Leave>
xmlNodePtr NextAfter(xmlNodePtr node, const xmlNode* root, Leave leave) {
  while (node != root) {
    if (node->next) return node->next;
    node = node->parent;
    if (!node || node == root) return nullptr;
    leave(node);
  }
  return nullptr;
}

// The text below `root` with a line break for each <br> and around each
// block, scripts and styles left out. A walk, not a recursion: a page may
// nest elements as deep as kMaxPageDepth.
void CollectLines(xmlNodePtr root, std::string& out) {
  const auto leave = [&](const xmlNode* element) {
    if (IsBlock(element->name)) out += '\n';
  };
  xmlNodePtr node = root->children;
  while (node) {
    bool enter = false;
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
      if (node->content) out += reinterpret_cast<const char*>(node->content);
    } else if (node->type == XML_ELEMENT_NODE) {
      if (IsNamed(node, "br")) {
        out += '\n';
      } else if (!IsNamed(node, "script") && !IsNamed(node, "style")) {
        if (IsBlock(node->name)) out += '\n';
        enter = true;
      }
    }
    if (enter && node->children) {
      node = node->children;
      continue;
    }
    if (enter) leave(node);
    node = NextAfter(node, root, leave);
  }
}

// How deep the page's elements nest, and how much its broken markup costs
// the parser, are bounded while it parses: past either, it stops, and the
// page is incomplete. A misplaced end tag makes libxml2 search its whole
// stack of open elements, so each error costs as much as the stack is deep.
constexpr unsigned long kParseErrorWork = 64'000'000;

struct ParseGuard {
  htmlParserCtxtPtr context = nullptr;
  startElementSAXFunc startElement = nullptr;
  unsigned long errorWork = 0;
  bool stopped = false;

  void Stop() {
    if (!stopped) xmlStopParser(context);
    stopped = true;
  }
};

void GuardedStartElement(void* userData, const xmlChar* name, const xmlChar** attributes) {
  auto* context = static_cast<htmlParserCtxtPtr>(userData);
  auto* guard = static_cast<ParseGuard*>(context->_private);
  guard->startElement(userData, name, attributes);
  if (context->nameNr > kMaxPageDepth) guard->Stop();
}

void CountParseError(void* data, xmlErrorPtr) {
  auto* guard = static_cast<ParseGuard*>(data);
  guard->errorWork += 1 + static_cast<unsigned long>(std::max(guard->context->nameNr, 0));
  if (guard->errorWork > kParseErrorWork) guard->Stop();
}

// The page's parser errors go to `guard` while it lives (libxml2 keeps the
// handler per thread), and back to what was there after.
class ParseErrorsTo {
 public:
  explicit ParseErrorsTo(ParseGuard& guard)
      : handler_(xmlStructuredError), data_(xmlStructuredErrorContext) {
    xmlSetStructuredErrorFunc(&guard, CountParseError);
  }
  ~ParseErrorsTo() { xmlSetStructuredErrorFunc(data_, handler_); }
  ParseErrorsTo(const ParseErrorsTo&) = delete;
  ParseErrorsTo& operator=(const ParseErrorsTo&) = delete;

 private:
  xmlStructuredErrorFunc handler_;
  void* data_;
};

// What our bounds need to know of an XPath expression, strings left out:
// how deep its brackets and parentheses nest (libxml2's compiler recurses
// on each), whether they close, and whether one of its operands outside a
// predicate is a path from the root ("//a", "(//a)[1]", ".//a | //b").
struct XPathShape {
  int nesting = 0;
  bool balanced = true;
  bool startsAtRoot = false;
};

XPathShape ScanXPath(std::string_view xpath) {
  XPathShape shape;
  std::vector<char> open;  // the closing character of each open bracket
  int predicates = 0;      // of them, "]"
  bool operand = true;     // an operand may start here
  for (std::size_t i = 0; i < xpath.size(); ++i) {
    const char c = xpath[i];
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    if (c == '\'' || c == '"') {
      const std::size_t end = xpath.find(c, i + 1);
      if (end == std::string_view::npos) break;
      i = end;
      operand = false;
      continue;
    }
    if (operand && c == '/' && predicates == 0) shape.startsAtRoot = true;
    operand = std::string_view("(|,=<>+").find(c) != std::string_view::npos;
    if (c == '(' || c == '[') {
      open.push_back(c == '(' ? ')' : ']');
      if (c == '[') ++predicates;
      shape.nesting = std::max(shape.nesting, static_cast<int>(open.size()));
    } else if (c == ')' || c == ']') {
      if (open.empty() || open.back() != c) {
        shape.balanced = false;
        return shape;
      }
      if (c == ']') --predicates;
      open.pop_back();
    }
  }
  shape.balanced = shape.balanced && open.empty();
  return shape;
}

}  // namespace

std::optional<std::string> CssToXPath(std::string_view css, std::string& error) {
  std::string xpath;
  std::size_t i = 0;
  const auto skipSpace = [&] {
    bool any = false;
    while (i < css.size() && std::isspace(static_cast<unsigned char>(css[i]))) {
      ++i;
      any = true;
    }
    return any;
  };
  const auto name = [&] {
    const std::size_t start = i;
    while (i < css.size() && IsNameChar(css[i])) ++i;
    return std::string(css.substr(start, i - start));
  };
  skipSpace();
  if (i == css.size()) {
    error = "an empty CSS selector";
    return std::nullopt;
  }
  std::string axis = ".//";
  while (i < css.size()) {
    std::string type = "*";
    if (css[i] == '*') {
      ++i;
    } else if (IsNameChar(css[i])) {
      type = Lower(name());
    }
    std::string predicates;
    // Of the pseudo-classes that say where an element stands among its
    // siblings, the first becomes a position among the parent's children
    // ("*[2]"), which libxml2 finds by counting as it goes; any other is
    // tested on what is left, at most one element per parent. Testing each
    // candidate by scanning its siblings would cost the square of a long
    // list.
    std::string position;
    bool any = type != "*" || (i > 0 && css[i - 1] == '*');
    while (i < css.size() && !std::isspace(static_cast<unsigned char>(css[i])) && css[i] != '>') {
      const char c = css[i++];
      if (c == '#' || c == '.') {
        const std::string n = name();
        const auto literal = Literal(c == '#' ? n : " " + n + " ");
        if (n.empty() || !literal) {
          error = std::string("a ") + (c == '#' ? "#id" : ".class") + " without a name";
          return std::nullopt;
        }
        predicates +=
            c == '#' ? "[@id=" + *literal + "]"
                     : "[contains(concat(' ', normalize-space(@class), ' '), " + *literal + ")]";
      } else if (c == '[') {
        skipSpace();
        const std::string attribute = Lower(name());
        skipSpace();
        std::string op;
        if (i < css.size() && css[i] == '=') {
          op = "=";
          ++i;
        } else if (i + 1 < css.size() && css[i] == '*' && css[i + 1] == '=') {
          op = "*=";
          i += 2;
        }
        std::string value;
        if (!op.empty()) {
          skipSpace();
          if (i < css.size() && (css[i] == '"' || css[i] == '\'')) {
            const char quote = css[i++];
            const std::size_t end = css.find(quote, i);
            if (end == std::string_view::npos) {
              error = "an attribute value without its closing quote";
              return std::nullopt;
            }
            value = std::string(css.substr(i, end - i));
            i = end + 1;
          } else {
            value = name();
          }
          skipSpace();
        }
        if (attribute.empty() || i >= css.size() || css[i] != ']') {
          error = "an attribute test that is not [attr], [attr=value] or [attr*=value]";
          return std::nullopt;
        }
        ++i;
        const auto literal = Literal(value);
        if (!literal) {
          error = "a value with both kinds of quote";
          return std::nullopt;
        }
        if (op.empty()) predicates += "[@" + attribute + "]";
        if (op == "=") predicates += "[@" + attribute + "=" + *literal + "]";
        if (op == "*=") predicates += "[contains(@" + attribute + ", " + *literal + ")]";
      } else if (c == ':') {
        const std::string pseudo = Lower(name());
        if (pseudo == "first-child") {
          if (position.empty()) {
            position = "[1]";
          } else {
            predicates += "[not(preceding-sibling::*)]";
          }
        } else if (pseudo == "last-child") {
          if (position.empty()) {
            position = "[last()]";
          } else {
            predicates += "[not(following-sibling::*)]";
          }
        } else if (pseudo == "nth-child" && i < css.size() && css[i] == '(') {
          const std::size_t end = css.find(')', i);
          const std::string number =
              end == std::string_view::npos ? "" : std::string(css.substr(i + 1, end - i - 1));
          if (number.empty() || number.size() > 6 ||
              !std::all_of(number.begin(), number.end(),
                           [](char d) { return std::isdigit(static_cast<unsigned char>(d)); }) ||
              std::stoi(number) < 1) {
            error = ":nth-child needs a whole number from 1";
            return std::nullopt;
          }
          if (position.empty()) {
            position = "[" + std::to_string(std::stoi(number)) + "]";
          } else {
            predicates +=
                "[count(preceding-sibling::*)=" + std::to_string(std::stoi(number) - 1) + "]";
          }
          i = end + 1;
        } else {
          error = "the pseudo-class :" + pseudo + " is not one this engine knows";
          return std::nullopt;
        }
      } else {
        error = std::string("'") + c + "' where a CSS selector cannot have it";
        return std::nullopt;
      }
      any = true;
    }
    if (!any) {
      error = "a combinator without a selector after it";
      return std::nullopt;
    }
    if (position.empty()) {
      xpath += axis + type + predicates;
    } else {
      xpath += axis + "*" + position + (type == "*" ? "" : "[self::" + type + "]") + predicates;
    }
    const bool space = skipSpace();
    if (i < css.size() && css[i] == '>') {
      ++i;
      skipSpace();
      axis = "/";
      if (i == css.size()) {
        error = "'>' without a selector after it";
        return std::nullopt;
      }
    } else if (space) {
      axis = "//";
    }
  }
  return xpath;
}

std::optional<Selector> Selector::Compile(std::string_view text, std::string& error) {
  SilenceLibxml();
  if (text.size() > kMaxSelectorBytes) {
    error = "longer than " + std::to_string(kMaxSelectorBytes) + " bytes";
    return std::nullopt;
  }
  Selector selector;
  // A closing "@name" takes the attribute: not inside an XPath step such as
  // "/@href" or "[@id]", which is XPath's own.
  const std::size_t at = text.rfind('@');
  if (at != std::string_view::npos && at + 1 < text.size() &&
      std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at) + 1, text.end(), IsNameChar) &&
      (at == 0 || (text[at - 1] != '/' && text[at - 1] != '[' && text[at - 1] != '(' &&
                   text[at - 1] != ':' && text[at - 1] != ','))) {
    selector.attribute_ = Lower(text.substr(at + 1));
    text = text.substr(0, at);
  }
  const auto trimmed = [](std::string_view t) {
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
    return t;
  };
  text = trimmed(text);
  if (text.starts_with("regex:")) {
    selector.kind_ = Kind::kRegex;
    selector.expression_ = std::string(text.substr(6));
    if (selector.expression_.empty() || !selector.matcher_.Match(selector.expression_, "")) {
      error = "the pattern does not compile";
      return std::nullopt;
    }
    return selector;
  }
  if (text.empty()) {
    selector.expression_ = ".";
  } else if (text.starts_with("xpath:")) {
    selector.expression_ = std::string(trimmed(text.substr(6)));
    const XPathShape shape = ScanXPath(selector.expression_);
    if (shape.nesting > kMaxSelectorNesting) {
      error = "brackets nested deeper than " + std::to_string(kMaxSelectorNesting);
      return std::nullopt;
    }
    if (!shape.balanced) {
      error = "the XPath expression does not compile";
      return std::nullopt;
    }
    selector.startsAtRoot_ = shape.startsAtRoot;
  } else {
    std::optional<std::string> xpath = CssToXPath(text, error);
    if (!xpath) return std::nullopt;
    selector.expression_ = std::move(*xpath);
    if (std::all_of(text.begin(), text.end(), IsNameChar)) selector.descendantName_ = Lower(text);
  }
  // With a context, libxml2's compiler also bounds its own recursion.
  xmlXPathContextPtr context = xmlXPathNewContext(nullptr);
  xmlXPathCompExprPtr compiled =
      context ? xmlXPathCtxtCompile(context,
                                    reinterpret_cast<const xmlChar*>(selector.expression_.c_str()))
              : nullptr;
  if (context) xmlXPathFreeContext(context);
  if (!compiled) {
    error = "the XPath expression does not compile";
    return std::nullopt;
  }
  xmlXPathFreeCompExpr(compiled);
  return selector;
}

struct HtmlPage::Parsed {
  std::string text;
  htmlDocPtr document = nullptr;
  bool complete = true;
  // Made once per page, not per evaluation: a context registers every XPath
  // function anew, and compiling an expression costs more than running it
  // on one row.
  xmlXPathContextPtr context = nullptr;
  std::unordered_map<std::string, xmlXPathCompExprPtr> compiled;
  // The selector work done on the page so far, in steps, and whether it
  // ran past kPageWorkLimit (or a pattern past its limits).
  unsigned long work = 0;
  bool exhausted = false;
  // Every pattern run over the page shares one time, from the first.
  std::optional<std::chrono::steady_clock::time_point> patternDeadline;
};

namespace {

// One page's patterns together run for at most this long.
constexpr auto kPagePatternTime = std::chrono::seconds(2);
// A step of work stands for this much text copied.
constexpr std::size_t kBytesPerStep = 64;

}  // namespace

HtmlPage::HtmlPage(std::string_view utf8) : parsed_(std::make_unique<Parsed>()) {
  SilenceLibxml();
  parsed_->text = std::string(utf8);
  if (utf8.size() > INT_MAX) {
    parsed_->complete = false;
    return;
  }
  htmlParserCtxtPtr context = htmlNewParserCtxt();
  if (!context || !context->sax) {
    if (context) htmlFreeParserCtxt(context);
    parsed_->complete = false;
    return;
  }
  ParseGuard guard;
  guard.context = context;
  guard.startElement = context->sax->startElement;
  context->sax->startElement = GuardedStartElement;
  context->_private = &guard;
  {
    const ParseErrorsTo errors(guard);
    // XML_PARSE_HUGE lifts libxml2's own cut at 256 nested elements, which
    // ended the page there without a word; ours is far deeper and says so.
    parsed_->document =
        htmlCtxtReadMemory(context, utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8",
                           HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                               HTML_PARSE_NONET | HTML_PARSE_COMPACT | XML_PARSE_HUGE);
  }
  // A parser that stopped early (our bounds, or libxml2's on memory) has
  // its events switched off.
  parsed_->complete = !guard.stopped && context->disableSAX == 0;
  htmlFreeParserCtxt(context);
  // Each element's place in document order, so that XPath orders nodes
  // without walking up from them: on a deep page that walk costs the depth.
  if (parsed_->document) xmlXPathOrderDocElems(parsed_->document);
}

HtmlPage::~HtmlPage() {
  for (auto& [expression, compiled] : parsed_->compiled) {
    if (compiled) xmlXPathFreeCompExpr(compiled);
  }
  if (parsed_->context) xmlXPathFreeContext(parsed_->context);
  if (parsed_->document) xmlFreeDoc(parsed_->document);
}

bool HtmlPage::complete() const {
  return parsed_->complete;
}

bool HtmlPage::exhausted() const {
  return parsed_->exhausted;
}

unsigned long HtmlPage::work() const {
  return parsed_->work;
}

HtmlNode HtmlPage::Root() const {
  return {parsed_->document ? xmlDocGetRootElement(parsed_->document) : nullptr};
}

bool HtmlPage::Spend(unsigned long steps) const {
  Parsed& parsed = *parsed_;
  if (parsed.exhausted) return false;
  if (steps > kPageWorkLimit - parsed.work) {
    parsed.work = kPageWorkLimit;
    parsed.exhausted = true;
    return false;
  }
  parsed.work += steps;
  return true;
}

xmlXPathObjectPtr HtmlPage::Evaluate(const std::string& expression, void* context) const {
  Parsed& parsed = *parsed_;
  if (!parsed.document || parsed.exhausted) return nullptr;
  if (!parsed.context) parsed.context = xmlXPathNewContext(parsed.document);
  if (!parsed.context) return nullptr;
  auto [at, added] = parsed.compiled.try_emplace(expression, nullptr);
  if (added) {
    at->second =
        xmlXPathCtxtCompile(parsed.context, reinterpret_cast<const xmlChar*>(expression.c_str()));
  }
  if (!at->second) return nullptr;
  parsed.context->node =
      context ? static_cast<xmlNodePtr>(context) : reinterpret_cast<xmlNodePtr>(parsed.document);
  // libxml2 counts the steps of every evaluation against its limit and
  // ends the one that passes it as an error.
  parsed.context->opLimit = kPageWorkLimit;
  parsed.context->opCount = parsed.work;
  xmlXPathObjectPtr result = xmlXPathCompiledEval(at->second, parsed.context);
  parsed.work = parsed.context->opCount;
  if (parsed.work >= kPageWorkLimit) {
    parsed.exhausted = true;
    if (result) xmlXPathFreeObject(result);
    return nullptr;
  }
  return result;
}

namespace {

std::string AttributeOf(xmlNodePtr node, const std::string& attribute) {
  if (!node || node->type != XML_ELEMENT_NODE) return {};
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(attribute.c_str()));
  if (!value) return {};
  std::string out(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return NormalizeSpace(out);
}

}  // namespace

std::string HtmlPage::NodeValue(void* nodePointer, const std::string& attribute) const {
  const auto node = static_cast<xmlNodePtr>(nodePointer);
  if (!attribute.empty()) return Spend(1) ? AttributeOf(node, attribute) : std::string();
  if (!node) return {};
  std::string text;
  if (node->type != XML_ELEMENT_NODE && node->type != XML_DOCUMENT_NODE &&
      node->type != XML_HTML_DOCUMENT_NODE) {
    // An attribute, a text or a comment: its own text.
    xmlChar* content = xmlNodeGetContent(node);
    if (content) text = reinterpret_cast<const char*>(content);
    xmlFree(content);
    return Spend(1 + text.size() / kBytesPerStep) ? NormalizeSpace(text) : std::string();
  }
  // An element's text is all the text below it: a walk that counts what it
  // visits, as the value of every row of a list nested in itself would
  // otherwise cost the square of the page.
  for (xmlNodePtr at = node->children; at;) {
    std::size_t copied = 0;
    if ((at->type == XML_TEXT_NODE || at->type == XML_CDATA_SECTION_NODE) && at->content) {
      const std::size_t before = text.size();
      text += reinterpret_cast<const char*>(at->content);
      copied = text.size() - before;
    }
    if (!Spend(1 + copied / kBytesPerStep)) return {};
    if (at->type == XML_ELEMENT_NODE && at->children) {
      at = at->children;
      continue;
    }
    at = NextAfter(at, node, [](const xmlNode*) {});
  }
  return NormalizeSpace(text);
}

std::vector<HtmlNode> HtmlPage::Find(const Selector& selector, HtmlNode context,
                                     std::size_t limit) const {
  std::vector<HtmlNode> nodes;
  if (selector.kind() != Selector::Kind::kPath || !parsed_->document) return nodes;
  if (!selector.descendantName().empty()) {
    // The elements of that name below the context, in document order: a
    // walk, counted as XPath's steps are.
    const xmlNodePtr from = context.node ? static_cast<xmlNodePtr>(context.node)
                                         : reinterpret_cast<xmlNodePtr>(parsed_->document);
    const auto* name = reinterpret_cast<const xmlChar*>(selector.descendantName().c_str());
    for (xmlNodePtr at = from->children; at && nodes.size() < limit;) {
      if (!Spend(1)) return {};
      if (at->type == XML_ELEMENT_NODE) {
        if (xmlStrEqual(at->name, name)) nodes.push_back({at});
        if (at->children) {
          at = at->children;
          continue;
        }
      }
      at = NextAfter(at, from, [](const xmlNode*) {});
    }
    return nodes;
  }
  SilenceLibxml();
  xmlXPathObjectPtr result = Evaluate(selector.expression(), context.node);
  if (!result) return nodes;
  if (result->type == XPATH_NODESET && result->nodesetval) {
    for (int k = 0; k < result->nodesetval->nodeNr && nodes.size() < limit; ++k) {
      nodes.push_back({result->nodesetval->nodeTab[k]});
    }
  }
  xmlXPathFreeObject(result);
  return nodes;
}

std::vector<HtmlNode> HtmlPage::Select(const Selector& selector, HtmlNode context) const {
  return Find(selector, context, SIZE_MAX);
}

std::vector<std::string> HtmlPage::Values(const Selector& selector, HtmlNode context) const {
  std::vector<std::string> values;
  if (selector.kind() == Selector::Kind::kRegex) {
    Parsed& parsed = *parsed_;
    if (parsed.exhausted) return values;
    // Over the page's text, or over a row's markup.
    const bool row = context.node && context.node != Root().node;
    std::string markup;
    if (row) {
      xmlBufferPtr buffer = xmlBufferCreate();
      if (!buffer) return values;
      xmlNodeDump(buffer, parsed.document, static_cast<xmlNodePtr>(context.node), 0, 0);
      markup = reinterpret_cast<const char*>(xmlBufferContent(buffer));
      xmlBufferFree(buffer);
    }
    const std::string& over = row ? markup : parsed.text;
    if (!Spend(1 + over.size() / kBytesPerStep)) return values;
    if (!parsed.patternDeadline) {
      parsed.patternDeadline = std::chrono::steady_clock::now() + kPagePatternTime;
    }
    PatternMatcher matcher = selector.matcher();  // compiled already
    matcher.SetDeadline(*parsed.patternDeadline);
    if (!matcher.Match(selector.expression(), over)) return values;
    if (matcher.GaveUp()) {
      parsed.exhausted = true;
      return values;
    }
    for (int k = 1; k <= matcher.MatchCount(); ++k) {
      values.push_back(NormalizeSpace(matcher.SubMatchText(k, 1)));
    }
    return values;
  }
  if (!selector.descendantName().empty()) {
    for (const HtmlNode node : Find(selector, context, SIZE_MAX)) {
      values.push_back(NodeValue(node.node, selector.attribute()));
    }
    return values;
  }
  SilenceLibxml();
  xmlXPathObjectPtr result = Evaluate(selector.expression(), context.node);
  if (!result) return values;
  if (result->type == XPATH_NODESET) {
    for (int k = 0; result->nodesetval && k < result->nodesetval->nodeNr; ++k) {
      values.push_back(NodeValue(result->nodesetval->nodeTab[k], selector.attribute()));
    }
  } else {
    xmlChar* text = xmlXPathCastToString(result);
    if (text) {
      values.push_back(NormalizeSpace(reinterpret_cast<const char*>(text)));
      xmlFree(text);
    }
  }
  xmlXPathFreeObject(result);
  return values;
}

std::string HtmlPage::Value(const Selector& selector, HtmlNode context) const {
  if (!selector.descendantName().empty()) {
    const std::vector<HtmlNode> first = Find(selector, context, 1);
    return first.empty() ? std::string() : NodeValue(first.front().node, selector.attribute());
  }
  const std::vector<std::string> values = Values(selector, context);
  return values.empty() ? std::string() : values.front();
}

std::string HtmlPage::TextWithLines(HtmlNode node) const {
  if (!node.node) return {};
  std::string raw;
  CollectLines(static_cast<xmlNodePtr>(node.node), raw);
  std::string out;
  std::size_t start = 0;
  while (start <= raw.size()) {
    const std::size_t end = std::min(raw.find('\n', start), raw.size());
    const std::string line = NormalizeSpace(std::string_view(raw).substr(start, end - start));
    if (!line.empty()) {
      if (!out.empty()) out += '\n';
      out += line;
    }
    start = end + 1;
  }
  return out;
}

}  // namespace web
