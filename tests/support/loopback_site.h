#pragma once
// Loopback test sites: an in-process HTTP or HTTPS server on 127.0.0.1 and a
// port the system picks, serving fixture pages by path and recording every
// request it sees. Each route can be told how to misbehave. Used by the
// tests, the benchmarks and the offline demo.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// A test certificate authority and a server certificate for 127.0.0.1 and
// localhost signed by it, made once per process in a private temporary
// folder. `otherCaFile` is a second, unrelated authority for tests that
// expect the certificate check to refuse the server.
struct TestCertificates {
  std::string caFile;          // PEM of the test CA
  std::string otherCaFile;     // PEM of an authority that signed nothing here
  std::string serverCertFile;  // PEM of the server certificate
  std::string serverKeyFile;   // PEM of its private key
  // Signed by the test CA with the same key, but for another host name, or
  // expired an hour ago: a client must refuse both.
  std::string wrongHostCertFile;
  std::string expiredCertFile;
};
const TestCertificates& GetTestCertificates();

using Headers = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;   // "GET"
  std::string target;   // "/s?q=a", or "http://host/a" when asked as a proxy
  std::string version;  // "HTTP/1.1"
  Headers headers;      // name and value as sent (order as the server library keeps it)
  std::string body;
  std::chrono::steady_clock::time_point arrived;  // when the site read the request

  std::string RequestLine() const;  // "GET /s?q=a HTTP/1.1"
  // First value of the header `name` (any case); empty when absent.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

// Holds answers back until the test opens it: a route with a gate answers
// only once it is open (or its site stops), however long that takes, so a
// test can act while a request is certainly still unanswered, on a busy
// machine as on an idle one. One gate may hold several routes.
class Gate {
 public:
  void Open();
  bool IsOpen() const;
  // Until open, or until `stopping` is set (checked a few times a second).
  void Wait(const std::atomic<bool>& stopping) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable opened_;
  bool open_ = false;  // guarded by mutex_
};

struct Route {
  int status = 200;
  std::string body;  // bytes, sent as they are
  std::string contentType = "text/html";
  Headers headers;                            // extra response headers (Set-Cookie, Location, ...)
  bool gzipBody = false;                      // gzip `body` before sending
  bool contentEncodingGzip = false;           // with gzipBody: also send "Content-Encoding: gzip"
  std::shared_ptr<Gate> gate;                 // when set, wait for it to open, ...
  std::chrono::milliseconds delay{0};         // ... then this long before answering
  std::optional<std::size_t> dropAfterBytes;  // close the connection after this many body bytes
  int failFirst = 0;                          // the first N requests fail: ...
  int failStatus = 500;                       // ... answered with this status and
  Headers failHeaders;                        // ... these headers and
  std::optional<std::string> failBody;        // ... this body (of contentType), or
  bool failByDropping = false;                // ... by closing the connection before the body
  // Answers that never end or crawl, for tests of what a client puts up with.
  bool endless = false;                     // `body` again and again, without a length
  std::chrono::milliseconds chunkPause{0};  // a pause before each chunk of chunkBytes
  std::size_t chunkBytes = 64 * 1024;
  std::optional<std::size_t> stallAfterBytes;  // then nothing more, ...
  // ... for this long, after which the site closes the connection. A stall
  // holds one of the site's 64 worker threads meanwhile, whether or not the
  // client is still there.
  std::chrono::milliseconds stallFor{30000};
};

class LoopbackSite {
 public:
  enum class Scheme { kHttp, kHttps };
  // The certificate an https site shows.
  enum class Certificate { kGood, kWrongHost, kExpired };

  // `fixtureRoot`, when not empty, is a folder whose files are served for
  // paths that have no route: GET /a/b.html serves fixtureRoot/a/b.html.
  explicit LoopbackSite(Scheme scheme = Scheme::kHttp, std::string fixtureRoot = {},
                        Certificate certificate = Certificate::kGood);
  ~LoopbackSite();
  LoopbackSite(const LoopbackSite&) = delete;
  LoopbackSite& operator=(const LoopbackSite&) = delete;

  int Port() const;
  std::string Host() const;                          // "127.0.0.1:PORT"
  std::string Origin() const;                        // "http://127.0.0.1:PORT"
  std::string Url(const std::string& target) const;  // Origin() + target

  // Routes match the request path (the target without its query). A route
  // set for a target with a query ("/s?q=a") matches that exact target first;
  // a path ending in "*" matches every path that starts with what precedes
  // it (the longest such prefix wins).
  void Serve(const std::string& path, Route route);
  void Serve(const std::string& path, std::string body, std::string contentType = "text/html");
  void Redirect(const std::string& path, const std::string& location, int status = 302);

  // Like a busy site: at most `most` requests are handled at once; each one
  // beyond is answered `status` with `headers`, after the route's delay like
  // any answer. 0: no limit.
  void LimitConcurrency(int most, int status = 503, Headers headers = {});
  // The most requests the site has been handling at once, refused ones too.
  int PeakInFlight() const;

  std::vector<RecordedRequest> Requests() const;
  RecordedRequest LastRequest() const;  // empty when none
  void ClearRequests();
  // TCP connections accepted since start.
  int ConnectionCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A plain-HTTP server that keeps each request head exactly as it arrived
// (request line and header lines, in order and case), for tests of the exact
// header text a client sends. Answers every request with `response` (a full
// raw HTTP response) and closes the connection.
class RawRecorder {
 public:
  explicit RawRecorder(
      std::string response = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  ~RawRecorder();
  RawRecorder(const RawRecorder&) = delete;
  RawRecorder& operator=(const RawRecorder&) = delete;

  int Port() const;
  std::string Url(const std::string& target) const;  // "http://127.0.0.1:PORT" + target
  void SetResponse(std::string response);
  // Request heads in arrival order: everything up to and excluding the empty
  // line, lines separated by "\r\n"; bodies (by Content-Length) separately.
  std::vector<std::string> Heads() const;
  std::vector<std::string> Bodies() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A SOCKS5 proxy (no authentication, CONNECT only) on 127.0.0.1 that relays
// to the address asked for and records each destination as "host:port".
class Socks5Proxy {
 public:
  Socks5Proxy();
  ~Socks5Proxy();
  Socks5Proxy(const Socks5Proxy&) = delete;
  Socks5Proxy& operator=(const Socks5Proxy&) = delete;

  int Port() const;
  std::vector<std::string> Destinations() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport
