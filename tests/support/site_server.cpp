/*
 * Runs each accepted connection of the httplib server itself: the socket is made non-blocking, TLS
 * is negotiated here with the server's own context, and a buffered ConnectionStream feeds the
 * library's process_request once per kept-alive request. Every wait goes through WaitFor, whether
 * for a handshake step, a read, a write or the next request. WaitFor polls in steps of kPollMs and
 * checks the shared stopping_ flag between steps, so BeginStop ends idle connections within about
 * that time. The connection count rises once per socket before anything else, so failed handshakes
 * are counted too.
 */
#include "support/site_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace testsupport::internal {
namespace {

// The longest single poll step, which bounds how late a raised stopping flag is noticed inside a
// wait.
constexpr int kPollMs = 50;

// kStopped also covers a poll error other than EINTR, so callers give up on the connection as if
// the site were stopping.
enum class Wait { kReady, kTimeout, kStopped };

// Polls in short steps so a stopping site is noticed within kPollMs.
Wait WaitFor(int fd, short events, std::chrono::milliseconds timeout,
             const std::atomic<bool>& stopping) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (stopping.load()) return Wait::kStopped;
    // The time left is recomputed from a fixed deadline on each pass, so EINTR retries and short
    // steps do not stretch the total wait; e.g. a 120 ms timeout polls about 50, 50, then 20 ms.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Wait::kTimeout;
    pollfd p{fd, events, 0};
    // poll also counts POLLERR or POLLHUP as ready, so a closed peer gives kReady and the
    // following read or write reports the failure.
    int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), kPollMs)));
    if (r > 0) return Wait::kReady;
    if (r < 0 && errno != EINTR) return Wait::kStopped;
  }
}

// Converts the library's seconds and microseconds pair and drops any part below a millisecond;
// e.g. 5 s and 250000 µs give 5250 ms.
std::chrono::milliseconds ToMs(time_t sec, time_t usec) {
  return std::chrono::milliseconds(sec * 1000 + usec / 1000);
}

// Leaves ip and port as the caller passed them when the lookup fails or the socket is not IPv4.
void AddressOf(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t length = sizeof addr;
  int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &length)
                : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  if (rc != 0 || addr.ss_family != AF_INET) return;
  const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
  char text[INET_ADDRSTRLEN];
  ip = ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
  port = ntohs(in->sin_port);
}

// A non-blocking socket, plain or TLS, as the library's stream. Reads are
// buffered because the library reads request lines a byte at a time.
class ConnectionStream : public httplib::Stream {
 public:
  ConnectionStream(int fd, SSL* ssl, std::chrono::milliseconds readTimeout,
                   std::chrono::milliseconds writeTimeout, const std::atomic<bool>& stopping)
      : fd_(fd),
        ssl_(ssl),
        readTimeout_(readTimeout),
        writeTimeout_(writeTimeout),
        stopping_(stopping) {}

  // Plaintext already decrypted inside OpenSSL counts as buffered, because poll on the socket
  // cannot report it and a wait there could hang on a request that has already arrived.
  bool HasBuffered() const { return start_ < end_ || (ssl_ != nullptr && SSL_pending(ssl_) > 0); }

  // Waits for the next request; false when the peer is gone, the wait timed
  // out or the site is stopping.
  bool WaitForRequest(std::chrono::milliseconds timeout) {
    if (HasBuffered()) return true;
    if (WaitFor(fd_, POLLIN, timeout, stopping_) != Wait::kReady) return false;
    // Pulls the first bytes now, so a peer that closed (Fill returns 0) or failed ends the
    // keep-alive loop before any request parsing starts.
    return Fill(readTimeout_) > 0;
  }

  bool is_readable() const override {
    return HasBuffered() || WaitFor(fd_, POLLIN, readTimeout_, stopping_) == Wait::kReady;
  }
  bool is_writable() const override {
    return WaitFor(fd_, POLLOUT, writeTimeout_, stopping_) == Wait::kReady;
  }

  ssize_t read(char* ptr, size_t size) override {
    // The socket is touched only when the buffer is drained; e.g. one 16 KiB fill read a byte at a
    // time serves 16384 calls without another recv.
    if (start_ == end_) {
      ssize_t n = Fill(readTimeout_);
      if (n <= 0) return n;
    }
    size_t n = std::min(size, end_ - start_);
    std::memcpy(ptr, buffer_ + start_, n);
    start_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    size_t done = 0;
    // Partial sends just advance done. A would-block result waits within writeTimeout_ before
    // retrying, on readability when TLS needs input first. The loop ends only when everything is
    // sent or a wait fails.
    while (done < size) {
      ssize_t n;
      short waitFor = POLLOUT;
      if (ssl_) {
        int r = SSL_write(ssl_, ptr + done, static_cast<int>(size - done));
        n = r;
        if (r <= 0) {
          int error = SSL_get_error(ssl_, r);
          // Any other TLS error, a closed connection included, fails the whole write.
          if (error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_WANT_READ) return -1;
          if (error == SSL_ERROR_WANT_READ) waitFor = POLLIN;
        }
      } else {
        // MSG_NOSIGNAL makes a write to a closed peer return EPIPE instead of raising SIGPIPE in
        // the test process.
        n = ::send(fd_, ptr + done, size - done, MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EINTR) return -1;
      }
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (WaitFor(fd_, waitFor, writeTimeout_, stopping_) != Wait::kReady) {
        return -1;
      }
    }
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    AddressOf(fd_, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    AddressOf(fd_, false, ip, port);
  }
  socket_t socket() const override { return fd_; }

 private:
  // Refills the empty buffer: bytes read, 0 at end of stream, -1 on error.
  ssize_t Fill(std::chrono::milliseconds timeout) {
    // Only reached with the buffer drained, so the data is read back into its start.
    start_ = end_ = 0;
    for (;;) {
      short waitFor = POLLIN;
      if (ssl_) {
        int r = SSL_read(ssl_, buffer_, sizeof buffer_);
        if (r > 0) return static_cast<ssize_t>(end_ = static_cast<size_t>(r));
        int error = SSL_get_error(ssl_, r);
        // A TLS close notify from the peer is end of stream, like recv returning 0.
        if (error == SSL_ERROR_ZERO_RETURN) return 0;
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return -1;
        if (error == SSL_ERROR_WANT_WRITE) waitFor = POLLOUT;
      } else {
        ssize_t n = ::recv(fd_, buffer_, sizeof buffer_, 0);
        if (n >= 0) return static_cast<ssize_t>(end_ = static_cast<size_t>(n));
        if (errno != EAGAIN && errno != EINTR) return -1;
      }
      // Each would-block retry gets the full timeout again, so the timeout limits every single
      // wait, not the whole read.
      if (WaitFor(fd_, waitFor, timeout, stopping_) != Wait::kReady) return -1;
    }
  }

  int fd_;
  SSL* ssl_;
  std::chrono::milliseconds readTimeout_;
  std::chrono::milliseconds writeTimeout_;
  const std::atomic<bool>& stopping_;
  // start_ to end_ is the part not yet handed to the library.
  char buffer_[16 * 1024];
  size_t start_ = 0;
  size_t end_ = 0;
};

// Drives the non-blocking SSL_accept to completion, waiting in whichever direction OpenSSL asks
// for. Any other error, a timeout or a stop rejects the connection.
bool Handshake(int fd, SSL* ssl, std::chrono::milliseconds timeout,
               const std::atomic<bool>& stopping) {
  for (;;) {
    int r = SSL_accept(ssl);
    if (r == 1) return true;
    int error = SSL_get_error(ssl, r);
    short events;
    if (error == SSL_ERROR_WANT_READ) {
      events = POLLIN;
    } else if (error == SSL_ERROR_WANT_WRITE) {
      events = POLLOUT;
    } else {
      return false;
    }
    if (WaitFor(fd, events, timeout, stopping) != Wait::kReady) return false;
  }
}

}  // namespace

// An empty certFile leaves tls_ null, so connections stay plain and valid_ stays true. With a
// certificate, any failing step (the context, the TLS 1.2 minimum, the chain, the key or the key
// check) makes is_valid report false.
SiteServer::SiteServer(const std::string& certFile, const std::string& keyFile) {
  if (certFile.empty()) return;
  tls_ = SSL_CTX_new(TLS_server_method());
  valid_ = tls_ != nullptr && SSL_CTX_set_min_proto_version(tls_, TLS1_2_VERSION) == 1 &&
           SSL_CTX_use_certificate_chain_file(tls_, certFile.c_str()) == 1 &&
           SSL_CTX_use_PrivateKey_file(tls_, keyFile.c_str(), SSL_FILETYPE_PEM) == 1 &&
           SSL_CTX_check_private_key(tls_) == 1;
}

SiteServer::~SiteServer() {
  // SSL_CTX_free does nothing with null, which covers the plain case.
  SSL_CTX_free(tls_);
}

bool SiteServer::process_and_close_socket(socket_t sock) {
  // Counted before the handshake, so connections that fail TLS show up in ConnectionCount.
  ++connections_;
  ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL, 0) | O_NONBLOCK);
  // Headers and body leave in separate writes; without this a kept-alive
  // connection waits for the client's delayed acknowledgement each time.
  int on = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  const auto readTimeout = ToMs(read_timeout_sec_, read_timeout_usec_);
  const auto writeTimeout = ToMs(write_timeout_sec_, write_timeout_usec_);
  // Only whole seconds of the keep-alive timeout are used. It bounds the idle wait between
  // requests, while the read and write timeouts bound each I/O step.
  const auto keepAlive = std::chrono::milliseconds(keep_alive_timeout_sec_ * 1000);

  SSL* ssl = nullptr;
  bool ok = true;
  if (tls_) {
    ssl = SSL_new(tls_);
    ok = ssl != nullptr && SSL_set_fd(ssl, sock) == 1 &&
         Handshake(sock, ssl, readTimeout, stopping_);
  }
  if (ok) {
    ConnectionStream stream(sock, ssl, readTimeout, writeTimeout, stopping_);
    auto setup = [ssl](httplib::Request& req) { req.ssl = ssl; };
    // Serves at most keep_alive_max_count_ requests; e.g. with 5, the fifth is answered as the
    // last one and the connection closes.
    for (size_t left = keep_alive_max_count_; left > 0; --left) {
      if (!stream.WaitForRequest(keepAlive)) break;
      bool closed = false;
      // A request marked last is answered with the connection closing, so once stopping is raised
      // the connection ends after the current request.
      bool last = left == 1 || stopping_.load();
      // closed is set when either side asked to close, which ends the loop early.
      if (!process_request(stream, last, closed, setup) || closed) break;
    }
  }
  if (ssl) {
    // A close notify is sent only after a finished handshake, and SSL_free always runs. The socket
    // is closed on every path.
    if (ok) SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  ::close(sock);
  // Reports whether the TLS setup succeeded, not whether any request was served.
  return ok;
}

}  // namespace testsupport::internal
