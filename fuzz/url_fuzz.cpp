// URL splitting and keyword encoding on any text. Input: a byte of options
// (bit 0 keep unreserved characters, bit 1 UTF-8 bytes), the URL, NUL, a
// keyword.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "text/charset.h"
#include "web/request_core.h"
#include "web/url.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A query string component read back: %XX as the byte, "+" as a space.
std::string Decode(std::string_view encoded) {
  std::string out;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '+') {
      out += ' ';
    } else if (encoded[i] == '%') {
      FUZZ_CHECK(i + 2 < encoded.size());
      const int high = HexValue(encoded[i + 1]);
      const int low = HexValue(encoded[i + 2]);
      FUZZ_CHECK(high >= 0 && low >= 0);
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += encoded[i];
    }
  }
  return out;
}

bool IsUnreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-._'()*").find(c) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const std::uint8_t options = input.Byte();
  const bool keepUnreserved = options & 1;
  const bool utf8 = options & 2;
  const std::string_view url = input.Piece();
  const std::string_view keyword = input.Rest();

  // The host is lower-cased, holds no "/", and holds a ":" only when the
  // port is kept.
  const std::string host = web::UrlHost(url, false);
  const std::string hostAndPort = web::UrlHost(url, true);
  FUZZ_CHECK(host.find_first_of("/ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos);
  FUZZ_CHECK(host.find(':') == std::string::npos);
  FUZZ_CHECK(hostAndPort.starts_with(host));
  (void)web::UrlPort(url);

  // The path is "/" or the end of the URL from a "/".
  const std::string path = web::UrlPath(url);
  FUZZ_CHECK(path.starts_with('/'));
  FUZZ_CHECK(path == "/" || url.ends_with(path));

  // What goes to libcurl: nothing in its path that it would refuse.
  const std::string curlUrl = web::detail::CurlUrl(std::string(url));
  if (host.empty()) {
    FUZZ_CHECK(curlUrl.empty());
  } else {
    const std::string origin = (web::IsHttpsUrl(url) ? "https://" : "http://") + host + ":" +
                               std::to_string(web::UrlPort(url));
    FUZZ_CHECK(curlUrl.starts_with(origin));
    for (const char c : std::string_view(curlUrl).substr(origin.size())) {
      FUZZ_CHECK(static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F);
    }
  }

  // The keyword's bytes (without NULs) come back from its encoding, which
  // holds only what a query string may.
  const std::string encoded =
      web::UrlEncode(keyword, {.keepUnreserved = keepUnreserved, .utf8 = utf8});
  for (const char c : encoded) {
    FUZZ_CHECK(c == '%' || c == '+' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') ||
               (keepUnreserved && IsUnreserved(c)));
  }
  std::string bytes = utf8 ? std::string(keyword) : text::EncodeText(keyword, "GB18030");
  std::erase(bytes, '\0');
  FUZZ_CHECK(Decode(encoded) == bytes);
  return 0;
}
