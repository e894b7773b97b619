// The chapter-list readers on any book page. Input: a byte for the source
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
  const std::string bookLink = "http://127.0.0.1:9/book/1/";
  const sources::ChapterListOutcome outcome =
      sources::ReadChapterListPage(context, source, bookLink, page);
  const sources::SourceRow* row = sources::FindSource(source);
  if (!row) {
    FUZZ_CHECK(outcome.rows.empty() && outcome.messages.empty() && !outcome.closeWindow);
    return 0;
  }
  // A message only when there are no chapters; only source 4 closes its
  // window, and then with nothing listed.
  FUZZ_CHECK(outcome.rows.empty() || outcome.messages.empty());
  FUZZ_CHECK(!outcome.closeWindow || (source == 4 && outcome.rows.empty()));
  fuzz::CheckNumbers(outcome.rows);
  for (const sources::ChapterRow& chapter : outcome.rows) {
    fuzz::CheckText(chapter.name);
    fuzz::CheckText(chapter.link);
  }
  return 0;
}
