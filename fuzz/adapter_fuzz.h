#pragma once
// What the page-reading targets share: the source a page is for, the sites'
// hosts and fetchers that never reach a real site, and the check that every
// text an adapter gives the windows is UTF-8.

#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "sources/source_table.h"
#include "text/utf8.h"
#include "web/network_settings.h"
#include "web/page_fetcher.h"
#include "web/winhttp_fetcher.h"

namespace fuzz {

// Sources 1 to 10 from the low seven bits of the first input byte, with
// numbers outside them too (nothing may happen then).
inline int SourceNumber(Input& input) {
  return (input.Byte() & 0x7F) % 12;
}

// Every host refuses at once; no fetch waits long.
inline const sources::SourceHosts& RefusingHosts() {
  static const sources::SourceHosts hosts = [] {
    sources::SourceHosts h;
    h.sources.fill("127.0.0.1:9");
    h.hotList = "127.0.0.1:9";
    return h;
  }();
  return hosts;
}

inline web::NetworkSettings ShortFetches() {
  web::NetworkSettings settings;
  settings.connectTimeoutSeconds = 1;
  settings.receiveSilenceSeconds = 1;
  settings.totalTimeoutMs = 2000;
  return settings;
}

inline const web::PageFetcher& Fetcher() {
  static const web::PageFetcher fetcher(ShortFetches());
  return fetcher;
}

inline const web::WinHttpFetcher& WinHttp() {
  static const web::WinHttpFetcher fetcher(ShortFetches());
  return fetcher;
}

inline void CheckText(const std::string& text) {
  FUZZ_CHECK(text::IsValidUtf8(text));
}

// Rows are numbered 1, 2, ... in order.
template <typename Rows>
void CheckNumbers(const Rows& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    FUZZ_CHECK(rows[i].number == std::to_string(i + 1));
  }
}

}  // namespace fuzz
