/*
 * Implements RawRecorder on the shared TCP listener. Each connection is read up to the blank line
 * that ends the request head, then for as many body bytes as Content-Length gives. Head and body
 * are stored together under the mutex, along with a copy of the current response, which is then
 * written back before a half-close. Heads() and Bodies() return copies, so a test can read them
 * while connections are still being handled, and entries at the same index belong to the same
 * request.
 */
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string>

#include "support/loopback_site.h"
#include "support/loopback_tcp.h"

namespace testsupport {
namespace {

constexpr char kHeadEnd[] = "\r\n\r\n";

// Content-Length of a request head, 0 when absent or unreadable.
std::size_t ContentLength(const std::string& head) {
  // Header names are case-insensitive, so the search runs over a lowercased copy.
  std::string lower = head;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The leading "\r\n" anchors the match to the start of a line, so a header such as
  // X-Content-Length is not taken for it.
  std::size_t at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  // 17 is the length of "\r\ncontent-length:" (2 + 15), so value starts just past the colon.
  std::size_t value = at + 17;
  while (value < lower.size() && (lower[value] == ' ' || lower[value] == '\t')) ++value;
  std::size_t length = 0;
  // Digits are read up to the first non-digit: "12abc" gives 12, and a value with no digits gives
  // 0.
  for (; value < lower.size() && std::isdigit(static_cast<unsigned char>(lower[value])); ++value) {
    length = length * 10 + static_cast<std::size_t>(lower[value] - '0');
  }
  return length;
}

}  // namespace

struct RawRecorder::Impl {
  mutable std::mutex mutex;
  std::string response;
  std::vector<std::string> heads;
  std::vector<std::string> bodies;
  std::unique_ptr<internal::TcpListener> listener;

  void HandleConnection(int fd, const std::atomic<bool>& stopping);
};

void RawRecorder::Impl::HandleConnection(int fd, const std::atomic<bool>& stopping) {
  std::string data;
  char buffer[4096];
  std::size_t headEnd;
  while ((headEnd = data.find(kHeadEnd)) == std::string::npos) {
    ssize_t n = internal::ReadSome(fd, buffer, sizeof buffer, stopping);
    // A client that closes, fails or is stopped before finishing its head leaves nothing recorded
    // and gets no reply.
    if (n <= 0) return;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  std::string head = data.substr(0, headEnd);
  // headEnd + 4 skips the four bytes of "\r\n\r\n"; whatever the same reads brought in past it is
  // the start of the body.
  std::string body = data.substr(headEnd + 4);
  const std::size_t length = ContentLength(head);
  while (body.size() < length) {
    ssize_t n = internal::ReadSome(fd, buffer, sizeof buffer, stopping);
    // A body cut short by a close, an error or a stop is recorded as far as it came.
    if (n <= 0) break;
    body.append(buffer, static_cast<std::size_t>(n));
  }
  // Bytes beyond Content-Length are dropped, since one request per connection is answered: with
  // Content-Length: 5 and 8 bytes after the head, the body keeps 5.
  if (body.size() > length) body.resize(length);

  std::string reply;
  {
    std::lock_guard lock(mutex);
    heads.push_back(std::move(head));
    bodies.push_back(std::move(body));
    // The response is copied under the lock, so a SetResponse from the test thread cannot change
    // it during the write.
    reply = response;
  }
  internal::WriteAll(fd, reply, stopping);
  // Half-close and drain, so unread client bytes cannot turn the close into
  // a reset that loses the response.
  ::shutdown(fd, SHUT_WR);
  // The drain ends when the client closes, on a read error, or within a poll interval of stopping.
  while (internal::ReadSome(fd, buffer, sizeof buffer, stopping) > 0) {
  }
}

RawRecorder::RawRecorder(std::string response) : impl_(std::make_unique<Impl>()) {
  impl_->response = std::move(response);
  Impl* impl = impl_.get();
  impl_->listener = std::make_unique<internal::TcpListener>(
      [impl](int fd, const std::atomic<bool>& stopping) { impl->HandleConnection(fd, stopping); });
}

RawRecorder::~RawRecorder() {
  // The listener is destroyed first, so its handler threads, which use the captured Impl pointer,
  // have all been joined before the rest of Impl is freed.
  impl_->listener.reset();
}

int RawRecorder::Port() const {
  return impl_->listener->Port();
}

std::string RawRecorder::Url(const std::string& target) const {
  return "http://127.0.0.1:" + std::to_string(Port()) + target;
}

void RawRecorder::SetResponse(std::string response) {
  std::lock_guard lock(impl_->mutex);
  impl_->response = std::move(response);
}

std::vector<std::string> RawRecorder::Heads() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->heads;
}

std::vector<std::string> RawRecorder::Bodies() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->bodies;
}

}  // namespace testsupport
