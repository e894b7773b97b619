#include "support/loopback_tcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace testsupport::internal {
namespace {

// Poll timeout: it bounds how long a blocked wait takes to notice that stopping was set.
constexpr int kPollMs = 50;

// Polls `fd` for `events` until ready; false on stop or error.
bool WaitFor(int fd, short events, const std::atomic<bool>& stopping) {
  while (!stopping.load()) {
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, kPollMs);
    if (r > 0) return true;
    // An interrupted poll is retried, and a timeout (r == 0) just loops to recheck the stop flag.
    if (r < 0 && errno != EINTR) return false;
  }
  return false;
}

}  // namespace

TcpListener::TcpListener(Handler handler) : handler_(std::move(handler)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname below reads back which one it chose.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, SOMAXCONN) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // errno is copied before close, which may overwrite it.
    std::string error = std::strerror(errno);
    ::close(listenFd_);
    throw std::runtime_error("listen on 127.0.0.1: " + error);
  }
  port_ = ntohs(addr.sin_port);
  // The thread starts only after listenFd_ and port_ are set, since AcceptLoop reads listenFd_.
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

TcpListener::~TcpListener() {
  // The accept thread must stop before the listening socket is closed; handlers see the same flag,
  // so their waits end within a poll interval and the joins below can finish.
  stopping_ = true;
  acceptThread_.join();
  ::close(listenFd_);
  std::lock_guard lock(mutex_);
  for (auto& connection : connections_) connection.thread.join();
}

void TcpListener::AcceptLoop() {
  while (WaitFor(listenFd_, POLLIN, stopping_)) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept is skipped and the loop goes on listening.
    if (fd < 0) continue;
    // Reaps finished handler threads so the list does not grow with every connection over a long
    // run.
    JoinFinished();
    // Set by the handler thread as its last step, after close; JoinFinished reads it to know a
    // join will not block on a running handler.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([this, fd, done] {
      handler_(fd, stopping_);
      ::close(fd);
      *done = true;
    });
    std::lock_guard lock(mutex_);
    connections_.push_back({std::move(thread), std::move(done)});
  }
}

void TcpListener::JoinFinished() {
  std::lock_guard lock(mutex_);
  // Only threads whose done flag is set are joined and removed here; running ones stay listed for
  // the destructor to join.
  std::erase_if(connections_, [](Connection& connection) {
    if (!connection.done->load()) return false;
    connection.thread.join();
    return true;
  });
}

ssize_t ReadSome(int fd, char* buffer, size_t size, const std::atomic<bool>& stopping) {
  for (;;) {
    if (!WaitFor(fd, POLLIN, stopping)) return -1;
    ssize_t n = ::recv(fd, buffer, size, 0);
    if (n >= 0) return n;
    // EAGAIN after a ready poll is taken as spurious and retried.
    if (errno != EINTR && errno != EAGAIN) return -1;
  }
}

bool ReadExact(int fd, char* buffer, size_t size, const std::atomic<bool>& stopping) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = ReadSome(fd, buffer + got, size - got, stopping);
    // End of stream (0) before `size` bytes have arrived counts as failure, just like an error.
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, std::string_view data, const std::atomic<bool>& stopping) {
  while (!data.empty()) {
    if (!WaitFor(fd, POLLOUT, stopping)) return false;
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE; send
    // may take only part of the data, and the rest goes on the next pass.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace testsupport::internal
