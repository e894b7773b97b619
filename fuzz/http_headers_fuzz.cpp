// Header and cookie text, and the header text both fetchers build from a
// request, on any fields. Input: a byte of flags (bit 0 no redirect, 1 add
// default headers, 2 normalise names, 3 cookies given, 4 merge cookies),
// a byte for the verb (-1 to 9, past both ends of the list), then the URL,
// NUL, extra header lines, NUL, the cookies sent, NUL, a response header
// block, NUL, a header name.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "text/text_ops.h"
#include "web/http_headers.h"
#include "web/page_fetcher.h"
#include "web/request_core.h"
#include "web/winhttp_fetcher.h"

namespace {

// The lines a header text holds, as the request core splits it.
std::vector<std::string> Lines(std::string_view headerText) {
  return text::Split(headerText, "\r\n");
}

void CheckCookieList(const std::string& cookies) {
  const std::vector<std::string> pairs = text::Split(cookies, "; ");
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    FUZZ_CHECK(!pairs[i].ends_with("=deleted"));
    FUZZ_CHECK(std::find(pairs.begin() + static_cast<std::ptrdiff_t>(i) + 1, pairs.end(),
                         pairs[i]) == pairs.end());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const std::uint8_t flags = input.Byte();
  const web::HttpVerb method = web::VerbFromNumber(input.Byte() % 11 - 1);
  const std::string url(input.Piece());
  const std::string extraHeaders(input.Piece());
  const std::string cookies(input.Piece());
  const std::string responseHeaders(input.Piece());
  const std::string name(input.Rest());

  // Names normalised: every line has a colon, a second pass changes nothing.
  const std::string normalized = web::NormalizeHeaderNames(extraHeaders);
  for (const std::string& line : Lines(normalized)) FUZZ_CHECK(line.find(':') != std::string::npos);
  FUZZ_CHECK(web::NormalizeHeaderNames(normalized) == normalized);
  FUZZ_CHECK(text::AsciiLower(normalized) ==
             text::AsciiLower(web::NormalizeHeaderNames(text::AsciiLower(extraHeaders))));

  // Cookies: one pair per Set-Cookie line, never a line break whatever the
  // response hides in its lines, merged without deleted or repeated pairs.
  const std::string received = web::CollectSetCookies(responseHeaders);
  FUZZ_CHECK(received.find_first_of("\r\n") == std::string::npos);
  const std::string merged = web::MergeCookies(cookies, received);
  CheckCookieList(merged);
  const std::string value = web::HeaderValue(responseHeaders, name);
  FUZZ_CHECK(value.find("\r\n") == std::string::npos);

  // The page fetcher's request: the agent is one line, and what the request
  // core makes of the header text has no empty line (that would end the
  // header block) and no line break inside a line.
  web::PageRequest page;
  page.url = url;
  page.method = method;
  page.extraHeaders = extraHeaders;
  page.noRedirect = flags & 1;
  page.addDefaultHeaders = flags & 2;
  page.normalizeHeaderNames = flags & 4;
  if (flags & 8) page.sendCookies = cookies;
  page.mergeCookies = flags & 16;
  const web::PreparedHeaders prepared = web::PreparePageHeaders(page);
  FUZZ_CHECK(prepared.agent.find("\r\n") == std::string::npos);
  web::detail::HeaderList list;
  list.AddRequestHeaders(prepared.headerText);
  for (const curl_slist* entry = list.get(); entry; entry = entry->next) {
    const std::string_view line = entry->data;
    FUZZ_CHECK(!line.empty() && line.find("\r\n") == std::string_view::npos);
  }
  if (page.addDefaultHeaders) {
    for (const char* wanted : {"Accept:", "Referer:", "Accept-Language:"}) {
      FUZZ_CHECK(text::ContainsNoCase(prepared.headerText, wanted));
    }
  }

  // The second fetcher's request: its default lines are there when asked.
  web::WinHttpRequest winHttp;
  winHttp.url = url;
  winHttp.method = method;
  winHttp.extraHeaders = extraHeaders;
  winHttp.sendCookies = cookies;
  winHttp.noRedirect = flags & 1;
  winHttp.addDefaultHeaders = flags & 2;
  winHttp.normalizeHeaderNames = flags & 4;
  winHttp.mergeCookies = flags & 16;
  const std::string winHttpHeaders = web::PrepareWinHttpHeaders(winHttp);
  if (winHttp.addDefaultHeaders) {
    for (const char* wanted :
         {"User-Agent: ", "Accept: ", "Accept-Encoding: ", "Cache-Control: "}) {
      FUZZ_CHECK(text::ContainsNoCase(winHttpHeaders, wanted));
    }
  }
  return 0;
}
