#pragma once
// The ten book sources and the ranking service: where each one lives. Hosts
// are settings: the build carries defaults, the settings file (section
// "主机") and tovi-cli's --host override them.

#include <array>
#include <string>

namespace sources {

inline constexpr int kSourceCount = 10;

// "书源一" ... "书源十": the selector's items and the settings keys.
extern const std::array<const char*, kSourceCount> kSourceNames;
inline constexpr const char* kHotListKey = "热门榜";
inline constexpr const char* kHostSection = "主机";

struct SourceHosts {
  // host or host:port, index 0 for source 1.
  std::array<std::string, kSourceCount> sources;
  std::string hotList;

  static SourceHosts Defaults();
  // Source `source` (1 to 10); empty for any other number.
  const std::string& Host(int source) const;
};

// "https" or "http", as each source's site is reached.
const char* SourceScheme(int source);
// Scheme, "://" and host, no trailing slash; empty for a bad source number.
std::string SourceOrigin(const SourceHosts& hosts, int source);

}  // namespace sources
