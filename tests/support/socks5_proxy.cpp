// SOCKS5 (RFC 1928) without authentication and with CONNECT only. As a
// test tool it connects to loopback addresses only and refuses the rest.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "support/loopback_site.h"
#include "support/loopback_tcp.h"

namespace testsupport {
namespace {

// Wire values of SOCKS5: the version, the method choices, the one supported command and the three
// address types.
constexpr unsigned char kVersion = 0x05;
constexpr unsigned char kNoAuth = 0x00;
constexpr unsigned char kNoAcceptableMethod = 0xff;
constexpr unsigned char kConnect = 0x01;
constexpr unsigned char kAtypIpv4 = 0x01;
constexpr unsigned char kAtypDomain = 0x03;
constexpr unsigned char kAtypIpv6 = 0x04;

// Codes sent in the second byte of the answer to a request.
enum Reply : unsigned char {
  kSucceeded = 0x00,
  kGeneralFailure = 0x01,
  kNotAllowed = 0x02,
  kConnectionRefused = 0x05,
  kCommandNotSupported = 0x07,
  kAddressTypeNotSupported = 0x08,
};

// Every reply uses the ten-byte IPv4 form: version, code, a reserved zero, the address type, four
// address bytes and two port bytes, copied in network order as stored in bound.
bool SendReply(int fd, unsigned char reply, const sockaddr_in& bound,
               const std::atomic<bool>& stopping) {
  std::string message = {static_cast<char>(kVersion), static_cast<char>(reply), 0,
                         static_cast<char>(kAtypIpv4)};
  message.append(reinterpret_cast<const char*>(&bound.sin_addr), 4);
  message.append(reinterpret_cast<const char*>(&bound.sin_port), 2);
  return internal::WriteAll(fd, message, stopping);
}

// Copies both ways until both sides have finished sending, passing each
// end of stream on as a half-close.
void Relay(int client, int upstream, const std::atomic<bool>& stopping) {
  int from[2] = {client, upstream};
  int to[2] = {upstream, client};
  bool open[2] = {true, true};
  char buffer[16384];
  // Ends when both directions have closed, when stopping is set or when forwarding fails. The 50
  // ms poll lets a stop be seen.
  while ((open[0] || open[1]) && !stopping.load()) {
    pollfd fds[2];
    // A closed direction polls fd -1, which poll ignores, so only the sides still sending are
    // watched.
    for (int i = 0; i < 2; ++i) fds[i] = {open[i] ? from[i] : -1, POLLIN, 0};
    if (::poll(fds, 2, 50) < 0 && errno != EINTR) return;
    for (int i = 0; i < 2; ++i) {
      if (!open[i] || fds[i].revents == 0) continue;
      ssize_t n = ::recv(from[i], buffer, sizeof buffer, 0);
      if (n > 0) {
        if (!internal::WriteAll(to[i], std::string_view(buffer, static_cast<size_t>(n)),
                                stopping)) {
          return;
        }
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::shutdown(to[i], SHUT_WR);
        open[i] = false;
      }
    }
  }
}

}  // namespace

// mutex guards destinations, which handlers append to and Destinations copies out.
struct Socks5Proxy::Impl {
  mutable std::mutex mutex;
  std::vector<std::string> destinations;
  std::unique_ptr<internal::TcpListener> listener;

  void HandleConnection(int fd, const std::atomic<bool>& stopping);
};

// Follows the SOCKS5 order: greeting with its method list, method choice, request header, address,
// port, then the reply and the relay. A short read or a stop returns without a reply.
void Socks5Proxy::Impl::HandleConnection(int fd, const std::atomic<bool>& stopping) {
  unsigned char greeting[2];
  if (!internal::ReadExact(fd, reinterpret_cast<char*>(greeting), 2, stopping) ||
      greeting[0] != kVersion) {
    return;
  }
  // The second greeting byte gives the number of offered methods.
  std::string methods(greeting[1], '\0');
  if (!internal::ReadExact(fd, methods.data(), methods.size(), stopping)) return;
  bool noAuth = methods.find(static_cast<char>(kNoAuth)) != std::string::npos;
  std::string choice = {static_cast<char>(kVersion),
                        static_cast<char>(noAuth ? kNoAuth : kNoAcceptableMethod)};
  // Without the no-auth method the client is told that no method is acceptable, and the exchange
  // ends.
  if (!internal::WriteAll(fd, choice, stopping) || !noAuth) return;

  // Header bytes are version, command, reserved and address type; the command is checked only
  // after the whole address has been read.
  unsigned char request[4];
  if (!internal::ReadExact(fd, reinterpret_cast<char*>(request), 4, stopping) ||
      request[0] != kVersion) {
    return;
  }
  sockaddr_in none{};
  none.sin_family = AF_INET;

  std::string host;
  bool loopback = false;
  bool ipv6 = false;
  if (request[3] == kAtypIpv4) {
    in_addr addr{};
    if (!internal::ReadExact(fd, reinterpret_cast<char*>(&addr), 4, stopping)) return;
    char text[INET_ADDRSTRLEN];
    host = ::inet_ntop(AF_INET, &addr, text, sizeof text);
    loopback = host == "127.0.0.1";
  } else if (request[3] == kAtypDomain) {
    unsigned char length = 0;
    if (!internal::ReadExact(fd, reinterpret_cast<char*>(&length), 1, stopping)) return;
    host.resize(length);
    if (!internal::ReadExact(fd, host.data(), length, stopping)) return;
    std::string lower = host;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Names compare without regard to case, so LocalHost is allowed.
    loopback = lower == "localhost" || lower == "127.0.0.1";
  } else if (request[3] == kAtypIpv6) {
    in6_addr addr{};
    if (!internal::ReadExact(fd, reinterpret_cast<char*>(&addr), 16, stopping)) return;
    char text[INET6_ADDRSTRLEN];
    host = ::inet_ntop(AF_INET6, &addr, text, sizeof text);
    loopback = host == "::1";
    ipv6 = true;
  } else {
    SendReply(fd, kAddressTypeNotSupported, none, stopping);
    return;
  }
  unsigned char portBytes[2];
  if (!internal::ReadExact(fd, reinterpret_cast<char*>(portBytes), 2, stopping)) return;
  // The port arrives big-endian; e.g. bytes 0x1F 0x90 give 8080.
  const int port = (portBytes[0] << 8) | portBytes[1];
  {
    std::lock_guard lock(mutex);
    // Every request read in full is recorded, refused ones included, with IPv6 hosts bracketed,
    // e.g. [::1]:8080.
    destinations.push_back((ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port));
  }
  if (request[1] != kConnect) {
    SendReply(fd, kCommandNotSupported, none, stopping);
    return;
  }
  if (!loopback) {
    SendReply(fd, kNotAllowed, none, stopping);
    return;
  }

  // Connects to the loopback address of the requested family instead of resolving host, so a
  // domain request always goes to 127.0.0.1.
  int upstream = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (upstream < 0) {
    SendReply(fd, kGeneralFailure, none, stopping);
    return;
  }
  int connected;
  if (ipv6) {
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    addr.sin6_port = htons(static_cast<uint16_t>(port));
    connected = ::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } else {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    connected = ::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  if (connected != 0) {
    SendReply(fd, kConnectionRefused, none, stopping);
    ::close(upstream);
    return;
  }
  sockaddr_in bound = none;
  // For IPv4 the reply reports the upstream socket's local address. For IPv6 it keeps the zeroed
  // IPv4 form, as SendReply writes only IPv4 addresses.
  if (!ipv6) {
    socklen_t length = sizeof bound;
    ::getsockname(upstream, reinterpret_cast<sockaddr*>(&bound), &length);
  }
  // Relaying starts only after the success reply is written. Only upstream is closed here; fd is
  // left to the caller.
  if (SendReply(fd, kSucceeded, bound, stopping)) Relay(fd, upstream, stopping);
  ::close(upstream);
}

// The listener is created last, so mutex and destinations exist before any connection reaches
// HandleConnection.
Socks5Proxy::Socks5Proxy() : impl_(std::make_unique<Impl>()) {
  Impl* impl = impl_.get();
  impl_->listener = std::make_unique<internal::TcpListener>(
      [impl](int fd, const std::atomic<bool>& stopping) { impl->HandleConnection(fd, stopping); });
}

Socks5Proxy::~Socks5Proxy() {
  // Destroys the listener, whose handler points into Impl, explicitly before impl_ itself is
  // freed.
  impl_->listener.reset();
}

int Socks5Proxy::Port() const {
  return impl_->listener->Port();
}

// Returns a copy taken under the lock, in the order requests were read.
std::vector<std::string> Socks5Proxy::Destinations() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->destinations;
}

}  // namespace testsupport
