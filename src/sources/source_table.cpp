#include "sources/source_table.h"

namespace sources {

const std::array<const char*, kSourceCount> kSourceNames = {"书源一", "书源二", "书源三", "书源四",
                                                            "书源五", "书源六", "书源七", "书源八",
                                                            "书源九", "书源十"};

namespace {

// Which sites speak https.
constexpr std::array<bool, kSourceCount> kHttps = {true,  false, false, true, false,
                                                   false, false, true,  true, true};

}  // namespace

SourceHosts SourceHosts::Defaults() {
  SourceHosts hosts;
  // The sites' real hosts are set by the user; these reserved names make an
  // unset host fail at once instead of reaching a stranger's server.
  for (int i = 0; i < kSourceCount; ++i) {
    hosts.sources[static_cast<size_t>(i)] = "source" + std::to_string(i + 1) + ".invalid";
  }
  hosts.hotList = "www.qidian.com";
  return hosts;
}

const std::string& SourceHosts::Host(int source) const {
  static const std::string kNone;
  if (source < 1 || source > kSourceCount) return kNone;
  return sources[static_cast<size_t>(source - 1)];
}

const char* SourceScheme(int source) {
  if (source < 1 || source > kSourceCount) return "";
  return kHttps[static_cast<size_t>(source - 1)] ? "https" : "http";
}

std::string SourceOrigin(const SourceHosts& hosts, int source) {
  if (source < 1 || source > kSourceCount) return {};
  return std::string(SourceScheme(source)) + "://" + hosts.Host(source);
}

}  // namespace sources
