/*
 * Turns a PageRequest into a curl transfer and its answer into a PageResult. PreparePageHeaders
 * first settles the header text and the agent. Fetch then builds the RequestSpec from them and
 * from the request's proxy, body and cookie choices, and runs it on the one CurlSession the
 * fetcher owns. Finally it reads the cookies back from the raw header block.
 */
#include "web/page_fetcher.h"

#include "text/text_ops.h"
#include "web/http_headers.h"
#include "web/request_core.h"
#include "web/url.h"

namespace web {

PreparedHeaders PreparePageHeaders(const PageRequest& request) {
  PreparedHeaders out;
  std::string& h = out.headerText;
  h = request.normalizeHeaderNames ? NormalizeHeaderNames(request.extraHeaders)
                                   : request.extraHeaders;
  // The agent is the User-Agent value; the appended "\r\n" lets TextBetween find the end of a
  // header that is the last line.
  if (text::ContainsNoCase(h, "User-Agent:")) {
    out.agent = text::Trim(text::TextBetween(h + "\r\n", "User-Agent:", "\r\n"));
    if (out.agent.empty()) {
      // The first header's value; only up to its line end, so no line break
      // can reach the agent.
      size_t colon = h.find(':');
      // h holds "User-Agent:", so a colon is always found here.
      out.agent = text::Trim(text::TextBefore(h.substr(colon + 1) + "\r\n", "\r\n"));
    }
  } else {
    out.agent = kDefaultAgent;
  }

  if (request.addDefaultHeaders) {
    // An empty text starts with Accept so that each later addition can begin with "\r\n". Each
    // default is added only when no header of that name is present, and the Referer is the
    // request's own URL.
    if (h.empty()) h = "Accept: */*";
    if (!text::ContainsNoCase(h, "Accept:")) h += "\r\nAccept: */*";
    if (!text::ContainsNoCase(h, "Referer:")) h += "\r\nReferer: " + request.url;
    if (!text::ContainsNoCase(h, "Accept-Language:")) h += "\r\nAccept-Language: zh-cn";
    if (request.method == HttpVerb::kPost && !text::ContainsNoCase(h, "Content-Type:")) {
      h += "\r\nContent-Type: application/x-www-form-urlencoded";
    }
  }
  if (request.sendCookies && !request.sendCookies->empty()) {
    // Text already holding "Cookie:" is taken as a whole header line; bare pairs get the name
    // prepended.
    if (request.sendCookies->find("Cookie:") != std::string::npos) {
      h += "\r\n" + *request.sendCookies;
    } else {
      h += "\r\nCookie: " + *request.sendCookies;
    }
  }
  return out;
}

PageFetcher::PageFetcher(NetworkSettings settings)
    : session_(std::make_unique<detail::CurlSession>(std::move(settings))) {}

PageFetcher::~PageFetcher() = default;

const NetworkSettings& PageFetcher::settings() const {
  return session_->settings();
}

std::string PageFetcher::Fetch(const std::string& url) const {
  PageRequest request;
  request.url = url;
  // A page cut short (time out, dropped connection) is no page: never a
  // shorter one taken for the whole.
  PageResult result = Fetch(request);
  return result.complete ? std::move(result.body) : std::string();
}

PageResult PageFetcher::Fetch(const PageRequest& request) const {
  const PreparedHeaders prepared = PreparePageHeaders(request);
  detail::HeaderList headers;
  headers.AddRequestHeaders(prepared.headerText);

  detail::RequestSpec spec;
  spec.url = request.url;
  spec.method = request.method;
  // Raw bytes, when given, are sent instead of the form text.
  spec.body = request.postBytes.empty() ? request.postText : request.postBytes;
  spec.followRedirects = !request.noRedirect;
  if (!request.proxy.empty()) {
    spec.proxy = request.proxy.find("://") != std::string::npos
                     ? request.proxy
                     : (request.socksProxy ? "socks5h://" : "http://") + request.proxy;
  }
  spec.headers = &headers;
  spec.agent = prepared.agent;
  // Cookies given with the request replace the store for this call.
  spec.cookieStore = !request.sendCookies;
  spec.cancel = request.cancel;
  detail::TransferResult transfer = session_->Run(spec);

  PageResult result;
  result.error = transfer.Failure();
  // A request that was never sent returns with only its error set.
  if (!transfer.sent()) return result;
  result.setUp = true;
  result.complete = transfer.complete();
  result.httpStatus = transfer.httpStatus;
  result.body = std::move(transfer.body);
  result.responseHeaders = std::move(transfer.headerBlock);
  result.receivedCookies = CollectSetCookies(result.responseHeaders);
  // Merging needs the sent cookies; without them the received pairs stand alone.
  if (request.mergeCookies && request.sendCookies) {
    result.receivedCookies = MergeCookies(*request.sendCookies, result.receivedCookies);
  }
  return result;
}

}  // namespace web
