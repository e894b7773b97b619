#include "sources/source_table.h"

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
  if (number < 1 || number > kSourceCount) return nullptr;
  return &kRows[static_cast<std::size_t>(number - 1)];
}

std::span<const SourceRow> AllSources() {
  return kRows;
}

std::string PageText(const SourceRow& row, std::string_view bytes) {
  return row.charset == kGbk ? text::FromGbk(bytes) : text::SanitizeUtf8(bytes);
}

SourceHosts SourceHosts::Defaults() {
  SourceHosts hosts;
  for (const SourceRow& row : kRows) {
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
  return !host.empty() && host != row.defaultHost;
}

bool SourceHosts::HotListSet() const {
  return !hotList.empty() && hotList != Defaults().hotList;
}

std::string SourceOrigin(const SourceHosts& hosts, const SourceRow& row) {
  return std::string(row.scheme) + "://" + hosts.Host(row);
}

}  // namespace sources
