#pragma once
// The web layer: turning a URL into page bytes over HTTP and HTTPS, and the
// tools to read what comes back. Three fetchers (this one, WinHttpFetcher
// and CoverFetcher) share one request core (request_core.h, internal);
// beside them URLs and keyword encoding (url.h), header and cookie text
// (http_headers.h), gzip (gzip.h) and the pattern matcher the adapters cut
// pages with (pattern_matcher.h). It uses the text layer, libcurl, OpenSSL,
// zlib and PCRE2, and nothing above it. Fetchers are safe on many threads
// at once; a failed fetch is an empty body or a result that says so, never
// a throw.
//
// This header: fetching pages the way a browser of the sites' era does: a
// GET (or another verb) with browser-like headers, redirects followed,
// cookies kept in the fetcher's own store. Every page the program reads
// comes through here.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "web/http_verb.h"
#include "web/network_settings.h"

namespace web {

namespace detail {
class CurlSession;
}

// The request, field by field; the defaults make the plain GET every
// adapter sends.
struct PageRequest {
  std::string url;  // with or without scheme
  HttpVerb method = HttpVerb::kGet;
  std::string postText;  // body as text
  // Cookie text to send. When given at all (even empty) the fetcher's cookie
  // store is bypassed for this request.
  std::optional<std::string> sendCookies;
  std::string extraHeaders;  // header lines separated by "\r\n"
  bool noRedirect = false;
  std::string postBytes;     // body bytes; used instead of postText when not empty
  std::string proxy;         // empty: direct
  bool mergeCookies = true;  // merge sendCookies into receivedCookies
  bool addDefaultHeaders = true;
  bool normalizeHeaderNames = true;
  bool socksProxy = false;
  // Set from another thread to end the fetch at once (a download that is
  // being stopped); the result then counts as failed.
  const std::atomic<bool>* cancel = nullptr;
};

struct PageResult {
  // The response body, whatever the status; when the transfer failed, what
  // arrived before (nothing when the answer passed the size bound).
  std::string body;
  std::string receivedCookies;  // name=value of each Set-Cookie line, "; " between
  std::string responseHeaders;  // the raw header block of the last response
  bool setUp = false;           // false: the request could not be set up (body empty)
  bool complete = false;        // the whole answer arrived, within the bounds
  long httpStatus = 0;          // 0 when no answer came
  std::string error;            // what went wrong, for logs; empty on success
};

inline constexpr const char* kDefaultAgent = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

// The header text and agent a request is sent with (no network involved).
struct PreparedHeaders {
  std::string headerText;  // lines separated by "\r\n", no final line break
  std::string agent;
};
PreparedHeaders PreparePageHeaders(const PageRequest& request);

class PageFetcher {
 public:
  explicit PageFetcher(NetworkSettings settings = {});
  ~PageFetcher();
  PageFetcher(const PageFetcher&) = delete;
  PageFetcher& operator=(const PageFetcher&) = delete;

  // The body of `url` fetched with the default GET; empty on failure.
  std::string Fetch(const std::string& url) const;
  PageResult Fetch(const PageRequest& request) const;

  const NetworkSettings& settings() const;

 private:
  std::unique_ptr<detail::CurlSession> session_;
};

}  // namespace web
