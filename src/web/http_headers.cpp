/*
 * Reads and builds the header and cookie text the fetchers exchange: header names are
 * recapitalised, cookie pairs are taken from Set-Cookie lines and merged with those sent, and the
 * status line, a named header and Retry-After are read from a raw response block. No function
 * keeps state between calls.
 */
#include "web/http_headers.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

#include "text/text_ops.h"

namespace web {

std::string NormalizeHeaderNames(std::string_view headerText) {
  std::vector<std::string> kept;
  for (std::string& line : text::Split(headerText, "\r\n")) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // Only a-z at the start of each dash-separated part is raised and other letters keep their
    // case, so "x-api-KEY: 1" becomes "X-Api-KEY: 1".
    bool startOfWord = true;
    for (size_t i = 0; i < colon; ++i) {
      char& c = line[i];
      if (startOfWord && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      startOfWord = c == '-';
    }
    kept.push_back(std::move(line));
  }
  return text::Join(kept, "\r\n");
}

std::string CollectSetCookies(std::string_view headerBlock) {
  std::string cookies;
  for (const std::string& line : text::Split(headerBlock, "\r\n")) {
    if (text::TextBefore(line, ": ") != "Set-Cookie") continue;
    std::string cookie;
    // With attributes, the pair lies between the first "Set-Cookie:" and the first ';', so
    // "Set-Cookie: sid=abc; Path=/" gives "sid=abc" once trimmed.
    if (line.find(';') != std::string::npos) {
      cookie = text::TextBetween(line, "Set-Cookie:", ";");
    } else {
      // Every "Set-Cookie:" removed, in any case.
      cookie = line;
      // FindForward counts from 1 and returns 0 when nothing is left; erasing the 11 bytes of
      // "Set-Cookie:" at at-1 moves the text that followed to where the search resumes.
      for (size_t at = text::FindForward(cookie, "Set-Cookie:", 1, true); at != 0;
           at = text::FindForward(cookie, "Set-Cookie:", static_cast<long>(at), true)) {
        cookie.erase(static_cast<size_t>(at - 1), 11);
      }
    }
    // A lone CR or LF inside the line ends the pair: cookie text is sent
    // back on a header line of its own and must never break it.
    if (size_t lineBreak = cookie.find_first_of("\r\n"); lineBreak != std::string::npos) {
      cookie.resize(lineBreak);
    }
    cookies += text::Trim(cookie);
    cookies += "; ";
  }
  if (cookies.size() >= 2) cookies.resize(cookies.size() - 2);
  return cookies;
}

std::string MergeCookies(std::string_view sent, std::string_view received) {
  // A trailing ';' gets a space so Split treats it as a separator rather than leaving it on the
  // last value.
  auto prepare = [](std::string_view text) {
    std::string t = text::Trim(text);
    if (t.ends_with(';')) t += ' ';
    return text::Split(t, "; ");
  };
  auto nameOf = [](const std::string& pair) {
    size_t eq = pair.find('=');
    return text::Trim(eq == std::string::npos ? pair : pair.substr(0, eq));
  };
  std::vector<std::string> list = prepare(received);
  // Names are checked against this copy only, so sent pairs appended below never hide later sent
  // pairs of the same name.
  const std::vector<std::string> receivedPairs = list;
  for (const std::string& pair : prepare(sent)) {
    const std::string name = nameOf(pair);
    bool known = std::any_of(receivedPairs.begin(), receivedPairs.end(),
                             [&](const std::string& r) { return nameOf(r) == name; });
    if (!known) list.push_back(pair);
  }
  // For example, sent "a=1; b=2" and received "b=3; c=deleted" give the list b=3, c=deleted, a=1,
  // and then the result "b=3; a=1".
  std::string joined;
  for (const std::string& pair : list) {
    if (pair.size() >= 8 && pair.ends_with("=deleted")) continue;
    joined += pair;
    joined += "; ";
  }
  if (joined.size() >= 2) joined.resize(joined.size() - 2);
  // Only whole pairs count as duplicates, and the first is kept; "a=1" and "a=2" both stay.
  std::vector<std::string> unique;
  for (std::string& pair : text::Split(joined, "; ")) {
    if (std::find(unique.begin(), unique.end(), pair) == unique.end()) unique.push_back(pair);
  }
  return text::Join(unique, "; ");
}

std::string HeaderValue(std::string_view headerText, std::string_view name) {
  for (const std::string& line : text::Split(headerText, "\r\n")) {
    // The name is an exact-case prefix match, so "Content" also takes a "Content-Type" line; the
    // first such line ends the search.
    if (line.starts_with(name)) return text::TextAfterLast(line, std::string(name) + ": ");
  }
  return {};
}

std::optional<std::chrono::seconds> RetryAfter(std::string_view headerBlock,
                                               std::chrono::system_clock::time_point now) {
  constexpr std::string_view kName = "retry-after:";
  constexpr std::chrono::seconds kLongest = std::chrono::hours(24);
  for (const std::string& line : text::Split(headerBlock, "\r\n")) {
    // The name is compared without case up to the colon; the first matching line decides, even
    // when its value cannot be read.
    if (!text::EqualsNoCase(std::string_view(line).substr(0, kName.size()), kName)) continue;
    const std::size_t first = line.find_first_not_of(" \t", kName.size());
    const std::size_t last = line.find_last_not_of(" \t");
    const std::string value =
        first == std::string::npos ? std::string() : line.substr(first, last + 1 - first);
    if (value.empty()) return std::nullopt;
    if (std::all_of(value.begin(), value.end(),
                    [](unsigned char c) { return std::isdigit(c) != 0; })) {
      // Digits beyond a day's worth only say "a long time".
      if (value.size() > 6) return kLongest;
      // Six digits at most keep std::stol from overflowing; "90000" is cut to 86400.
      return std::min(kLongest, std::chrono::seconds(std::stol(value)));
    }
    // The three date forms HTTP allows (and a few more curl reads alike).
    const time_t when = curl_getdate(value.c_str(), nullptr);
    if (when == -1) return std::nullopt;
    const auto wait =
        std::chrono::ceil<std::chrono::seconds>(std::chrono::system_clock::from_time_t(when) - now);
    // A partial second rounds up, and a date already past clamps to zero.
    return std::clamp(wait, std::chrono::seconds(0), kLongest);
  }
  return std::nullopt;
}

std::string StatusText(std::string_view headerBlock) {
  // "HTTP/1.1 " is nine bytes.
  if (headerBlock.size() <= 9) return {};
  const std::string_view rest = headerBlock.substr(9);
  return std::string(rest.substr(0, rest.find("\r\n")));
}

long StatusCode(std::string_view headerBlock) {
  const std::string text = StatusText(headerBlock);
  long code = 0;
  // from_chars leaves 0 unless the text starts with a digit, so "404 Not Found" gives 404.
  std::from_chars(text.data(), text.data() + text.size(), code);
  return code;
}

}  // namespace web
