#pragma once
// What tovi-cli prints of a book's download (library/book_download.h runs
// it), for `download` and `update`.

#include <string>

#include "cli/output.h"
#include "library/book_download.h"

namespace cli {

// The report's suspect chapters as JSON: [{"number", "name", "reason"}].
Json SuspectsJson(const library::DownloadReport& report);
// The same on stderr, one line each, for the plain output.
void PrintSuspects(const library::DownloadReport& report, const std::string& prefix = {});

}  // namespace cli
