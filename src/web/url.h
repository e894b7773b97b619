#pragma once
// Splitting URLs the way the fetchers address servers, and encoding search
// keywords for query strings.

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

// Percent-encodes `text` for a query string. With keepUnreserved, ASCII
// letters, digits and - . _ ' ( ) * stay as they are; a space becomes "+";
// every other byte becomes %XX. The bytes are the UTF-8 of the text when
// utf8, else its GB18030 (GBK) bytes.
std::string UrlEncode(std::string_view text, bool keepUnreserved = false, bool utf8 = false);

}  // namespace web
