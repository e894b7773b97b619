#include "web/cover_fetcher.h"

#include <utility>

#include "web/request_core.h"

namespace web {

CoverFetcher::CoverFetcher(NetworkSettings settings)
    : session_(std::make_unique<detail::CurlSession>(std::move(settings))) {}

CoverFetcher::~CoverFetcher() = default;

std::string CoverFetcher::Fetch(const std::string& url) const {
  // libcurl's own "Accept: */*" would be a header of ours; only Host goes out.
  detail::HeaderList headers;
  headers.Suppress("Accept");
  detail::RequestSpec spec;
  spec.url = url;
  spec.headers = &headers;
  detail::TransferResult transfer = session_->Run(spec);
  if (!transfer.sent() || transfer.code != CURLE_OK || transfer.httpStatus < 200 ||
      transfer.httpStatus >= 300) {
    return {};
  }
  return std::move(transfer.body);
}

}  // namespace web
