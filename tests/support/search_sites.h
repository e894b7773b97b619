#pragma once
// The ten book sources' search pages at once: one loopback site per source,
// with the source's scheme, answering a search with that source's results
// fixture after a delay of its own. For the tests and the benchmark of a
// search of every source.

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "sources/source_table.h"
#include "support/loopback_site.h"

namespace testsupport {

class SearchSites {
 public:
  // Every source answers a search for `query` with its fixture page.
  explicit SearchSites(std::string query);

  LoopbackSite& site(int source) { return *sites_[static_cast<std::size_t>(source - 1)]; }
  const sources::SourceHosts& hosts() const { return hosts_; }
  // Source `source`'s answer comes after `delay`.
  void SetDelay(int source, std::chrono::milliseconds delay);
  // Source `source` sends the head of its answer and then nothing more.
  void Stall(int source);
  // Source `source` points at a port where nothing listens.
  void Refuse(int source);
  // tovi-cli's --host values, "1=127.0.0.1:PORT" and so on.
  std::vector<std::string> HostOptions() const;

 private:
  Route ResultsRoute(int source) const;
  void ServeResults(int source, Route route);

  std::string query_;
  std::array<std::unique_ptr<LoopbackSite>, sources::kSourceCount> sites_;
  sources::SourceHosts hosts_ = sources::SourceHosts::Defaults();
};

}  // namespace testsupport
