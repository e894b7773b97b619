// The book-details readers on any book page. Input: a byte for the source
// (1 to 10, or outside them), then the page as the site would send it.

#include <cstddef>
#include <cstdint>
#include <string>

#include "adapter_fuzz.h"
#include "sources/book_pages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const int source = fuzz::SourceNumber(input);
  const std::string_view page = input.Rest();

  const sources::SiteContext context{fuzz::Fetcher(), fuzz::RefusingHosts()};
  const sources::DetailsOutcome outcome =
      sources::ReadBookDetailsPage(context, source, page, "书名", "作者");
  const bool refused = source == 2 || source == 6 || !sources::FindSource(source);
  FUZZ_CHECK(outcome.openWindow == !refused);
  if (refused) {
    FUZZ_CHECK(outcome.details == sources::BookDetails{});
    return 0;
  }
  FUZZ_CHECK(outcome.messages.empty());
  const sources::BookDetails& d = outcome.details;
  for (const std::string* field :
       {&d.coverLink, &d.author, &d.title, &d.updated, &d.status, &d.latest, &d.description}) {
    fuzz::CheckText(*field);
  }
  return 0;
}
