#pragma once
// Plain TCP plumbing shared by the raw recorder and the SOCKS proxy: a
// listener on 127.0.0.1 that hands each connection to its own thread, and
// reads and writes that give up when the owner is shutting down.

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace testsupport::internal {

class TcpListener {
 public:
  // Called on a thread of its own per accepted connection; the listener
  // closes `fd` when the handler returns.
  using Handler = std::function<void(int fd, const std::atomic<bool>& stopping)>;

  explicit TcpListener(Handler handler);  // throws std::runtime_error
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  int Port() const { return port_; }

 private:
  struct Connection {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void AcceptLoop();
  void JoinFinished();

  Handler handler_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<Connection> connections_;
  std::thread acceptThread_;
};

// Waits for data in short polls so a stop request is noticed. Returns the
// byte count, 0 at end of stream, -1 on error or when stopping.
ssize_t ReadSome(int fd, char* buffer, size_t size, const std::atomic<bool>& stopping);
// Reads exactly `size` bytes; false on end of stream, error or stop.
bool ReadExact(int fd, char* buffer, size_t size, const std::atomic<bool>& stopping);
bool WriteAll(int fd, std::string_view data, const std::atomic<bool>& stopping);

}  // namespace testsupport::internal
