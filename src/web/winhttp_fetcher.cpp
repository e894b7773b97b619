/*
 * Fetches a page with its own default headers, time-outs and Basic credentials, and reports the
 * outcome with numbered status texts. PrepareWinHttpHeaders builds the header text from the
 * request's extra lines, fixed defaults and cookies. TransferFor turns the request into a
 * RequestSpec for the fetcher's CurlSession, and Fetch runs it and fills a WinHttpResult. After
 * the transfer, ReadHeaderBlock takes the status, cookies and redirect from the header block, and
 * DecodedPage turns the body into text. A request that was never sent, or that failed before any
 * header arrived, returns with only a status and error; one that failed after headers still has
 * its headers and partial body read.
 */
#include "web/winhttp_fetcher.h"

#include "text/charset.h"
#include "text/text_ops.h"
#include "web/http_headers.h"
#include "web/page_fetcher.h"
#include "web/pattern_matcher.h"
#include "web/request_core.h"
#include "web/url.h"

namespace web {

namespace {

// The status texts Fetch reports, each led by its own number; SetUpStatus and FailureStatus choose
// among them.
constexpr const char* kUrlError = "701 解析URL地址失败!";
constexpr const char* kRequestError = "704 创建WinHttp请求失败!";
constexpr const char* kCredentialsError = "707 设置代理凭证失败!";
constexpr const char* kSendError = "711 发送请求失败!";
constexpr const char* kNoResponse = "712 服务器未响应!";
constexpr const char* kReadError = "713 读取数据失败!";

// Captures the name after "charset=" in a meta tag, allowing one non-word character such as a
// quote before it: '<meta charset="utf-8">' gives "utf-8".
constexpr const char* kCharsetPattern = "<meta.+?charset=[^\\w]?([-\\w]+)";

// One default header: `searched` is looked for in any case, `line` is the whole header with its CR
// LF, and a postOnly line goes only with POST.
struct DefaultLine {
  const char* searched;
  const char* line;
  bool postOnly;
};
// Lines are appended in this order. Content-Type is searched without a trailing space, so a
// "Content-Type:x" already in the text also keeps the default out.
constexpr DefaultLine kDefaultLines[] = {
    {"User-Agent: ",
     "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)\r\n",
     false},
    {"Accept: ", "Accept: text/html, application/xhtml+xml, */*\r\n", false},
    {"Accept-Encoding: ", "Accept-Encoding: identity\r\n", false},
    {"Accept-Language: ", "Accept-Language: zh-cn\r\n", false},
    {"Content-Type:", "Content-Type: application/x-www-form-urlencoded\r\n", true},
    {"Cache-Control: ", "Cache-Control: no-cache\r\n", false},
};

// The failure text for a transfer that ended with `code`.
const char* FailureStatus(CURLcode code, bool headersReceived) {
  // Once headers have arrived, any failure counts as a read failure, whatever the code.
  if (headersReceived) return kReadError;
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return kUrlError;
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_WEIRD_SERVER_REPLY:
      return kNoResponse;
    default:
      return kSendError;
  }
}

}  // namespace

std::string PrepareWinHttpHeaders(const WinHttpRequest& request) {
  // The CR LF puts the first default on a line of its own after the caller's extra headers.
  std::string h = request.extraHeaders.empty() ? std::string() : request.extraHeaders + "\r\n";
  if (request.addDefaultHeaders) {
    for (const DefaultLine& d : kDefaultLines) {
      if (d.postOnly && request.method != HttpVerb::kPost) continue;
      // The search ignores case, so "user-agent: x" in the extra headers keeps the default
      // User-Agent out.
      if (!text::ContainsNoCase(h, d.searched)) h += d.line;
    }
  }
  if (request.normalizeHeaderNames) h = NormalizeHeaderNames(h);
  // Only the exact text "Connection: keep-alive\r\n" is removed; HeaderValue checks first that the
  // line's value is keep-alive.
  if (h.find("Connection") != std::string::npos && HeaderValue(h, "Connection") == "keep-alive") {
    h = text::ReplaceAll(h, "Connection: keep-alive\r\n", "");
  }
  // A Cookie line already in the text wins over sendCookies. The leading CR LF can leave an empty
  // line, which AddRequestHeaders skips because it takes only non-empty lines. A sendCookies that
  // already holds "Cookie:" is added as is.
  if (!text::ContainsNoCase(h, "Cookie:") && !request.sendCookies.empty()) {
    if (text::ContainsNoCase(request.sendCookies, "Cookie:")) {
      h += "\r\n" + request.sendCookies + "\r\n";
    } else {
      h += "\r\nCookie: " + request.sendCookies + "\r\n";
    }
  }
  return h;
}

// Each fetcher has a session of its own, so connections are reused only between this fetcher's
// calls.
WinHttpFetcher::WinHttpFetcher(NetworkSettings settings)
    : session_(std::make_unique<detail::CurlSession>(std::move(settings))) {}

WinHttpFetcher::~WinHttpFetcher() = default;

void WinHttpFetcher::SetProgressHook(std::function<void()> hook) {
  progressHook_ = std::move(hook);
}

namespace {

// The transfer `request` asks for; `headers` holds its header lines.
detail::RequestSpec TransferFor(const WinHttpRequest& request, const detail::HeaderList& headers,
                                long timeoutMs) {
  detail::RequestSpec spec;
  spec.url = request.url;
  spec.method = request.method;
  // postBytes wins whenever it is non-empty, and postText is then ignored.
  spec.body = request.postBytes.empty() ? request.postText : request.postBytes;
  // With this set, a GET sends a body when postText or postBytes holds one.
  spec.bodyWithGet = true;
  spec.followRedirects = !request.noRedirect;
  if (!request.proxy.empty()) {
    spec.proxy =
        request.proxy.find("://") != std::string::npos ? request.proxy : "http://" + request.proxy;
  }
  spec.headers = &headers;
  spec.connectTimeoutMs = timeoutMs;
  // Rounds up to whole seconds, so the silence limit is never shorter than the connect time-out:
  // 30000 ms gives 30 and 1500 ms gives 2.
  spec.silenceSeconds = (timeoutMs + 999) / 1000;
  // The lambda holds `request` by reference, so it is only usable while the request lives; Fetch
  // uses the spec within its own call to Run.
  spec.configure = [&request](CURL* curl) {
    // Credentials are set only when both name and password are non-empty. A false return makes Run
    // report kOption, which SetUpStatus shows as kCredentialsError.
    if (!request.userName.empty() && !request.password.empty()) {
      if (curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC) != CURLE_OK ||
          curl_easy_setopt(curl, CURLOPT_USERNAME, request.userName.c_str()) != CURLE_OK ||
          curl_easy_setopt(curl, CURLOPT_PASSWORD, request.password.c_str()) != CURLE_OK) {
        return false;
      }
    }
    if (!request.proxyUserName.empty() && !request.proxyPassword.empty()) {
      if (curl_easy_setopt(curl, CURLOPT_PROXYAUTH, CURLAUTH_BASIC) != CURLE_OK ||
          curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, request.proxyUserName.c_str()) !=
              CURLE_OK ||
          curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, request.proxyPassword.c_str()) !=
              CURLE_OK) {
        return false;
      }
    }
    return true;
  };
  return spec;
}

// The status of a request that was never sent.
const char* SetUpStatus(detail::SetUpFailure failure) {
  // kNone gives "". Fetch calls this only for a transfer that was never sent, so kNone does not
  // reach it from there.
  switch (failure) {
    case detail::SetUpFailure::kNone:
      break;
    case detail::SetUpFailure::kBadUrl:
      return kUrlError;
    case detail::SetUpFailure::kNoHandle:
      return kRequestError;
    case detail::SetUpFailure::kOption:
      return kCredentialsError;
  }
  return "";
}

// The page's text: its bytes decoded by the character set the page
// declares in its first 1024 bytes; GBK when it declares none (or GBK).
std::string DecodedPage(const std::string& bytes) {
  // The whole body is decoded as GBK first; this text stays unless the page declares another
  // charset that decodes.
  std::string text = text::FromGbk(bytes);
  PatternMatcher matcher;
  // The charset is looked for only in the first 1024 bytes, decoded as GBK for the search.
  const std::string head = text::FromGbk(std::string_view(bytes).substr(0, 1024));
  if (matcher.Match(kCharsetPattern, head) && matcher.MatchCount() > 0) {
    const std::string charset = matcher.SubMatchText(1, 1);
    // The comparison is exact, so "GBK" or "UTF-8" goes to TryDecodeText; when that decoding
    // fails, the GBK text is kept.
    if (!charset.empty() && charset != "gbk" && charset != "gb2312") {
      if (std::optional<std::string> decoded = text::TryDecodeText(bytes, charset)) {
        text = std::move(*decoded);
      }
    }
  }
  return text;
}

}  // namespace

void WinHttpFetcher::ReadHeaderBlock(const WinHttpRequest& request, WinHttpResult& result) const {
  // The status is replaced only when the header block has a status line.
  if (std::string status = StatusText(result.responseHeaders); !status.empty()) {
    result.status = std::move(status);
  }
  for (const std::string& line : text::Split(result.responseHeaders, "\r\n")) {
    // "Set-Cookie" must match in case, while "Location: " below is matched in any case.
    if (text::TextBefore(line, ": ") == "Set-Cookie") {
      result.receivedCookies += CollectSetCookies(line) + "; ";
    }
    if (line.size() >= 10 &&
        text::EqualsNoCase(std::string_view(line).substr(0, 10), "Location: ")) {
      // A later Location line replaces an earlier one.
      result.redirectLocation = line.substr(10);
    }
    // The hook runs once for each header line, empty ones included, so the window can repaint
    // during long header blocks.
    if (progressHook_) progressHook_();
  }
  // Drops the separator left after the last cookie.
  if (result.receivedCookies.ends_with("; ")) {
    result.receivedCookies.resize(result.receivedCookies.size() - 2);
  }
  // Merging happens only when cookies were sent, combining them with what came back.
  if (request.mergeCookies && !request.sendCookies.empty()) {
    result.receivedCookies = MergeCookies(request.sendCookies, result.receivedCookies);
  }
}

WinHttpResult WinHttpFetcher::Fetch(const WinHttpRequest& request) const {
  WinHttpResult result;
  // Starting from the request's cookies makes ReadHeaderBlock append the response's cookies to
  // them.
  result.receivedCookies = request.receivedCookies;
  // Zero or less means 30 seconds; 5 gives 5000 ms. The value is reported back in
  // timeoutMilliseconds.
  const long timeoutMs = request.timeoutSeconds > 0 ? request.timeoutSeconds * 1000L : 30000L;
  result.timeoutMilliseconds = timeoutMs;

  // The spec holds only a pointer to this list, so it must live until Run returns.
  detail::HeaderList headers;
  headers.AddRequestHeaders(PrepareWinHttpHeaders(request));
  detail::TransferResult transfer = session_->Run(TransferFor(request, headers, timeoutMs));
  result.complete = transfer.complete();
  result.error = transfer.Failure();
  // A request that was never sent gets only a set-up status: no headers, body or text.
  if (!transfer.sent()) {
    result.status = SetUpStatus(transfer.setUpFailure);
    return result;
  }
  if (transfer.code != CURLE_OK) {
    result.status = FailureStatus(transfer.code, transfer.headersReceived);
    // A failure before any header returns here, while a failure after headers goes on to read them
    // and the partial body, with complete left false.
    if (!transfer.headersReceived) return result;
  }

  result.responseHeaders = std::move(transfer.headerBlock);
  ReadHeaderBlock(request, result);
  // The raw bytes are kept beside the decoded text.
  result.responseBytes = std::move(transfer.body);
  result.text = DecodedPage(result.responseBytes);
  // One last hook call after decoding, which can take a while on a large page.
  if (progressHook_) progressHook_();
  return result;
}

}  // namespace web
