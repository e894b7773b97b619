// Rule files as anyone may write them: any bytes are read, and either make a
// source whose every field holds what the format promises, or are refused
// with a reason that names its place. The selectors of a source that loads
// are compiled as it loads and then run over a page, as its site would
// serve it: none may crash, recurse without bound or run past the page's
// bound of work. Input: the rule file, NUL, the page.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "sources/rule_pages.h"
#include "sources/rule_source.h"
#include "web/html_selector.h"

namespace {

// Every selector of the source once over the page, the row fields over
// each row, as the rule's pages run them.
void RunSelectors(const sources::RuleSource& source, std::string_view pageText) {
  const web::HtmlPage page{pageText};
  const auto rows = [&](const web::Selector& selector,
                        const std::vector<const web::Selector*>& fields) {
    for (const web::HtmlNode row : page.Select(selector)) {
      for (const web::Selector* field : fields) (void)page.Value(*field, row);
    }
  };
  rows(source.search.rows, {&source.search.name, &source.search.author, &source.search.link});
  rows(source.chapters.rows, {&source.chapters.name, &source.chapters.link});
  for (const std::optional<web::Selector>* next :
       {&source.search.next, &source.chapters.next, &source.text.next}) {
    if (*next) (void)page.Values(**next);
  }
  std::vector<std::string> lines;
  (void)sources::AppendRuleTextLines(source, page, lines);
  (void)sources::JoinRuleText(source, lines);
  if (source.details) {
    for (const std::optional<web::Selector>* field :
         {&source.details->cover, &source.details->author, &source.details->status,
          &source.details->intro}) {
      if (*field) (void)page.Values(**field);
    }
  }
  // Once past its bound, a page gives nothing more.
  if (page.exhausted()) FUZZ_CHECK(page.Values(source.chapters.rows).empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const std::string_view json = input.Piece();
  const std::string_view pageText = input.Rest();
  std::string error = "left over";
  const std::optional<sources::RuleSource> source = sources::ReadRuleSource(json, error);
  if (!source) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  FUZZ_CHECK(error.empty());
  FUZZ_CHECK(sources::IsRuleKey(source->key));
  FUZZ_CHECK(!source->name.empty());
  FUZZ_CHECK(!source->host.empty() && source->host.find('/') == std::string::npos);
  FUZZ_CHECK(source->scheme == "http" || source->scheme == "https");
  FUZZ_CHECK(source->search.path.find("{query}") != std::string::npos || source->search.post);
  if (source->search.post) FUZZ_CHECK(source->search.post->find("{query}") != std::string::npos);
  if (source->chapters.path) FUZZ_CHECK(source->chapters.path->find("{link}") != std::string::npos);
  for (const web::Selector* field :
       {&source->search.name, &source->search.author, &source->search.link, &source->chapters.name,
        &source->chapters.link}) {
    FUZZ_CHECK(!field->startsAtRoot());
  }
  RunSelectors(*source, pageText);
  return 0;
}
