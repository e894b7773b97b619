#pragma once
// Cover pictures: one plain GET with no header, agent or cookie of the page
// fetcher, through a session of its own. Safe to call from many threads.

#include <memory>
#include <string>

#include "web/network_settings.h"

namespace web {

namespace detail {
class CurlSession;
}

class CoverFetcher {
 public:
  explicit CoverFetcher(NetworkSettings settings = {});
  ~CoverFetcher();
  CoverFetcher(const CoverFetcher&) = delete;
  CoverFetcher& operator=(const CoverFetcher&) = delete;

  // The whole body of `url`, or empty bytes when anything fails (an error
  // status included).
  std::string Fetch(const std::string& url) const;

 private:
  std::unique_ptr<detail::CurlSession> session_;
};

}  // namespace web
