// Cover pictures: one plain GET through a session of their own, so that no
// header, agent or cookie of the page fetcher goes with it.

#include <curl/curl.h>

#include <memory>
#include <string>
#include <utility>

#include "sources/book_pages.h"
#include "web/curl_session.h"
#include "web/gzip.h"

namespace sources {

using web::detail::CurlSession;

CoverFetcher::CoverFetcher(web::NetworkSettings settings)
    : session_(std::make_unique<CurlSession>(std::move(settings))) {}

CoverFetcher::~CoverFetcher() = default;

std::string CoverFetcher::Fetch(const std::string& url) const {
  const std::string target = web::detail::CurlUrl(url);
  if (target.empty()) return {};
  web::detail::HandleLease lease(*session_, CurlSession::Cookies::kNone);
  CURL* curl = lease.get();
  if (!curl) return {};

  // libcurl's own "Accept: */*" would be a header of ours; only Host goes out.
  web::detail::HeaderList headers;
  headers.Suppress("Accept");
  curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 20L);
  web::detail::TransferResult transfer = CurlSession::Perform(curl);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);

  if (transfer.code != CURLE_OK || transfer.httpStatus < 200 || transfer.httpStatus >= 300) {
    return {};
  }
  return std::move(transfer.body);
}

std::string LoadCover(const CoverFetcher& fetcher, int source, const std::string& coverLink) {
  std::string bytes = fetcher.Fetch(coverLink);
  return source == 10 ? web::GzipDecompress(bytes) : bytes;
}

}  // namespace sources
