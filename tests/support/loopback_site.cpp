#include "support/loopback_site.h"

#include <httplib.h>
#include <sys/socket.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/site_server.h"

namespace testsupport {
namespace {

// Each open connection holds one worker thread, so at most this many slow connections are served
// at once.
constexpr std::size_t kWorkerThreads = 64;
// Content providers write no more than this per call, so a 1 MiB body goes out in 16 writes.
constexpr std::size_t kWriteChunk = 64 * 1024;
constexpr std::size_t kKeepAliveMaxRequests = 100000;

// std::tolower is only defined for values an unsigned char can hold, so each char is cast first.
bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool StartsWithIgnoreCase(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && EqualsIgnoreCase(s.substr(0, prefix.size()), prefix);
}

// The origin-form part of an absolute-form target: "http://h/a?b" -> "/a?b".
std::string OriginForm(const std::string& target) {
  if (!StartsWithIgnoreCase(target, "http://") && !StartsWithIgnoreCase(target, "https://")) {
    return target;
  }
  // The authority starts just after "://" and runs to the first '/', '?' or '#'.
  std::size_t authority = target.find("://") + 3;
  std::size_t end = target.find_first_of("/?#", authority);
  if (end == std::string::npos) return "/";
  std::string rest = target.substr(end);
  return rest[0] == '/' ? rest : "/" + rest;
}

std::string PathOf(const std::string& target) {
  return target.substr(0, target.find('?'));
}

// Only '%' followed by two hex digits is decoded. "%zz" and a '%' near the end of the string pass
// through as they are.
std::string PercentDecode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      // "%E6" becomes the single byte 0xE6, so a multibyte UTF-8 path decodes one byte at a time.
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string Gzip(const std::string& data) {
  // A window-bits value of 15 + 16 makes zlib write a gzip header and trailer instead of a zlib
  // wrapper.
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // deflateBound is an upper bound, so one deflate call with Z_FINISH fits the whole output. The
  // string is then trimmed to total_out.
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("gzip failed");
  return out;
}

std::string ContentTypeFor(const std::filesystem::path& file) {
  static const std::map<std::string, std::string> kTypes = {
      {".html", "text/html"},      {".htm", "text/html"},
      {".txt", "text/plain"},      {".css", "text/css"},
      {".js", "text/javascript"},  {".json", "application/json"},
      {".xml", "application/xml"}, {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},     {".png", "image/png"},
      {".gif", "image/gif"},       {".webp", "image/webp"},
      {".svg", "image/svg+xml"},   {".epub", "application/epub+zip"},
  };
  // The extension is lowercased, so "COVER.JPG" still maps to image/jpeg. Unknown extensions get
  // application/octet-stream.
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto it = kTypes.find(ext);
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

// Body sent through a content provider with a fixed length: the server
// library neither compresses it nor changes it, and can be made to stop
// after `limit` bytes and drop the connection.
void SetBody(httplib::Response& res, std::shared_ptr<const std::string> body,
             const std::string& contentType, std::size_t declaredLength,
             std::size_t limit = std::string::npos) {
  // A zero length installs no provider: the answer has an empty body and only the Content-Type
  // header.
  if (declaredLength == 0) {
    if (!contentType.empty()) res.set_header("Content-Type", contentType);
    return;
  }
  res.set_content_provider(
      declaredLength, contentType,
      [body, limit](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        // The limit caps what is sent. Once the offset reaches it, the provider returns false and
        // the connection drops; with limit 0 only the headers go out.
        std::size_t end = std::min({offset + length, body->size(), limit});
        if (offset >= end) return false;  // drops the connection
        std::size_t n = std::min(end - offset, kWriteChunk);
        return sink.write(body->data() + offset, n);
      });
  // An empty type means the answer carries no Content-Type header at all.
  if (contentType.empty()) res.headers.erase("Content-Type");
}

}  // namespace

void Gate::Open() {
  {
    std::lock_guard lock(mutex_);
    open_ = true;
  }
  // Notifying after the lock is released is enough, because waiters check open_ under the same
  // mutex.
  opened_.notify_all();
}

bool Gate::IsOpen() const {
  std::lock_guard lock(mutex_);
  return open_;
}

// Waiting in 100 ms steps lets the wait end when stopping turns true, which no notify signals.
void Gate::Wait(const std::atomic<bool>& stopping) const {
  std::unique_lock lock(mutex_);
  while (!open_ && !stopping.load()) opened_.wait_for(lock, std::chrono::milliseconds(100));
}

std::string RecordedRequest::RequestLine() const {
  return method + " " + target + " " + version;
}

// Returns the first header matching case-insensitively, and empty when there is none; HasHeader
// tells an absent header from an empty one.
std::string RecordedRequest::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoreCase(key, name)) return value;
  }
  return {};
}

bool RecordedRequest::HasHeader(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& header) { return EqualsIgnoreCase(header.first, name); });
}

struct LoopbackSite::Impl {
  // served counts the accepted answers on this route and drives failFirst. Serve resets it.
  struct RouteState {
    std::shared_ptr<const Route> route;
    int served = 0;
  };

  Scheme scheme = Scheme::kHttp;
  std::filesystem::path fixtureRoot;
  std::unique_ptr<internal::SiteServer> server;
  std::thread thread;
  int port = 0;
  // Filled in by the socket-options callback, so the backlog can be raised after binding.
  int listenFd = -1;

  // Set only by the destructor. Sleep, Gate::Wait and the stream providers read it to give up
  // early.
  std::atomic<bool> stopping{false};
  std::mutex stopMutex;
  std::condition_variable stopCv;

  mutable std::mutex mutex;
  std::map<std::string, RouteState> routes;  // by path, or by full target
  std::vector<RecordedRequest> requests;
  // The concurrency limit (0: none), what a refused request gets, and the
  // requests being handled: accepted ones, and all.
  int mostAtOnce = 0;
  int busyStatus = 503;
  Headers busyHeaders;
  // accepted counts the requests holding a slot under the limit, and inFlight counts all requests,
  // refused ones too. peakInFlight is the highest inFlight seen.
  int accepted = 0;
  int inFlight = 0;
  int peakInFlight = 0;

  void Handle(const httplib::Request& req, httplib::Response& res);
  void Answer(const Route& route, bool fail, httplib::Response& res);
  void Stream(const Route& route, const std::string& contentType, httplib::Response& res);
  std::map<std::string, RouteState>::iterator FindPrefixRoute(const std::string& path);
  bool ServeFixture(const std::string& target, httplib::Response& res);
  void Sleep(std::chrono::milliseconds delay);
  void Hold(const Route& route);
};

void LoopbackSite::Impl::Handle(const httplib::Request& req, httplib::Response& res) {
  RecordedRequest recorded{req.method, req.target, req.version,
                           {},         req.body,   std::chrono::steady_clock::now()};
  for (const auto& [name, value] : req.headers) {
    // The server library adds these itself; they were never sent.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
        name == "LOCAL_PORT") {
      continue;
    }
    recorded.headers.emplace_back(name, value);
  }

  // Absolute-form targets (as sent to proxies) are reduced, so routes match whichever form the
  // client used.
  const std::string target = OriginForm(req.target);
  std::shared_ptr<const Route> route;
  bool fail = false;
  bool busy = false;
  Headers refusal;
  {
    // Recording, counting and the failFirst decision share one lock, so concurrent requests see
    // one consistent order.
    std::lock_guard lock(mutex);
    requests.push_back(std::move(recorded));
    peakInFlight = std::max(peakInFlight, ++inFlight);
    // Example: with mostAtOnce 2 and two accepted requests still being handled, a third is
    // refused. Once one of them finishes, accepted drops back to 1.
    busy = mostAtOnce > 0 && accepted >= mostAtOnce;
    if (busy) {
      refusal = busyHeaders;
    } else {
      ++accepted;
    }
    auto it = routes.find(target);
    if (it == routes.end()) it = routes.find(PathOf(target));
    if (it == routes.end()) it = FindPrefixRoute(PathOf(target));
    if (it != routes.end()) {
      route = it->second.route;
      // With failFirst 2, the first two accepted answers fail and the third succeeds. Refused
      // requests do not use up failures.
      if (!busy) fail = it->second.served++ < route->failFirst;
    }
  }
  // Undoes the counts on every way out of Handle, including an exception thrown by Gzip.
  struct Leave {
    Impl* impl;
    bool counted;
    ~Leave() {
      std::lock_guard lock(impl->mutex);
      --impl->inFlight;
      if (counted) --impl->accepted;
    }
  } leave{this, !busy};

  if (busy) {
    // A refused request still waits on the route's gate and delay, so it stays in flight as long
    // as an accepted one would.
    if (route) Hold(*route);
    res.status = busyStatus;
    for (const auto& [name, value] : refusal) res.headers.emplace(name, value);
    auto body = std::make_shared<const std::string>("busy\n");
    SetBody(res, body, "text/plain", body->size());
  } else if (route) {
    Hold(*route);
    Answer(*route, fail, res);
  } else if (!ServeFixture(target, res)) {
    res.status = 404;
    auto body = std::make_shared<const std::string>("not found\n");
    SetBody(res, body, "text/plain", body->size());
  }
}

// The route "PREFIX*" with the longest prefix of `path`; routes.end() when none.
// Guarded by mutex.
std::map<std::string, LoopbackSite::Impl::RouteState>::iterator LoopbackSite::Impl::FindPrefixRoute(
    const std::string& path) {
  // Example: with routes "/book*" and "/book/1*", the path "/book/1.html" picks "/book/1*", the
  // longer key.
  auto best = routes.end();
  for (auto it = routes.begin(); it != routes.end(); ++it) {
    const std::string& key = it->first;
    if (!key.ends_with('*')) continue;
    const std::string_view prefix(key.data(), key.size() - 1);
    if (path.starts_with(prefix) && (best == routes.end() || key.size() > best->first.size())) {
      best = it;
    }
  }
  return best;
}

void LoopbackSite::Impl::Answer(const Route& route, bool fail, httplib::Response& res) {
  // A failure by dropping skips this and goes on to send headers, then close.
  if (fail && !route.failByDropping) {
    res.status = route.failStatus;
    for (const auto& [name, value] : route.failHeaders) res.headers.emplace(name, value);
    if (route.failBody) {
      auto body = std::make_shared<const std::string>(*route.failBody);
      SetBody(res, body, route.contentType, body->size());
      return;
    }
    auto body = std::make_shared<const std::string>("simulated failure\n");
    SetBody(res, body, "text/plain", body->size());
    return;
  }
  auto body = std::make_shared<const std::string>(route.gzipBody ? Gzip(route.body) : route.body);
  // A route that sets its own Content-Type header wins. The empty type passed on makes SetBody
  // remove the library's header.
  bool ownContentType = std::any_of(route.headers.begin(), route.headers.end(), [](const auto& h) {
    return EqualsIgnoreCase(h.first, "Content-Type");
  });
  const std::string contentType = ownContentType ? std::string() : route.contentType;
  res.status = route.status;
  // Headers are added here because Stream returns straight away; the Content-Encoding step below
  // is never reached on this path.
  if (!fail && (route.endless || route.chunkPause.count() > 0 || route.stallAfterBytes)) {
    for (const auto& [name, value] : route.headers) res.headers.emplace(name, value);
    return Stream(route, contentType, res);
  }
  // Declaring at least one byte while allowing none sends the headers, then drops the connection.
  if (fail) {
    // Headers go out, then the connection closes before any body byte.
    SetBody(res, body, contentType, std::max<std::size_t>(body->size(), 1), 0);
  } else if (route.dropAfterBytes && *route.dropAfterBytes < body->size()) {
    // The full length is declared but sending stops at dropAfterBytes, so the client sees the body
    // cut short.
    SetBody(res, body, contentType, body->size(), *route.dropAfterBytes);
  } else {
    // When dropAfterBytes reaches the whole body, every byte goes out and the connection then
    // closes.
    if (route.dropAfterBytes) res.set_header("Connection", "close");
    SetBody(res, body, contentType, body->size());
  }
  for (const auto& [name, value] : route.headers) res.headers.emplace(name, value);
  // Both flags are needed for the header. gzipBody alone sends gzip bytes that are not labelled as
  // gzip.
  if (route.gzipBody && route.contentEncodingGzip) res.set_header("Content-Encoding", "gzip");
}

void LoopbackSite::Impl::Stream(const Route& route, const std::string& contentType,
                                httplib::Response& res) {
  // The provider runs after Handle has returned, so it keeps its own copies of the body and the
  // route.
  auto body = std::make_shared<const std::string>(route.body);
  const Route shape = route;
  Impl* impl = this;
  // Chunks of the body, each after its pause; endlessly from the start
  // again when asked; after stallAfterBytes nothing until stallFor has
  // passed or the site stops. (The server library tells a provider neither
  // that the client left nor, for a body of known length, how to end early
  // but by failing.)
  auto provide = [impl, body, shape](std::size_t offset, httplib::DataSink& sink) {
    // Once the stall point is reached, the provider sleeps for stallFor (or until the site stops),
    // then fails and drops the connection.
    if (shape.stallAfterBytes && offset >= *shape.stallAfterBytes) {
      impl->Sleep(shape.stallFor);
      return false;
    }
    if (impl->stopping) return false;
    // A finite body that has been fully sent returns false. An endless route with an empty body
    // ends the chunked stream instead.
    if (body->empty() || (!shape.endless && offset >= body->size())) {
      if (shape.endless) sink.done();
      return shape.endless;
    }
    impl->Sleep(shape.chunkPause);
    // Endless bodies repeat. Example: with a 65536-byte body, offset 70000 resumes at 4464.
    const std::size_t at = offset % body->size();
    std::size_t n = std::min(shape.chunkBytes, body->size() - at);
    // Cuts the chunk at the stall point, so the last bytes before the stall end exactly there.
    if (shape.stallAfterBytes) n = std::min(n, *shape.stallAfterBytes - offset);
    return sink.write(body->data() + at, n);
  };
  // An endless body has no length, so it goes out as chunked transfer encoding.
  if (shape.endless) {
    res.set_chunked_content_provider(
        contentType,
        [provide](std::size_t offset, httplib::DataSink& sink) { return provide(offset, sink); });
  } else {
    res.set_content_provider(body->size(), contentType,
                             [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               return provide(offset, sink);
                             });
  }
}

bool LoopbackSite::Impl::ServeFixture(const std::string& target, httplib::Response& res) {
  if (fixtureRoot.empty()) return false;
  std::string path = PercentDecode(PathOf(target));
  // The ".." check runs after decoding, so "%2E%2E" is refused as well.
  if (path.empty() || path[0] != '/' || path.find("..") != std::string::npos) return false;
  std::filesystem::path file = fixtureRoot / path.substr(1);
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::ostringstream content;
  content << in.rdbuf();
  auto body = std::make_shared<const std::string>(content.str());
  res.status = 200;
  SetBody(res, body, ContentTypeFor(file), body->size());
  return true;
}

void LoopbackSite::Impl::Sleep(std::chrono::milliseconds delay) {
  if (delay.count() <= 0) return;
  std::unique_lock lock(stopMutex);
  // Returns early when the site stops, so the destructor never waits out a long delay.
  stopCv.wait_for(lock, delay, [this] { return stopping.load(); });
}

// What `route` makes an answer wait for: its gate, then its delay.
void LoopbackSite::Impl::Hold(const Route& route) {
  if (route.gate) route.gate->Wait(stopping);
  Sleep(route.delay);
}

LoopbackSite::LoopbackSite(Scheme scheme, std::string fixtureRoot, Certificate certificate)
    : impl_(std::make_unique<Impl>()) {
  impl_->scheme = scheme;
  impl_->fixtureRoot = fixtureRoot;
  if (scheme == Scheme::kHttps) {
    const TestCertificates& certs = GetTestCertificates();
    // Wrong-host and expired certificates use the same server key as the valid one.
    const std::string& certFile = certificate == Certificate::kWrongHost ? certs.wrongHostCertFile
                                  : certificate == Certificate::kExpired ? certs.expiredCertFile
                                                                         : certs.serverCertFile;
    impl_->server = std::make_unique<internal::SiteServer>(certFile, certs.serverKeyFile);
  } else {
    impl_->server = std::make_unique<internal::SiteServer>(std::string(), std::string());
  }
  internal::SiteServer& server = *impl_->server;
  // is_valid is false when the server could not be set up, for example from unreadable certificate
  // files.
  if (!server.is_valid()) throw std::runtime_error("LoopbackSite: server setup failed");

  Impl* impl = impl_.get();
  // Benchmarks keep many slow connections open at once; each holds a thread.
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  // Only ever called for the listening socket.
  server.set_socket_options([impl](socket_t fd) { impl->listenFd = fd; });
  // Lets benchmarks keep sending requests on one connection without the server closing it.
  server.set_keep_alive_max_count(kKeepAliveMaxRequests);
  auto handler = [impl](const httplib::Request& req, httplib::Response& res) {
    impl->Handle(req, res);
  };
  // Every path pattern goes to Handle, which does its own routing.
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Patch(".*", handler);
  server.Delete(".*", handler);
  server.Options(".*", handler);

  // Binding to any free port lets several sites run side by side.
  impl_->port = server.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) throw std::runtime_error("LoopbackSite: cannot listen on 127.0.0.1");
  // The library's backlog of 5 drops connections when many clients start at once.
  if (impl_->listenFd >= 0) ::listen(impl_->listenFd, SOMAXCONN);
  // listen_after_bind blocks on its own thread. The loop below waits until it runs, so requests
  // sent right after construction connect.
  impl_->thread = std::thread([impl] { impl->server->listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Sets stopping under stopMutex before notifying, so no sleeper misses the wakeup. Handlers then
// end and the thread can be joined.
LoopbackSite::~LoopbackSite() {
  {
    std::lock_guard lock(impl_->stopMutex);
    impl_->stopping = true;
  }
  impl_->stopCv.notify_all();
  impl_->server->BeginStop();
  impl_->server->stop();
  impl_->thread.join();
}

int LoopbackSite::Port() const {
  return impl_->port;
}

std::string LoopbackSite::Host() const {
  return "127.0.0.1:" + std::to_string(impl_->port);
}

std::string LoopbackSite::Origin() const {
  return (impl_->scheme == Scheme::kHttps ? "https://" : "http://") + Host();
}

std::string LoopbackSite::Url(const std::string& target) const {
  return Origin() + target;
}

void LoopbackSite::Serve(const std::string& path, Route route) {
  std::lock_guard lock(impl_->mutex);
  // Replacing a route resets its served count, so failFirst counts start afresh.
  impl_->routes[path] = {std::make_shared<const Route>(std::move(route)), 0};
}

void LoopbackSite::Serve(const std::string& path, std::string body, std::string contentType) {
  Route route;
  route.body = std::move(body);
  route.contentType = std::move(contentType);
  Serve(path, std::move(route));
}

void LoopbackSite::Redirect(const std::string& path, const std::string& location, int status) {
  Route route;
  route.status = status;
  route.headers.emplace_back("Location", location);
  // The route has an empty body: only the status and the Location header.
  Serve(path, std::move(route));
}

// The new limit applies to requests that arrive later. Requests already accepted keep their slots.
void LoopbackSite::LimitConcurrency(int most, int status, Headers headers) {
  std::lock_guard lock(impl_->mutex);
  impl_->mostAtOnce = most;
  impl_->busyStatus = status;
  impl_->busyHeaders = std::move(headers);
}

int LoopbackSite::PeakInFlight() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->peakInFlight;
}

// Returns a copy, so the caller can read it while the server goes on recording.
std::vector<RecordedRequest> LoopbackSite::Requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

RecordedRequest LoopbackSite::LastRequest() const {
  std::lock_guard lock(impl_->mutex);
  // With no requests recorded, a default RecordedRequest comes back rather than an error.
  return impl_->requests.empty() ? RecordedRequest{} : impl_->requests.back();
}

void LoopbackSite::ClearRequests() {
  std::lock_guard lock(impl_->mutex);
  impl_->requests.clear();
}

int LoopbackSite::ConnectionCount() const {
  return impl_->server->ConnectionCount();
}

}  // namespace testsupport
