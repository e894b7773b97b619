/*
 * Drives the loopback test servers over real sockets: the routed and fixture-serving site, the raw
 * recorder and the SOCKS5 proxy. The httplib client is used where ordinary HTTP behaviour is
 * enough. Small raw-socket helpers are used where the exact bytes matter, such as escaping paths,
 * repeated headers, cut bodies, idle keep-alive connections and proxy handshakes. The fixture
 * gives each test its own temporary folder holding a served subfolder and a file outside it. The
 * site is stopped before that folder is deleted.
 */
#include "support/loopback_site.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/wait_for.h"

namespace testsupport {
namespace {

using namespace std::chrono_literals;

// Opens a TCP connection to 127.0.0.1. The 10 s receive timeout makes reads that never see a close
// return instead of hanging. A failed connect is only an expectation failure, and the descriptor
// is still returned.
int ConnectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

// MSG_NOSIGNAL turns a write to a closed peer into an error rather than SIGPIPE. The whole string
// must go out in a single send call.
void SendAll(int fd, const std::string& data) {
  ASSERT_EQ(::send(fd, data.data(), data.size(), MSG_NOSIGNAL), static_cast<ssize_t>(data.size()));
}

// Everything until the peer closes (or a 10 s silence).
std::string ReadToEnd(int fd) {
  // recv returns 0 on close and -1 on the timeout or an error. Either ends the loop, and what had
  // arrived is kept.
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) out.append(buffer, n);
  return out;
}

// Returns fewer than `size` bytes if the peer closes or the timeout passes, so callers check the
// length. For example, ReadExactly(fd, 1) gives "" at close.
std::string ReadExactly(int fd, std::size_t size) {
  std::string out(size, '\0');
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::recv(fd, out.data() + got, size - got, 0);
    if (n <= 0) break;
    got += n;
  }
  out.resize(got);
  return out;
}

// Sends `request` on a fresh connection and returns the whole answer.
std::string Exchange(int port, const std::string& request) {
  // Callers send "Connection: close" so the server ends the connection and ReadToEnd returns at
  // once instead of after the 10 s silence.
  int fd = ConnectLoopback(port);
  SendAll(fd, request);
  std::string response = ReadToEnd(fd);
  ::close(fd);
  return response;
}

// The body is everything after the first blank line, taken raw. A response without a header
// terminator gives "".
std::string BodyOf(const std::string& response) {
  std::size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : response.substr(end + 4);
}

// Window bits 15 + 16 make zlib expect a gzip wrapper. Inflation runs in 4 KB steps while inflate
// returns Z_OK and must finish at Z_STREAM_END; any other end means a cut or corrupt stream.
std::string Gunzip(const std::string& data) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buffer[4096];
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buffer);
    zs.avail_out = sizeof buffer;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - zs.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&zs);
  EXPECT_EQ(rc, Z_STREAM_END);
  return out;
}

// Each test gets a fresh folder under TMPDIR (or /tmp). The site serves a/, which holds b.html,
// while secret.txt sits one level up so escapes can be checked.
class LoopbackSiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tovi-loopback-XXXXXX";
    // mkdtemp replaces the XXXXXX in `pattern` in place, so root_ takes the created name.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    std::filesystem::create_directories(root_ / "a");
    std::ofstream(root_ / "a" / "b.html") << "<p>fixture</p>";
    std::ofstream(root_ / "secret.txt") << "outside";
    site_ = std::make_unique<LoopbackSite>(LoopbackSite::Scheme::kHttp, (root_ / "a").string());
  }
  void TearDown() override {
    // The site goes first so that no handler is still reading the folder when it is removed.
    site_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  httplib::Client Client() { return httplib::Client("127.0.0.1", site_->Port()); }

  std::filesystem::path root_;
  std::unique_ptr<LoopbackSite> site_;
};

TEST_F(LoopbackSiteTest, ServesRoutesThenFixturesElseNotFound) {
  site_->Serve("/r", "route body");
  site_->Serve("/s", "any query");
  site_->Serve("/s?q=a", "exact query", "text/plain");
  site_->Serve("/b.html", "route wins");
  site_->Serve("/p/*", "any under /p/");
  site_->Serve("/p/deep/*", "longest prefix");
  struct Case {
    std::string target;
    int status;
    std::string body;
    std::string contentType;
  };
  const std::vector<Case> cases = {
      {"/r", 200, "route body", "text/html"},       {"/r?x=1", 200, "route body", "text/html"},
      {"/s?q=a", 200, "exact query", "text/plain"}, {"/s?q=b", 200, "any query", "text/html"},
      {"/b.html", 200, "route wins", "text/html"},  {"/missing.html", 404, "", ""},
      {"/p/x?y=1", 200, "any under /p/", "text/html"},
      {"/p/deep/1", 200, "longest prefix", "text/html"},
      {"/p", 404, "", ""},
  };
  auto client = Client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto res = client.Get(c.target);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(res->body, c.body);
      EXPECT_EQ(res->get_header_value("Content-Type"), c.contentType);
    }
  }

  // A site with no routes falls through to the fixture file.
  LoopbackSite fixtures(LoopbackSite::Scheme::kHttp, (root_ / "a").string());
  auto res = httplib::Client("127.0.0.1", fixtures.Port()).Get("/b.html");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "<p>fixture</p>");
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/html");
  // A path climbing out of the fixture folder is refused, encoded or not.
  for (const std::string target : {"/../secret.txt", "/%2e%2e/secret.txt"}) {
    // Sent on a raw socket so the target reaches the server exactly as written, including the
    // percent-encoded dots.
    std::string response = Exchange(
        fixtures.Port(), "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(response.rfind("HTTP/1.1 404", 0), 0u) << target << "\n" << response;
  }
}

// Even an unrouted request that gets a 404 is recorded. Header lookup ignores case, but stored
// names keep the case the client sent.
TEST_F(LoopbackSiteTest, RecordsRequestsAsSent) {
  auto client = Client();
  auto res = client.Post("/form?x=1", {{"X-Mixed-Case", "Value"}}, "a=b&c=d",
                         "application/x-www-form-urlencoded");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);

  RecordedRequest last = site_->LastRequest();
  EXPECT_EQ(last.RequestLine(), "POST /form?x=1 HTTP/1.1");
  EXPECT_EQ(last.Header("x-mixed-case"), "Value");
  EXPECT_TRUE(last.HasHeader("X-MIXED-CASE"));
  EXPECT_EQ(last.Header("Host"), site_->Host());
  EXPECT_EQ(last.body, "a=b&c=d");
  EXPECT_FALSE(last.HasHeader("Missing"));
  EXPECT_EQ(last.Header("Missing"), "");
  bool nameKept = false;
  for (const auto& [name, value] : last.headers) {
    EXPECT_NE(name, "REMOTE_ADDR");  // added by the server library, never sent
    nameKept |= name == "X-Mixed-Case";
  }
  EXPECT_TRUE(nameKept);

  ASSERT_TRUE(client.Get("/second"));
  std::vector<RecordedRequest> all = site_->Requests();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].method, "POST");
  EXPECT_EQ(all[1].target, "/second");

  // After clearing, LastRequest is an empty request. RequestLine joins its three empty fields with
  // spaces, giving two spaces.
  site_->ClearRequests();
  EXPECT_TRUE(site_->Requests().empty());
  EXPECT_EQ(site_->LastRequest().RequestLine(), "  ");
}

// A Route can carry a status, a content type with charset and repeated headers. Redirect without a
// status answers 302, as the "/temp" case shows.
TEST_F(LoopbackSiteTest, SendsStatusHeadersAndRedirects) {
  Route route;
  route.status = 201;
  route.body = "made";
  route.contentType = "text/plain; charset=gbk";
  route.headers = {{"Set-Cookie", "a=1; Path=/"}, {"Set-Cookie", "b=2"}, {"X-Extra", "yes"}};
  site_->Serve("/made", route);
  site_->Redirect("/old", "/new", 301);
  site_->Redirect("/temp", site_->Url("/new"));

  // A raw exchange shows each Set-Cookie on its own header line, which a parsed client response
  // could merge.
  std::string response =
      Exchange(site_->Port(), "GET /made HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(response.rfind("HTTP/1.1 201 ", 0), 0u) << response;
  EXPECT_NE(response.find("\r\nSet-Cookie: a=1; Path=/\r\n"), std::string::npos) << response;
  EXPECT_NE(response.find("\r\nSet-Cookie: b=2\r\n"), std::string::npos) << response;
  EXPECT_NE(response.find("\r\nX-Extra: yes\r\n"), std::string::npos) << response;
  EXPECT_NE(response.find("\r\nContent-Type: text/plain; charset=gbk\r\n"), std::string::npos);
  EXPECT_EQ(BodyOf(response), "made");

  auto client = Client();
  for (const auto& [path, status, location] :
       std::vector<std::tuple<std::string, int, std::string>>{{"/old", 301, "/new"},
                                                              {"/temp", 302, site_->Url("/new")}}) {
    auto res = client.Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, status);
    EXPECT_EQ(res->get_header_value("Location"), location);
  }
}

// The body is gzipped whether or not Content-Encoding is announced. set_decompress(false) keeps
// the client from unpacking it, so the gzip magic bytes and the smaller size can be checked.
TEST_F(LoopbackSiteTest, GzipBodyDecodesToOriginal) {
  const std::string original = std::string(5000, 'x') + "<p>第一章</p>";
  for (bool withHeader : {false, true}) {
    SCOPED_TRACE(withHeader);
    Route route;
    route.body = original;
    route.gzipBody = true;
    route.contentEncodingGzip = withHeader;
    site_->Serve("/z", route);
    auto client = Client();
    client.set_decompress(false);
    auto res = client.Get("/z");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->get_header_value("Content-Encoding"), withHeader ? "gzip" : "");
    ASSERT_GE(res->body.size(), 2u);
    EXPECT_EQ(res->body.substr(0, 2), "\x1f\x8b");
    EXPECT_LT(res->body.size(), original.size());
    EXPECT_EQ(Gunzip(res->body), original);
  }

  // Bodies go out as they are even to a client that accepts gzip.
  site_->Serve("/plain", original);
  auto client = Client();
  client.set_decompress(false);
  auto res = client.Get("/plain", {{"Accept-Encoding", "gzip, deflate"}});
  ASSERT_TRUE(res);
  EXPECT_FALSE(res->has_header("Content-Encoding"));
  EXPECT_EQ(res->body, original);
}

// The answer must not arrive before the route's 300 ms delay has passed.
TEST_F(LoopbackSiteTest, DelayHoldsTheAnswerBack) {
  Route route;
  route.body = "late";
  route.delay = 300ms;
  site_->Serve("/slow", route);
  auto start = std::chrono::steady_clock::now();
  auto res = Client().Get("/slow");
  ASSERT_TRUE(res);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_EQ(res->body, "late");
}

// Content-Length announces all 1000 bytes, but only the first 100 are sent before the connection
// closes. The httplib client treats that short body as a failed request.
TEST_F(LoopbackSiteTest, DropAfterBytesTruncatesTheBody) {
  std::string body;
  for (int i = 0; i < 100; ++i) body += "0123456789";
  Route route;
  route.body = body;
  route.dropAfterBytes = 100;
  site_->Serve("/cut", route);

  std::string response =
      Exchange(site_->Port(), "GET /cut HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(response.find("\r\nContent-Length: 1000\r\n"), std::string::npos) << response;
  EXPECT_EQ(BodyOf(response), body.substr(0, 100));
  EXPECT_FALSE(Client().Get("/cut"));
}

// The first two requests fail, either with failStatus or by dropping the connection, and the third
// gets the body. Serving the route again for the second pass starts its count afresh.
TEST_F(LoopbackSiteTest, FailFirstThenSucceeds) {
  for (bool dropping : {false, true}) {
    SCOPED_TRACE(dropping);
    Route route;
    route.body = "fine";
    route.failFirst = 2;
    route.failStatus = 503;
    route.failByDropping = dropping;
    site_->Serve("/flaky", route);
    std::vector<int> statuses;
    for (int i = 0; i < 3; ++i) {
      auto res = Client().Get("/flaky");
      statuses.push_back(res ? res->status : -1);
      if (i == 2 && res) {
        EXPECT_EQ(res->body, "fine");
      }
    }
    EXPECT_EQ(statuses,
              (dropping ? std::vector<int>{-1, -1, 200} : std::vector<int>{503, 503, 200}));
  }
}

// One keep-alive client counts as one connection across all seven requests. Each fresh client adds
// one, so 1 + 3 = 4.
TEST_F(LoopbackSiteTest, CountsConnections) {
  site_->Serve("/c", "c");
  EXPECT_EQ(site_->ConnectionCount(), 0);
  auto reused = Client();
  reused.set_keep_alive(true);
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(reused.Get("/c"));  // past the library's default cap
  EXPECT_EQ(site_->ConnectionCount(), 1);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Client().Get("/c"));
  EXPECT_EQ(site_->ConnectionCount(), 4);
}

// All 24 requests are held behind the gate at once, so the server must run at least 24 handlers
// concurrently. Each thread writes only its own slot of `statuses`.
TEST_F(LoopbackSiteTest, ServesManyHeldClientsAtOnce) {
  constexpr int kClients = 24;
  Route route;
  route.body = "slow";
  route.gate = std::make_shared<Gate>();
  site_->Serve("/slow", route);
  std::atomic<int> finished{0};
  std::vector<int> statuses(kClients, -1);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      auto client = Client();
      client.set_read_timeout(120s);  // as long as the gate may take
      auto res = client.Get("/slow");
      statuses[i] = res ? res->status : -1;
      ++finished;
    });
  }
  // Every request reaches a handler while none has been answered.
  const auto arrived = [&] { return site_->Requests().size() == std::size_t{kClients}; };
  // Arrival is judged from the recorded requests, since none can be answered until the gate opens.
  EXPECT_TRUE(WaitFor(arrived, 60s));
  EXPECT_EQ(finished.load(), 0);
  // Opening the gate releases every held handler; the joins then wait for all answers.
  route.gate->Open();
  for (auto& client : clients) client.join();
  EXPECT_EQ(statuses, std::vector<int>(kClients, 200));
  EXPECT_EQ(site_->ConnectionCount(), kClients);
}

// An absolute-form target, as sent through an HTTP proxy, is routed by its path. The recorded
// target and Host header stay as sent.
TEST_F(LoopbackSiteTest, AnswersAbsoluteFormTargetsByPath) {
  site_->Serve("/a", "proxied");
  std::string response = Exchange(
      site_->Port(),
      "GET http://book.invalid/a?x=1 HTTP/1.1\r\nHost: book.invalid\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(response.rfind("HTTP/1.1 200 ", 0), 0u) << response;
  EXPECT_EQ(BodyOf(response), "proxied");
  RecordedRequest last = site_->LastRequest();
  EXPECT_EQ(last.target, "http://book.invalid/a?x=1");
  EXPECT_EQ(last.Header("Host"), "book.invalid");
}

// The request omits "Connection: close", so the server keeps the connection open.
TEST(LoopbackSiteLifetimeTest, StopsWithIdleKeepAliveClientConnected) {
  auto site = std::make_unique<LoopbackSite>();
  site->Serve("/k", "k");
  int fd = ConnectLoopback(site->Port());
  SendAll(fd, "GET /k HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string head;
  // The head is read one byte at a time because ReadToEnd would block on the open connection.
  // Reading byte by byte also leaves exactly the one-byte body to read next.
  while (head.find("\r\n\r\n") == std::string::npos) {
    std::string more = ReadExactly(fd, 1);
    ASSERT_FALSE(more.empty());
    head += more;
  }
  EXPECT_EQ(ReadExactly(fd, 1), "k");
  // The connection stays open for reuse; stopping must not wait out the
  // server's 5 s keep-alive timeout.
  auto start = std::chrono::steady_clock::now();
  site.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  // An empty read shows that stopping the site closed the idle connection.
  EXPECT_EQ(ReadToEnd(fd), "");
  ::close(fd);
}

TEST(LoopbackHttpsTest, VerifiesWithTestCaOnly) {
  const TestCertificates& certs = GetTestCertificates();
  EXPECT_EQ(&certs, &GetTestCertificates());
  struct stat st {};
  ASSERT_EQ(::stat(std::filesystem::path(certs.caFile).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  LoopbackSite site(LoopbackSite::Scheme::kHttps);
  site.Serve("/secure", "over tls");
  EXPECT_EQ(site.Url("/x"), "https://127.0.0.1:" + std::to_string(site.Port()) + "/x");
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    httplib::SSLClient trusted(host, site.Port());
    trusted.set_ca_cert_path(certs.caFile.c_str());
    trusted.enable_server_certificate_verification(true);
    auto res = trusted.Get("/secure");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->body, "over tls");

    httplib::SSLClient untrusted(host, site.Port());
    untrusted.set_ca_cert_path(certs.otherCaFile.c_str());
    untrusted.enable_server_certificate_verification(true);
    auto refused = untrusted.Get("/secure");
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.error(), httplib::Error::SSLServerVerification);
  }
  // Two hosts times two clients: the refused handshakes count as connections too.
  EXPECT_EQ(site.ConnectionCount(), 4);
}

// The recorder keeps each request head byte for byte, including case and spaces but without the
// final blank line. It reads the body by Content-Length, and the blank line split over two writes
// must still end the head.
TEST(RawRecorderTest, KeepsHeadsExactlyAndBodiesByLength) {
  RawRecorder recorder;
  int fd = ConnectLoopback(recorder.Port());
  // The blank line arrives split across two writes.
  SendAll(fd, "HEAD /x?y=1 HTTP/1.1\r\nhost: h\r\nX-Odd-CASE:  v \r\nContent-Length: 3\r\n\r");
  std::this_thread::sleep_for(50ms);
  SendAll(fd, "\nabc");
  EXPECT_EQ(ReadToEnd(fd), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  ::close(fd);

  const std::string other = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
  recorder.SetResponse(other);
  // A request without Content-Length records an empty body and gets the response set by
  // SetResponse.
  EXPECT_EQ(Exchange(recorder.Port(), "GET / HTTP/1.0\r\n\r\n"), other);

  EXPECT_EQ(recorder.Heads(),
            (std::vector<std::string>{
                "HEAD /x?y=1 HTTP/1.1\r\nhost: h\r\nX-Odd-CASE:  v \r\nContent-Length: 3",
                "GET / HTTP/1.0"}));
  EXPECT_EQ(recorder.Bodies(), (std::vector<std::string>{"abc", ""}));
  EXPECT_EQ(recorder.Url("/p"), "http://127.0.0.1:" + std::to_string(recorder.Port()) + "/p");
}

// Builds a SOCKS5 CONNECT: version 5, command 1, reserved 0 and the address type. A domain name
// (type 3) is preceded by its length byte, and the port follows big-endian, so port 80 gives 0x00
// 0x50.
std::string SocksConnect(unsigned char atyp, const std::string& address, int port) {
  std::string request = {5, 1, 0, static_cast<char>(atyp)};
  if (atyp == 3) request += static_cast<char>(address.size());
  request += address;
  request += static_cast<char>(port >> 8);
  request += static_cast<char>(port & 0xff);
  return request;
}

// The proxy relays only to loopback addresses. A remote name gets reply 2, and ::1 fails because
// the site listens on IPv4 only. Every requested destination is recorded, refused ones included,
// but only the two relayed ones reach the site.
TEST(Socks5ProxyTest, RelaysToLoopbackAndRefusesOtherHosts) {
  LoopbackSite site;
  site.Serve("/a", "through socks");
  Socks5Proxy proxy;
  const std::string port = std::to_string(site.Port());
  const std::string ipv4(reinterpret_cast<const char*>("\x7f\x00\x00\x01"), 4);
  std::string ipv6(16, '\0');
  ipv6[15] = 1;
  constexpr int kAnyFailure = -1;
  struct Case {
    std::string request;
    int reply;
    std::string destination;
  };
  const std::vector<Case> cases = {
      {SocksConnect(1, ipv4, site.Port()), 0, "127.0.0.1:" + port},
      {SocksConnect(3, "localhost", site.Port()), 0, "localhost:" + port},
      {SocksConnect(3, "book.invalid", 80), 2, "book.invalid:80"},
      {SocksConnect(4, ipv6, site.Port()), kAnyFailure, "[::1]:" + port},  // the site is IPv4 only
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destination);
    expected.push_back(c.destination);
    int fd = ConnectLoopback(proxy.Port());
    // The greeting offers methods 2 and 0, and the proxy must choose 0, no authentication.
    SendAll(fd, std::string("\x05\x02\x02\x00", 4));  // offers password and no-auth
    EXPECT_EQ(ReadExactly(fd, 2), std::string("\x05\x00", 2));
    SendAll(fd, c.request);
    // A reply with an IPv4 bound address is 10 bytes: version, reply, reserved, type, four address
    // bytes and two port bytes.
    std::string reply = ReadExactly(fd, 10);
    ASSERT_EQ(reply.size(), 10u);
    EXPECT_EQ(reply[0], 5);
    if (c.reply == kAnyFailure) {
      EXPECT_NE(reply[1], 0);
    } else {
      EXPECT_EQ(reply[1], c.reply);
    }
    if (c.reply == 0) {
      SendAll(fd, "GET /a HTTP/1.1\r\nHost: book.invalid\r\nConnection: close\r\n\r\n");
      EXPECT_EQ(BodyOf(ReadToEnd(fd)), "through socks");
      // The relayed bytes pass through unchanged, so the site sees the Host header the client
      // wrote.
      EXPECT_EQ(site.LastRequest().Header("Host"), "book.invalid");
    }
    ::close(fd);
  }
  EXPECT_EQ(proxy.Destinations(), expected);
  EXPECT_EQ(site.ConnectionCount(), 2);
}

// A client offering only method 2 gets 0x05 0xFF and a closed connection, and no destination is
// recorded.
TEST(Socks5ProxyTest, RefusesClientsWithoutNoAuthMethod) {
  Socks5Proxy proxy;
  int fd = ConnectLoopback(proxy.Port());
  SendAll(fd, std::string("\x05\x01\x02", 3));
  EXPECT_EQ(ReadToEnd(fd), std::string("\x05\xff", 2));
  ::close(fd);
  EXPECT_TRUE(proxy.Destinations().empty());
}

}  // namespace
}  // namespace testsupport
