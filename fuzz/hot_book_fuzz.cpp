// The hot list's reader of a ranked book's own page, on any page. Input:
// the page as the site would send it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "discover/hot_list.h"
#include "fuzz_input.h"
#include "text/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const std::string_view page = input.Rest();

  const discover::HotBook book = discover::ReadHotBookPage(page);
  for (const std::string* field :
       {&book.coverLink, &book.status, &book.author, &book.introduction}) {
    FUZZ_CHECK(text::IsValidUtf8(*field));
  }
  // A cover link is a whole link or none.
  FUZZ_CHECK(book.coverLink.empty() ||
             (book.coverLink.starts_with("https:") && book.coverLink.size() > 6));
  FUZZ_CHECK(book.introduction.find("<br>") == std::string::npos);
  // The page alone decides: read again, it gives the same.
  FUZZ_CHECK(discover::ReadHotBookPage(page) == book);
  return 0;
}
