#pragma once
// The second way of fetching a page, for the sites that want it: its own
// default headers, time-outs, Basic credentials for the server and the
// proxy, numbered error texts, no cookie store, and a body decoded by the
// character set the page declares.

#include <functional>
#include <memory>
#include <string>

#include "web/http_verb.h"
#include "web/network_settings.h"

namespace web {

namespace detail {
class CurlSession;
}

struct WinHttpRequest {
  std::string url;
  HttpVerb method = HttpVerb::kGet;
  std::string postText;
  std::string sendCookies;
  std::string receivedCookies;  // the response's cookies are appended to this
  std::string extraHeaders;
  bool noRedirect = false;
  std::string userName;  // server Basic credentials, with password
  std::string password;
  std::string proxy;          // empty: direct
  std::string proxyUserName;  // proxy Basic credentials, with proxyPassword
  std::string proxyPassword;
  int timeoutSeconds = 0;  // 0 or less: 30 seconds
  bool mergeCookies = true;
  bool addDefaultHeaders = true;
  std::string postBytes;  // used instead of postText when not empty
  bool normalizeHeaderNames = true;
};

struct WinHttpResult {
  std::string text;              // the body as text (UTF-8), empty on failure
  std::string responseBytes;     // the raw body
  std::string status;            // "200 OK", or the error text of the failing step
  std::string redirectLocation;  // the value of the response's Location line
  std::string receivedCookies;
  std::string responseHeaders;   // the raw header block
  long timeoutMilliseconds = 0;  // the time-out the request was made with
  bool complete = false;         // the whole answer arrived, within the bounds
  std::string error;             // what went wrong, for logs; empty on success
};

inline constexpr const char* kWinHttpAgent =
    "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)";

// The header text the request is sent with (no network involved).
std::string PrepareWinHttpHeaders(const WinHttpRequest& request);

class WinHttpFetcher {
 public:
  explicit WinHttpFetcher(NetworkSettings settings = {});
  ~WinHttpFetcher();
  WinHttpFetcher(const WinHttpFetcher&) = delete;
  WinHttpFetcher& operator=(const WinHttpFetcher&) = delete;

  // Called after each response header line and after decoding, on the
  // calling thread: the window uses it to keep painting during the call.
  void SetProgressHook(std::function<void()> hook);

  WinHttpResult Fetch(const WinHttpRequest& request) const;

 private:
  // The status, cookies and redirect of the response's header block.
  void ReadHeaderBlock(const WinHttpRequest& request, WinHttpResult& result) const;
  std::unique_ptr<detail::CurlSession> session_;
  std::function<void()> progressHook_;
};

}  // namespace web
