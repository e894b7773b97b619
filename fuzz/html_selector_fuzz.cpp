// Selectors over pages: any selector text either compiles or is refused
// with a reason; a compiled one runs over any page without harm, and the
// links found on it resolve to http or https URLs only. Input: the
// selector, NUL, the page.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "web/html_selector.h"
#include "web/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const std::string_view text = input.Piece();
  const std::string_view page = input.Rest();
  std::string error;
  const std::optional<web::Selector> selector = web::Selector::Compile(text, error);
  FUZZ_CHECK(selector.has_value() != !error.empty());
  const web::HtmlPage html(page);
  if (!selector) return 0;
  for (const std::string& value : html.Values(*selector)) {
    // Values are trimmed, their white space runs made one space.
    FUZZ_CHECK(value.empty() || (value.front() != ' ' && value.back() != ' '));
    FUZZ_CHECK(value.find("  ") == std::string::npos);
    if (const auto link = web::ResolveLink("https://books.example.org/a/b.html", value)) {
      std::string scheme = link->substr(0, 8);
      for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      FUZZ_CHECK(scheme.starts_with("http://") || scheme.starts_with("https://"));
    }
  }
  for (const web::HtmlNode node : html.Select(*selector)) (void)html.TextWithLines(node);
  return 0;
}
