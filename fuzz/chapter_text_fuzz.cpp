// The chapter-text rules on any chapter page. Input: a byte for the source
// (1 to 10, or outside them; bit 7 set: the reader's first view), then the
// page as the site would send it.

#include <cstddef>
#include <cstdint>
#include <string>

#include "adapter_fuzz.h"
#include "sources/book_pages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const std::uint8_t first = data && size ? data[0] : 0;
  const int source = fuzz::SourceNumber(input);
  const bool opening = first & 0x80;
  const std::string_view page = input.Rest();

  const sources::ChapterText chapter = sources::CutChapterText(source, page, opening);
  FUZZ_CHECK(!chapter.answered && chapter.httpStatus == 0);
  FUZZ_CHECK(chapter.markersFound || chapter.text.empty());
  fuzz::CheckText(chapter.text);
  return 0;
}
