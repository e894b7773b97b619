#include "web/url.h"

#include <charconv>
#include <cstdio>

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
  size_t slash = url.find('/', at);
  if (slash == std::string_view::npos) return "/";
  return std::string(url.substr(slash));
}

std::string UrlEncode(std::string_view text, UrlEncoding encoding) {
  const bool keepUnreserved = encoding.keepUnreserved;
  const std::string bytes = encoding.utf8 ? std::string(text) : text::EncodeText(text, "GB18030");
  std::string out;
  out.reserve(bytes.size() * 3);
  for (unsigned char c : bytes) {
    if (c == 0) continue;
    bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '\'' || c == '(' || c == ')' ||
                      c == '*';
    if (keepUnreserved && unreserved) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace web
