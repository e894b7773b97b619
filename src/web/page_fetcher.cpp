#include "web/page_fetcher.h"

#include "web/curl_session.h"
#include "web/http_headers.h"
#include "web/text_ops.h"
#include "web/url.h"

namespace web {

using detail::CurlSession;

PreparedHeaders PreparePageHeaders(const PageRequest& request) {
  PreparedHeaders out;
  std::string& h = out.headerText;
  h = request.normalizeHeaderNames ? NormalizeHeaderNames(request.extraHeaders)
                                   : request.extraHeaders;
  const int method = VerbIndex(request.method);

  if (ContainsNoCase(h, "User-Agent:")) {
    out.agent = Trim(TextBetween(h + "\r\n", "User-Agent:", "\r\n"));
    if (out.agent.empty()) {
      // The first header's value; only up to its line end, so no line break
      // can reach the agent.
      size_t colon = h.find(':');
      out.agent = Trim(TextBefore(h.substr(colon + 1) + "\r\n", "\r\n"));
    }
  } else {
    out.agent = kDefaultAgent;
  }

  if (request.addDefaultHeaders) {
    if (h.empty()) h = "Accept: */*";
    if (!ContainsNoCase(h, "Accept:")) h += "\r\nAccept: */*";
    if (!ContainsNoCase(h, "Referer:")) h += "\r\nReferer: " + request.url;
    if (!ContainsNoCase(h, "Accept-Language:")) h += "\r\nAccept-Language: zh-cn";
    if (method == 1 && !ContainsNoCase(h, "Content-Type:")) {
      h += "\r\nContent-Type: application/x-www-form-urlencoded";
    }
  }
  if (request.sendCookies && !request.sendCookies->empty()) {
    if (request.sendCookies->find("Cookie:") != std::string::npos) {
      h += "\r\n" + *request.sendCookies;
    } else {
      h += "\r\nCookie: " + *request.sendCookies;
    }
  }
  return out;
}

PageFetcher::PageFetcher(NetworkSettings settings)
    : session_(std::make_unique<CurlSession>(std::move(settings))) {}

PageFetcher::~PageFetcher() = default;

const NetworkSettings& PageFetcher::settings() const {
  return session_->settings();
}

std::string PageFetcher::Fetch(const std::string& url) const {
  PageRequest request;
  request.url = url;
  return Fetch(request).body;
}

PageResult PageFetcher::Fetch(const PageRequest& request) const {
  PageResult result;
  const int method = VerbIndex(request.method);
  const std::string target = detail::CurlUrl(request.url);
  if (target.empty()) {
    result.error = "bad URL";
    return result;
  }
  const CurlSession::Cookies cookieMode =
      request.sendCookies ? CurlSession::Cookies::kNone : CurlSession::Cookies::kStore;
  detail::HandleLease lease(*session_, cookieMode);
  CURL* curl = lease.get();
  if (!curl) {
    result.error = "cannot create a request";
    return result;
  }

  const PreparedHeaders prepared = PreparePageHeaders(request);
  detail::HeaderList headers;
  headers.AddRequestHeaders(prepared.headerText);

  curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, prepared.agent.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.noRedirect ? 0L : 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 20L);

  if (!request.proxy.empty()) {
    std::string proxy = (request.socksProxy ? "socks5h://" : "http://") + request.proxy;
    if (request.proxy.find("://") != std::string::npos) proxy = request.proxy;
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  }

  const std::string& body = request.postBytes.empty() ? request.postText : request.postBytes;
  if (method != 0) {
    if (method == 2 && body.empty()) curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    if (!body.empty() || method == 1) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    }
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, kVerbs[method]);
  }

  detail::TransferResult transfer = CurlSession::Perform(curl, method == 2 && !body.empty());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);

  result.setUp = true;
  result.complete = transfer.code == CURLE_OK;
  result.httpStatus = transfer.httpStatus;
  if (!result.complete) result.error = curl_easy_strerror(transfer.code);
  result.body = std::move(transfer.body);
  result.responseHeaders = std::move(transfer.headerBlock);
  result.receivedCookies = CollectSetCookies(result.responseHeaders);
  if (request.mergeCookies && request.sendCookies) {
    result.receivedCookies = MergeCookies(*request.sendCookies, result.receivedCookies);
  }
  return result;
}

}  // namespace web
