#include "web/request_core.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>

#include "text/text_ops.h"
#include "web/http_headers.h"
#include "web/url.h"

namespace web::detail {
namespace {

// The whole file, or nothing when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(bytes).str();
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string SystemCaBundle() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  std::vector<std::string> candidates;
  if (info && info->cainfo) candidates.emplace_back(info->cainfo);
  candidates.emplace_back("/etc/ssl/certs/ca-certificates.crt");
  candidates.emplace_back("/etc/pki/tls/certs/ca-bundle.crt");
  for (const std::string& path : candidates) {
    if (auto bytes = ReadWholeFile(path)) return *bytes;
  }
  return {};
}

bool CurlUsesOpenSsl() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  return info && info->ssl_version && std::string_view(info->ssl_version).starts_with("OpenSSL");
}

// The system's folder of authorities by hashed name, when it has one: its
// certificates are read only when a chain needs them, where parsing the whole
// bundle up front costs tens of milliseconds at every start.
std::string SystemCaFolder() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  std::vector<std::string> candidates;
  if (info && info->capath) candidates.emplace_back(info->capath);
  candidates.emplace_back("/etc/ssl/certs");
  for (const std::string& folder : candidates) {
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      const std::string name = entry.path().filename().string();
      // Hashed names: eight hex digits, ".", a number.
      if (name.size() >= 10 && name[8] == '.' && name.find_first_not_of("0123456789abcdef") == 8) {
        return folder;
      }
    }
  }
  return {};
}

// Adds every certificate of the PEM text; the number added.
int AddCertificates(X509_STORE* store, const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return 0;
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    X509_free(cert);
  }
  ERR_clear_error();  // the end of the text reads as an error
  BIO_free(bio);
  return added;
}

// The system's authorities and those of `extraPem` in one store; null when
// none could be had or libcurl does not speak OpenSSL (then libcurl loads
// its own).
X509_STORE* BuildTrustStore(const std::string& extraPem) {
  if (!CurlUsesOpenSsl()) return nullptr;
  X509_STORE* store = X509_STORE_new();
  if (!store) return nullptr;
  bool any = false;
  const std::string folder = SystemCaFolder();
  if (!folder.empty() && X509_STORE_load_path(store, folder.c_str()) == 1) {
    any = true;
  } else {
    any = AddCertificates(store, SystemCaBundle()) > 0;
  }
  if (!extraPem.empty()) any = AddCertificates(store, extraPem) > 0 || any;
  ERR_clear_error();
  if (!any) {
    X509_STORE_free(store);
    return nullptr;
  }
  return store;
}

CURLcode UseTrustStore(CURL*, void* sslContext, void* store) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslContext), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

// How long the transfer loop waits for the network at a time: the longest
// a cancelled transfer runs on.
constexpr int kPollSliceMs = 25;

// What the write callbacks fill in during one transfer.
struct Collector {
  TransferResult& result;
  std::size_t maxBodyBytes;
  std::size_t maxHeaderBytes;
  // End the transfer once the final header block is in (a HEAD request that
  // carries a body, which libcurl would otherwise wait on).
  bool stopAfterHeaders = false;
  bool stoppedAfterHeaders = false;
};

size_t CollectBody(char* data, size_t size, size_t count, void* user) {
  auto* collector = static_cast<Collector*>(user);
  std::string& body = collector->result.body;
  if (size * count > collector->maxBodyBytes - body.size()) {
    collector->result.stopped = Stopped::kBodyTooLarge;
    std::string().swap(body);  // the memory goes back at once
    return 0;                  // ends the transfer
  }
  body.append(data, size * count);
  return size * count;
}

size_t CollectHeader(char* data, size_t size, size_t count, void* user) {
  auto* collector = static_cast<Collector*>(user);
  TransferResult* result = &collector->result;
  std::string_view line(data, size * count);
  // A new status line starts the block again: only the last response of a
  // redirect chain (or after "100 Continue") is kept.
  if (line.starts_with("HTTP/")) result->headerBlock.clear();
  if (line.size() > collector->maxHeaderBytes - result->headerBlock.size()) {
    result->stopped = Stopped::kHeadersTooLarge;
    return 0;
  }
  result->headerBlock.append(line);
  result->headersReceived = true;
  if (collector->stopAfterHeaders && line == "\r\n") {
    const long status = StatusCode(result->headerBlock);
    bool followed = status >= 300 && status < 400 &&
                    result->headerBlock.find("\nLocation:") != std::string::npos;
    if (status >= 200 && !followed) {
      collector->stoppedAfterHeaders = true;
      return 0;  // ends the transfer
    }
  }
  return size * count;
}

}  // namespace

// Sets libcurl options on one handle in turn; once one is refused, the rest
// are not tried and the refusal is kept (an option libcurl does not take is
// a request that cannot be made as described, peer verification included).
class CurlOptions {
 public:
  explicit CurlOptions(CURL* handle) : handle_(handle) {}
  template <typename Value>
  CurlOptions& Set(CURLoption option, Value value) {
    if (refused_ == CURLE_OK) refused_ = curl_easy_setopt(handle_, option, value);
    return *this;
  }
  CURLcode refused() const { return refused_; }

 private:
  CURL* handle_;
  CURLcode refused_ = CURLE_OK;
};

struct CurlSession::Share {
  CURLSH* handle = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  explicit Share(bool withCookies) {
    handle = curl_share_init();
    if (!handle) return;
    curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, &Lock);
    curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &Unlock);
    curl_share_setopt(handle, CURLSHOPT_USERDATA, this);
    if (withCookies) curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Share() {
    if (handle) curl_share_cleanup(handle);
  }
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Share*>(user)->locks[static_cast<size_t>(data)].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Share*>(user)->locks[static_cast<size_t>(data)].unlock();
  }
};

CurlSession::CurlSession(NetworkSettings settings) : settings_(std::move(settings)) {
  GlobalInit();
  std::string extraPem;
  if (!settings_.extraCaFile.empty()) {
    if (std::optional<std::string> extra = ReadWholeFile(settings_.extraCaFile)) {
      extraPem = std::move(*extra);
    } else {
      std::fprintf(stderr, "tovi: cannot read the certificate bundle %s\n",
                   settings_.extraCaFile.c_str());
    }
  }
  trustStore_ = BuildTrustStore(extraPem);
  cookieShare_ = std::make_unique<Share>(true);
  plainShare_ = std::make_unique<Share>(false);
}

CurlSession::~CurlSession() {
  // Handles go before the shares they use.
  for (const std::vector<Handles>* pool : {&cookiePool_, &plainPool_}) {
    for (const Handles& h : *pool) {
      curl_easy_cleanup(h.easy);
      curl_multi_cleanup(h.multi);
    }
  }
  if (trustStore_) X509_STORE_free(trustStore_);
}

CurlSession::Handles CurlSession::Acquire(Cookies cookies, CURLcode& refused) {
  Handles handles;
  {
    std::lock_guard lock(poolMutex_);
    auto& pool = cookies == Cookies::kStore ? cookiePool_ : plainPool_;
    if (!pool.empty()) {
      handles = pool.back();
      pool.pop_back();
    }
  }
  const bool fresh = !handles.easy;
  if (fresh) {
    handles.easy = curl_easy_init();
    handles.multi = curl_multi_init();
    if (!handles.easy || !handles.multi) {
      curl_easy_cleanup(handles.easy);
      curl_multi_cleanup(handles.multi);
      return {};
    }
  }
  CurlOptions options(handles.easy);
  options.Set(CURLOPT_NOSIGNAL, 1L)
      .Set(CURLOPT_PROTOCOLS_STR, "http,https")
      .Set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https")
      .Set(CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1)
      .Set(CURLOPT_SSL_VERIFYPEER, 1L)
      .Set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (trustStore_) {
    // The authorities are loaded once for the whole session; libcurl would
    // otherwise read and parse the system bundle for every new connection.
    options.Set(CURLOPT_CAINFO, nullptr)
        .Set(CURLOPT_CAPATH, nullptr)
        .Set(CURLOPT_SSL_CTX_FUNCTION, &UseTrustStore)
        .Set(CURLOPT_SSL_CTX_DATA, trustStore_);
  }
  options.Set(CURLOPT_CONNECTTIMEOUT, settings_.connectTimeoutSeconds)
      .Set(CURLOPT_LOW_SPEED_LIMIT, 1L)
      .Set(CURLOPT_LOW_SPEED_TIME, settings_.receiveSilenceSeconds)
      .Set(CURLOPT_TIMEOUT_MS, settings_.totalTimeoutMs)
      // Proxies come from the settings alone: without this libcurl would
      // follow http_proxy, ALL_PROXY and the like from the environment.
      .Set(CURLOPT_PROXY, "");
  if (!settings_.reuseConnections) {
    options.Set(CURLOPT_FRESH_CONNECT, 1L).Set(CURLOPT_FORBID_REUSE, 1L);
  }
  if (cookies == Cookies::kStore) {
    options.Set(CURLOPT_SHARE, cookieShare_->handle);
    // Switches the cookie engine on; without it no stored cookie is sent.
    // Once per handle: it stays on through resets.
    if (fresh) options.Set(CURLOPT_COOKIEFILE, "");
  } else {
    options.Set(CURLOPT_SHARE, plainShare_->handle);
  }
  refused = options.refused();
  return handles;
}

void CurlSession::Release(Handles handles, Cookies cookies) {
  // libcurl (7.88) drops the list of cookie files on a reset without freeing
  // it: it is freed first. The engine stays on: the store comes back with
  // the share the next time the handle is taken.
  if (cookies == Cookies::kStore) curl_easy_setopt(handles.easy, CURLOPT_COOKIEFILE, nullptr);
  // Reset forgets the options; the multi handle keeps the live connections.
  curl_easy_reset(handles.easy);
  std::lock_guard lock(poolMutex_);
  (cookies == Cookies::kStore ? cookiePool_ : plainPool_).push_back(handles);
}

// Gives a pooled handle back however the request ends.
class CurlSession::Lease {
 public:
  Lease(CurlSession& session, Cookies cookies)
      : session_(session), cookies_(cookies), handles_(session.Acquire(cookies, refused_)) {}
  ~Lease() {
    if (handles_.easy) session_.Release(handles_, cookies_);
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  CURL* easy() const { return handles_.easy; }
  CURLM* multi() const { return handles_.multi; }
  // An option of the session that libcurl refused; CURLE_OK when none.
  CURLcode refused() const { return refused_; }

 private:
  CurlSession& session_;
  Cookies cookies_;
  CURLcode refused_ = CURLE_OK;
  Handles handles_;
};

namespace {

// Drives the one transfer of `multi` to its end, or until `cancel` is set;
// the transfer's result code.
CURLcode Drive(CURLM* multi, CURL* easy, const std::atomic<bool>* cancel, bool& cancelled) {
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode code = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      code = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int queued = 0;
      code = CURLE_GOT_NOTHING;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
          code = message->data.result;
        }
      }
      break;
    }
    if (cancel && cancel->load()) {
      cancelled = true;
      code = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    curl_multi_poll(multi, nullptr, 0, kPollSliceMs, nullptr);
  }
  curl_multi_remove_handle(multi, easy);
  return code;
}

}  // namespace

std::string TransferResult::Failure() const {
  switch (setUpFailure) {
    case SetUpFailure::kNone:
      break;
    case SetUpFailure::kBadUrl:
      return "bad URL";
    case SetUpFailure::kNoHandle:
      return "cannot create a request";
    case SetUpFailure::kOption:
      return code == CURLE_OK
                 ? "cannot create a request"
                 : std::string("cannot set up the request: ") + curl_easy_strerror(code);
  }
  switch (stopped) {
    case Stopped::kNo:
      break;
    case Stopped::kBodyTooLarge:
      return "the answer is larger than the program accepts";
    case Stopped::kHeadersTooLarge:
      return "the answer's headers are larger than the program accepts";
    case Stopped::kCancelled:
      return "cancelled";
  }
  return code == CURLE_OK ? std::string() : curl_easy_strerror(code);
}

TransferResult CurlSession::Run(const RequestSpec& request) {
  TransferResult result;
  const std::string target = CurlUrl(request.url);
  if (target.empty()) {
    result.setUpFailure = SetUpFailure::kBadUrl;
    return result;
  }
  Lease lease(*this, request.cookieStore ? Cookies::kStore : Cookies::kNone);
  CURL* curl = lease.easy();
  if (!curl) {
    result.setUpFailure = SetUpFailure::kNoHandle;
    return result;
  }

  if (lease.refused() != CURLE_OK) {
    result.setUpFailure = SetUpFailure::kOption;
    result.code = lease.refused();
    return result;
  }

  const HttpVerb verb = request.method;
  CurlOptions options(curl);
  options.Set(CURLOPT_URL, target.c_str());
  if (!request.agent.empty()) options.Set(CURLOPT_USERAGENT, request.agent.c_str());
  if (request.headers) options.Set(CURLOPT_HTTPHEADER, request.headers->get());
  options.Set(CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L)
      .Set(CURLOPT_MAXREDIRS, 20L);
  if (request.connectTimeoutMs > 0) {
    options.Set(CURLOPT_CONNECTTIMEOUT_MS, request.connectTimeoutMs);
  }
  if (request.silenceSeconds > 0) {
    // No byte for this long while sending or receiving ends the call.
    options.Set(CURLOPT_LOW_SPEED_LIMIT, 1L).Set(CURLOPT_LOW_SPEED_TIME, request.silenceSeconds);
  }
  if (!request.proxy.empty()) options.Set(CURLOPT_PROXY, request.proxy.c_str());

  const std::string_view body = request.body;
  if (verb != HttpVerb::kGet || request.bodyWithGet) {
    if (verb == HttpVerb::kHead && body.empty()) options.Set(CURLOPT_NOBODY, 1L);
    if (!body.empty() || verb == HttpVerb::kPost) {
      options.Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()))
          .Set(CURLOPT_POSTFIELDS, body.data());
    }
    if (verb != HttpVerb::kGet || !body.empty()) {
      options.Set(CURLOPT_CUSTOMREQUEST, VerbName(verb));
    }
  }

  Collector collector{result, settings_.maxBodyBytes, settings_.maxHeaderBytes,
                      verb == HttpVerb::kHead && !body.empty()};
  options.Set(CURLOPT_WRITEFUNCTION, &CollectBody)
      .Set(CURLOPT_WRITEDATA, &collector)
      .Set(CURLOPT_HEADERFUNCTION, &CollectHeader)
      .Set(CURLOPT_HEADERDATA, &collector);
  if (options.refused() != CURLE_OK) {
    result.setUpFailure = SetUpFailure::kOption;
    result.code = options.refused();
    return result;
  }
  if (request.configure && !request.configure(curl)) {
    result.setUpFailure = SetUpFailure::kOption;
    return result;
  }
  bool cancelled = false;
  result.code = Drive(lease.multi(), curl, request.cancel, cancelled);
  if (cancelled) result.stopped = Stopped::kCancelled;
  if (collector.stoppedAfterHeaders) result.code = CURLE_OK;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.httpStatus);
  return result;
}

void HeaderList::AddLine(const std::string& line) {
  std::string entry = line;
  size_t colon = entry.find(':');
  if (colon != std::string::npos && entry.find_first_not_of(' ', colon + 1) == std::string::npos) {
    entry = entry.substr(0, colon) + ";";
  }
  if (curl_slist* grown = curl_slist_append(list_, entry.c_str())) list_ = grown;
}

void HeaderList::AddRequestHeaders(const std::string& headerText) {
  for (const std::string& line : text::Split(headerText, "\r\n")) {
    // An empty line would end the request's header block early.
    if (!line.empty()) AddLine(line);
  }
  if (!text::ContainsNoCase(headerText, "Accept:")) Suppress("Accept");
  if (!text::ContainsNoCase(headerText, "Content-Type:")) Suppress("Content-Type");
  Suppress("Expect");
}

void HeaderList::Suppress(const std::string& name) {
  if (curl_slist* grown = curl_slist_append(list_, (name + ":").c_str())) list_ = grown;
}

std::string CurlUrl(const std::string& url) {
  std::string host = UrlHost(url, false);
  if (host.empty()) return {};
  std::string out = IsHttpsUrl(url) ? "https://" : "http://";
  out += host;
  out += ':';
  out += std::to_string(UrlPort(url));
  for (unsigned char c : UrlPath(url)) {
    if (c <= 0x20 || c >= 0x7F) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace web::detail
