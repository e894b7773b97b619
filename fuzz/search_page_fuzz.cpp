// The search adapters on any result page. Input: a byte for the source
// (1 to 10, or outside them), then the page as the site would send it.
// Source 5 fetches the further pages its pager lists, from a host that
// refuses at once.

#include <cstddef>
#include <cstdint>
#include <string>

#include "adapter_fuzz.h"
#include "sources/search_adapters.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const int source = fuzz::SourceNumber(input);
  const std::string_view page = input.Rest();

  const sources::SearchContext context{fuzz::Fetcher(), fuzz::WinHttp(), fuzz::RefusingHosts()};
  const sources::SearchOutcome outcome = sources::ReadSearchPage(context, source, "星河", page);
  if (!sources::FindSource(source)) {
    FUZZ_CHECK(outcome.rows.empty() && outcome.messages.empty());
    return 0;
  }
  // A message only when there are no rows.
  FUZZ_CHECK(outcome.rows.empty() || outcome.messages.empty());
  fuzz::CheckNumbers(outcome.rows);
  for (const sources::SearchResultRow& row : outcome.rows) {
    fuzz::CheckText(row.name);
    fuzz::CheckText(row.author);
    fuzz::CheckText(row.link);
  }
  return 0;
}
