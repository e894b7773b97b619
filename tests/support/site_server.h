#pragma once
// The HTTP server behind LoopbackSite. The library parses requests and
// writes responses; this class owns each connection, so it can count them,
// speak TLS itself and end idle keep-alive connections as soon as the site
// stops instead of waiting out the keep-alive timeout.

#include <httplib.h>
#include <openssl/ssl.h>

#include <atomic>
#include <string>

namespace testsupport::internal {

class SiteServer : public httplib::Server {
 public:
  // With `certFile` and `keyFile` every connection speaks TLS.
  SiteServer(const std::string& certFile, const std::string& keyFile);
  ~SiteServer() override;

  bool is_valid() const override { return valid_; }
  int ConnectionCount() const { return connections_.load(); }
  // Makes open connections close once their current request is answered.
  void BeginStop() { stopping_ = true; }

 private:
  bool process_and_close_socket(socket_t sock) override;

  SSL_CTX* tls_ = nullptr;
  bool valid_ = true;
  std::atomic<int> connections_{0};
  std::atomic<bool> stopping_{false};
};

}  // namespace testsupport::internal
