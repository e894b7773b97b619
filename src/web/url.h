#pragma once
// Splitting URLs the way the fetchers address servers, and encoding search
// keywords for query strings.

#include <optional>
#include <string>
#include <string_view>

namespace web {

// The host of `url`, lower-cased, with ":port" kept only when keepPort.
// A URL without scheme counts as http.
std::string UrlHost(std::string_view url, bool keepPort = false);
// The port given in the URL, else 443 for https and 80 for anything else.
int UrlPort(std::string_view url);
// Everything from the first "/" after the host, query and fragment
// included; "/" when there is none.
std::string UrlPath(std::string_view url);
// True when the URL starts with "https://" in any case.
bool IsHttpsUrl(std::string_view url);

// `link` as found on the page at `base` (an absolute http or https URL),
// made absolute as a browser would: a full URL, "//host/...", "/path",
// "?query", "#fragment" or a path relative to the page's folder (with "."
// and ".." steps taken). std::nullopt when the result is not an http or
// https URL (javascript:, mailto:, data:...), or for an empty link.
std::optional<std::string> ResolveLink(std::string_view base, std::string_view link);

// How UrlEncode writes a text.
struct UrlEncoding {
  // true: ASCII letters, digits and - . _ ' ( ) * stay as they are; false:
  // they are %XX like every other byte but the space.
  bool keepUnreserved = false;
  // true: the text's UTF-8 bytes; false: its GB18030 (GBK) bytes.
  bool utf8 = false;
};

// Percent-encodes `text` for a query string: a space becomes "+", every
// other byte %XX unless `encoding` keeps it.
std::string UrlEncode(std::string_view text, UrlEncoding encoding = {});

}  // namespace web
