// The hot list's reader on any ranking page. Input: the page as the site
// would send it. It is read twice, as two pages of the same list.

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

  discover::HotListOutcome outcome;
  discover::ReadRankingPage(page, outcome);
  const std::size_t rows = outcome.rows.size();
  // A page adds books or says why it adds none, never both.
  FUZZ_CHECK(outcome.messages.size() == (rows == 0 ? 1u : 0u));
  for (std::size_t i = 0; i < rows; ++i) {
    const discover::HotListRow& row = outcome.rows[i];
    FUZZ_CHECK(row.number == std::to_string(i + 1));
    FUZZ_CHECK(text::IsValidUtf8(row.name));
    FUZZ_CHECK(text::IsValidUtf8(row.type) && row.type.find("·") != std::string::npos);
    FUZZ_CHECK(text::IsValidUtf8(row.link) && row.link.starts_with("https:"));
  }

  // The same page again lists the same books, numbered on from the first.
  discover::ReadRankingPage(page, outcome);
  FUZZ_CHECK(outcome.rows.size() == 2 * rows);
  FUZZ_CHECK(outcome.messages.size() == (rows == 0 ? 2u : 0u));
  for (std::size_t i = 0; i < rows; ++i) {
    discover::HotListRow again = outcome.rows[rows + i];
    FUZZ_CHECK(again.number == std::to_string(rows + i + 1));
    again.number = outcome.rows[i].number;
    FUZZ_CHECK(again == outcome.rows[i]);
  }
  return 0;
}
