#pragma once
// The sources layer: the knowledge of the ten novel sites. Every fact about
// a source lives in its row below (name, scheme, default host, how its pages
// are written, how its keywords are encoded, how its search is fetched,
// cover packing); each kind of page has one table of markers, patterns and
// clean-up steps with one entry per source (search_adapters.cpp,
// chapter_lists.cpp, chapter_text.cpp, book_details.cpp), and the flow
// around them is written once. What source 7 does is its row and its entry
// in each of those tables.
//
// It uses the web and text layers and the shared message type. Results are
// values: rows and the messages a window would show. Every entry point is
// safe on any thread; a source number outside 1 to 10 gives an empty result
// without any fetch.

#include <array>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace sources {

inline constexpr int kSourceCount = 10;

// How a site writes its pages.
enum class PageCharset { kUtf8, kGbk };
// How a search keyword goes into a site's search URL.
enum class KeywordEncoding {
  kUtf8Bytes,     // UTF-8 bytes, unreserved characters kept
  kGbkBytes,      // GBK bytes, unreserved characters kept
  kGbkEveryByte,  // GBK bytes, every one percent-encoded
};
// How a site's search page is fetched.
enum class SearchFetch {
  kPage,      // the page fetcher
  kWinHttp,   // the second fetcher, with its own headers
  kGzipPage,  // the page fetcher, the body gzip-packed
};

struct SourceRow {
  int number;                // 1 to 10, the selector's order
  const char* name;          // "书源一": the selector's item and the settings key
  const char* scheme;        // "http" or "https"
  const char* defaultHost;   // until the settings name the real one
  PageCharset charset;       // of every page of the site
  KeywordEncoding keywords;  // in its search URL
  SearchFetch searchFetch;
  // The search window handles the user's input while this site's search
  // waits (the user may even start another search meanwhile).
  bool windowRunsDuringSearch;
  bool gzipCovers;  // cover pictures come gzip-packed
};

// The row of source `number`; null for any number but 1 to 10. The one
// place where a source number is checked.
const SourceRow* FindSource(int number);

// Every row, in number order.
std::span<const SourceRow> AllSources();

// The entry of `row`'s source in a per-kind table.
template <typename Entry>
const Entry& EntryFor(const std::array<Entry, kSourceCount>& table, const SourceRow& row) {
  return table[static_cast<std::size_t>(row.number - 1)];
}

// A page of the source's site as text: decoded from GBK, or checked UTF-8.
std::string PageText(const SourceRow& row, std::string_view bytes);

inline constexpr const char* kHotListKey = "热门榜";
inline constexpr const char* kHostSection = "主机";

// Where the sources and the ranking service live: a setting, with the
// rows' defaults until the settings file or tovi-cli's --host say otherwise.
struct SourceHosts {
  // host or host:port, index 0 for source 1.
  std::array<std::string, kSourceCount> sources;
  std::string hotList;
  // The hosts [主机] gives rule sources, by key.
  std::map<std::string, std::string, std::less<>> rules;

  static SourceHosts Defaults();
  const std::string& Host(const SourceRow& row) const;
  // False while the source's host is empty or still the row's reserved
  // default: nothing would answer there.
  bool IsSet(const SourceRow& row) const;
  // True when the ranking service's host differs from the build's default.
  bool HotListSet() const;
};

// What is wrong with `spec` as the value of a host setting, "HOST" or
// "HOST:PORT", in one English sentence for tovi-cli; empty when nothing is.
// A host is a name of dot-separated labels (letters, digits, hyphens
// inside) or an IPv4 address; a port a number from 1 to 65535.
std::string HostSpecProblem(std::string_view spec);

// Scheme, "://" and host, no trailing slash.
std::string SourceOrigin(const SourceHosts& hosts, const SourceRow& row);

}  // namespace sources
