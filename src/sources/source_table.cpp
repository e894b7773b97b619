/*
 * Holds the ten source rows, in number order, and the host settings built from them. FindSource is
 * the one place a number is range-checked; Host, IsSet, Defaults and EntryFor index by row.number
 * - 1 unchecked, so their rows must come from FindSource or AllSources. HostSpecProblem tests a
 * host setting the user typed, and SourceOrigin joins a row's scheme to its configured host.
 */
#include "sources/source_table.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "text/charset.h"
#include "text/utf8.h"

namespace sources {
namespace {

using enum PageCharset;
using enum KeywordEncoding;
using enum SearchFetch;

// The sites' real hosts are set by the user; the reserved .invalid names
// make an unset host fail at once instead of reaching a stranger's server.
constexpr std::array<SourceRow, kSourceCount> kRows = {{
    // number, name, scheme, default host, pages, keywords, search fetch,
    // window runs during search, gzip covers
    {1, "书源一", "https", "source1.invalid", kUtf8, kUtf8Bytes, kPage, false, false},
    {2, "书源二", "http", "source2.invalid", kUtf8, kUtf8Bytes, kPage, false, false},
    {3, "书源三", "http", "source3.invalid", kGbk, kUtf8Bytes, kPage, false, false},
    {4, "书源四", "https", "source4.invalid", kUtf8, kUtf8Bytes, kPage, false, false},
    {5, "书源五", "http", "source5.invalid", kGbk, kUtf8Bytes, kPage, false, false},
    {6, "书源六", "http", "source6.invalid", kUtf8, kUtf8Bytes, kPage, false, false},
    {7, "书源七", "http", "source7.invalid", kGbk, kGbkBytes, kPage, false, false},
    {8, "书源八", "https", "source8.invalid", kGbk, kGbkEveryByte, kWinHttp, true, false},
    {9, "书源九", "https", "source9.invalid", kGbk, kGbkEveryByte, kPage, false, false},
    {10, "书源十", "https", "source10.invalid", kUtf8, kUtf8Bytes, kGzipPage, false, true},
}};

}  // namespace

const SourceRow* FindSource(int number) {
  // 0 or 11 gives null here, so a bad number never reaches the table.
  if (number < 1 || number > kSourceCount) return nullptr;
  return &kRows[static_cast<std::size_t>(number - 1)];
}

std::span<const SourceRow> AllSources() {
  return kRows;
}

std::string PageText(const SourceRow& row, std::string_view bytes) {
  // GBK sites are decoded; every other page is only checked as UTF-8.
  return row.charset == kGbk ? text::FromGbk(bytes) : text::SanitizeUtf8(bytes);
}

SourceHosts SourceHosts::Defaults() {
  SourceHosts hosts;
  for (const SourceRow& row : kRows) {
    // Slot number - 1, the same slot Host reads back.
    hosts.sources[static_cast<std::size_t>(row.number - 1)] = row.defaultHost;
  }
  hosts.hotList = "www.qidian.com";
  return hosts;
}

const std::string& SourceHosts::Host(const SourceRow& row) const {
  return sources[static_cast<std::size_t>(row.number - 1)];
}

bool SourceHosts::IsSet(const SourceRow& row) const {
  const std::string& host = Host(row);
  // A reserved default counts as unset, so IsSet turns true only once the user names another host.
  return !host.empty() && host != row.defaultHost;
}

bool SourceHosts::HotListSet() const {
  // Compared against a fresh Defaults(), so the build's default lives in one place.
  return !hotList.empty() && hotList != Defaults().hotList;
}

std::string HostSpecProblem(std::string_view spec) {
  const std::string quoted = "'" + std::string(spec) + "'";
  // Must come first: the IPv6 test below reads spec.front().
  if (spec.empty()) return "the host is empty";
  if (spec.find("://") != std::string_view::npos || spec.find('/') != std::string_view::npos) {
    return quoted + " is a link, not a host: give the host name alone, without http:// or a path";
  }
  // One colon is read as a port below; a bracket or two colons as IPv6.
  if (spec.front() == '[' || std::count(spec.begin(), spec.end(), ':') > 1) {
    return quoted + " looks like an IPv6 address, which cannot be used here: give a host name " +
           "or an IPv4 address";
  }
  std::string host(spec);
  // "a.b:8080" splits into host "a.b" and port "8080".
  const size_t colon = spec.find(':');
  if (colon != std::string::npos) {
    host = spec.substr(0, colon);
    const std::string_view port = spec.substr(colon + 1);
    int n = 0;
    // from_chars takes no sign and may stop early: "80x" leaves end short of the port's end, and
    // "0" or "70000" fall outside 1 to 65535.
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || n < 1 ||
        n > 65535) {
      return "the port of " + quoted + " must be a number from 1 to 65535";
    }
    if (host.empty()) return quoted + " has a port but no host before it";
  }
  for (size_t i = 0; i < host.size(); ++i) {
    const char c = host[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-';
    if (!ok) {
      // Quotes the whole UTF-8 character that failed, never less than one byte.
      const size_t length = std::max<size_t>(1, text::Utf8SequenceLength(host, i));
      return quoted + " holds '" + host.substr(i, length) +
             "', which no host name has: use letters, digits, dots and hyphens";
    }
  }
  // Every character is ASCII by now, so this size counts characters.
  if (host.size() > 253) return quoted + " is longer than a host name can be (253 characters)";
  // Every label, empty ones included ("a..b", ".a", "a.").
  std::vector<std::string> labels(1);
  for (char c : host) {
    if (c == '.') {
      labels.emplace_back();
    } else {
      labels.back() += c;
    }
  }
  // Stays true only while every label is all digits, which sends the name to the IPv4 check.
  bool numeric = true;
  for (const std::string& label : labels) {
    if (label.empty()) return quoted + " has an empty part between dots";
    if (label.size() > 63) return quoted + " has a part longer than 63 characters";
    if (label.front() == '-' || label.back() == '-') {
      return quoted + " has a part that starts or ends with a hyphen";
    }
    if (label.find_first_not_of("0123456789") != std::string::npos) numeric = false;
  }
  // Digits and dots only: an IPv4 address, or nothing.
  if (numeric) {
    const bool fourBytes = labels.size() == 4 &&
                           std::all_of(labels.begin(), labels.end(), [](const std::string& label) {
                             return label.size() <= 3 && std::stoi(label) <= 255 &&
                                    (label.size() == 1 || label.front() != '0');
                           });
    if (!fourBytes) {
      return quoted + " is no IPv4 address: four numbers from 0 to 255 with dots between";
    }
  }
  return {};
}

std::string SourceOrigin(const SourceHosts& hosts, const SourceRow& row) {
  return std::string(row.scheme) + "://" + hosts.Host(row);
}

}  // namespace sources
