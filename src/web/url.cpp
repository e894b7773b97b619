/*
 * Splits and builds URLs as plain strings. UrlHost lower-cases the URL and adds a scheme when it
 * has none before cutting out the host, and UrlPort and UrlPath both start from what UrlHost
 * returns. UrlEncode turns a keyword into query-string bytes, re-encoding it as GB18030 first
 * unless UTF-8 is asked for. ResolveLink cuts the base into origin, path and query, merges the
 * link into them and has RemoveDotSegments tidy the merged path.
 */
#include "web/url.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <vector>

#include "text/charset.h"
#include "text/text_ops.h"

namespace web {

bool IsHttpsUrl(std::string_view url) {
  return text::AsciiLower(url.substr(0, 8)) == "https://";
}

std::string UrlHost(std::string_view url, bool keepPort) {
  std::string lower = text::AsciiLower(url);
  if (!lower.ends_with('/')) lower += '/';
  std::string prefix = "https://";
  if (!lower.starts_with(prefix)) {
    prefix = "http://";
    if (lower.find(prefix) == std::string::npos) lower.insert(0, prefix);
  }
  std::string host = text::TextBetween(lower, prefix, "/");
  if (!keepPort) {
    // Without keepPort, "h.org:81" becomes "h.org"; an IPv4 host has no colon and is kept whole.
    if (size_t colon = host.find(':'); colon != std::string::npos) host.resize(colon);
  }
  return host;
}

int UrlPort(std::string_view url) {
  std::string host = UrlHost(url, true);
  if (size_t colon = host.rfind(':'); colon != std::string::npos) {
    // Like atoi: the leading digits, 0 when there are none.
    int port = 0;
    std::string_view digits = std::string_view(host).substr(colon + 1);
    std::from_chars(digits.data(), digits.data() + digits.size(), port);
    return port;
  }
  return text::AsciiLower(url.substr(0, 5)) == "https" ? 443 : 80;
}

std::string UrlPath(std::string_view url) {
  // Look for the host only after the scheme, so a short host name cannot be
  // found inside "http" itself.
  std::string lower = text::AsciiLower(url);
  size_t schemeEnd = lower.find("://");
  size_t from = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
  size_t at = lower.find(UrlHost(url, false), from);
  if (at == std::string::npos) return "/";
  // The slash is searched in the original url rather than the lowered copy, so the returned path
  // keeps its case.
  size_t slash = url.find('/', at);
  if (slash == std::string_view::npos) return "/";
  return std::string(url.substr(slash));
}

std::string UrlEncode(std::string_view text, UrlEncoding encoding) {
  const bool keepUnreserved = encoding.keepUnreserved;
  // For GB18030, EncodeText makes the bytes. Either way every byte is then handled on its own, so
  // one multi-byte character becomes several %XX groups.
  const std::string bytes = encoding.utf8 ? std::string(text) : text::EncodeText(text, "GB18030");
  std::string out;
  out.reserve(bytes.size() * 3);
  for (unsigned char c : bytes) {
    // NUL bytes are dropped, not encoded.
    if (c == 0) continue;
    bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '\'' || c == '(' || c == ')' ||
                      c == '*';
    // With keepUnreserved false even letters are escaped: "ab" becomes "%61%62".
    if (keepUnreserved && unreserved) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      char hex[4];
      // "%02X" writes two upper-case hex digits, and the four-byte buffer holds "%XX" and its
      // terminator.
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

namespace {

// "a/b/../c/./d" as "a/c/d": RFC 3986's removal of dot segments.
std::string RemoveDotSegments(std::string_view path) {
  std::vector<std::string> kept;
  std::size_t start = 0;
  const bool absolute = path.starts_with('/');
  if (absolute) start = 1;
  bool trailing = false;
  // Running up to and including path.size() yields a final empty segment after a trailing slash,
  // and that segment is kept, so "a/" stays "a/". An empty path gives one empty segment and the
  // result "".
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    // Only the last segment can set this. Example: "/a/b/.." keeps ["a"], which is written as
    // "/a", and the flag then adds the slash to give "/a/".
    trailing = end == path.size() && (segment == "." || segment == "..");
    if (segment == "..") {
      // A ".." with nothing left to remove is dropped, so "/../a" becomes "/a".
      if (!kept.empty()) kept.pop_back();
    } else if (segment != ".") {
      kept.emplace_back(segment);
    }
    start = end + 1;
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  if (trailing && !out.ends_with('/')) out += '/';
  return out;
}

bool IsHttpUrl(std::string_view url) {
  const auto startsNoCase = [url](std::string_view prefix) {
    return url.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), url.begin(), [](char a, char b) {
             return a == std::tolower(static_cast<unsigned char>(b));
           });
  };
  return (startsNoCase("http://") && url.size() > 7) ||
         (startsNoCase("https://") && url.size() > 8);
}

}  // namespace

std::optional<std::string> ResolveLink(std::string_view base, std::string_view link) {
  while (!link.empty() && std::isspace(static_cast<unsigned char>(link.front())))
    link.remove_prefix(1);
  while (!link.empty() && std::isspace(static_cast<unsigned char>(link.back())))
    link.remove_suffix(1);
  // Surrounding whitespace is trimmed from the link first. The base must itself be an http or
  // https URL, or nothing is resolved.
  if (link.empty() || !IsHttpUrl(base)) return std::nullopt;
  // A scheme of its own: kept only when it is http or https.
  const std::size_t colon = link.find(':');
  const std::size_t firstOther = link.find_first_of("/?#");
  if (colon != std::string_view::npos &&
      (firstOther == std::string_view::npos || colon < firstOther)) {
    if (!IsHttpUrl(link)) return std::nullopt;
    return std::string(link);
  }
  // "://" is known to be present because IsHttpUrl(base) passed above.
  const std::size_t schemeEnd = base.find("://") + 3;
  const std::size_t hostEnd = std::min(base.find_first_of("/?#", schemeEnd), base.size());
  const std::string_view origin = base.substr(0, hostEnd);
  if (link.starts_with("//")) return std::string(base.substr(0, schemeEnd - 2)) + std::string(link);
  std::string_view basePath = base.substr(hostEnd);
  const std::size_t fragment = basePath.find('#');
  if (fragment != std::string_view::npos) basePath = basePath.substr(0, fragment);
  // A fragment link keeps the base's path and query but not its fragment: on ".../p?q#f", the link
  // "#g" gives ".../p?q#g".
  if (link.starts_with('#')) return std::string(origin) + std::string(basePath) + std::string(link);
  const std::size_t query = basePath.find('?');
  const std::string_view pathOnly =
      query == std::string_view::npos ? basePath : basePath.substr(0, query);
  if (link.starts_with('?')) {
    return std::string(origin) + std::string(pathOnly.empty() ? "/" : pathOnly) + std::string(link);
  }
  // The link's own query and fragment stay as they are.
  const std::size_t linkTail = std::min(link.find_first_of("?#"), link.size());
  const std::string_view linkPath = link.substr(0, linkTail);
  std::string merged;
  if (linkPath.starts_with('/')) {
    merged = std::string(linkPath);
  } else {
    const std::size_t slash = pathOnly.rfind('/');
    merged = (slash == std::string_view::npos ? std::string("/")
                                              : std::string(pathOnly.substr(0, slash + 1))) +
             std::string(linkPath);
  }
  // The link's own query and fragment are appended after dot removal, so a "?a=../b" is left
  // untouched.
  return std::string(origin) + RemoveDotSegments(merged) + std::string(link.substr(linkTail));
}

}  // namespace web
