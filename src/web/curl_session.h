#pragma once
// The libcurl plumbing both fetchers share: global set-up, the cookie store
// shared by every call of one fetcher, the trusted authorities, and a pool of
// idle easy handles so connections stay alive between calls. Internal to the
// web layer.

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "web/network_settings.h"

typedef struct x509_store_st X509_STORE;

namespace web::detail {

struct TransferResult {
  CURLcode code = CURLE_OK;
  long httpStatus = 0;
  std::string body;
  std::string headerBlock;  // the last response's raw header lines, each ending in "\r\n"
  bool headersReceived = false;
  // Input: end the transfer once the final header block is in (a HEAD
  // request that carries a body, which libcurl would otherwise wait on).
  bool stopAfterHeaders = false;
  bool stoppedAfterHeaders = false;
};

class CurlSession {
 public:
  explicit CurlSession(NetworkSettings settings);
  ~CurlSession();
  CurlSession(const CurlSession&) = delete;
  CurlSession& operator=(const CurlSession&) = delete;

  enum class Cookies { kStore, kNone };

  // A handle from the pool, set up with the session's common options
  // (protocols, certificates, time-outs, the share for `cookies`). Returned
  // to the pool by Release. Null when libcurl cannot make one.
  CURL* Acquire(Cookies cookies);
  void Release(CURL* handle, Cookies cookies);

  // Runs the transfer, collecting body and header block.
  static TransferResult Perform(CURL* handle, bool stopAfterHeaders = false);

  const NetworkSettings& settings() const { return settings_; }

 private:
  struct Share;
  NetworkSettings settings_;
  // The system's authorities plus the extra bundle, shared by every TLS
  // connection of the session; null when libcurl loads its own.
  X509_STORE* trustStore_ = nullptr;
  std::unique_ptr<Share> cookieShare_;
  std::unique_ptr<Share> plainShare_;
  std::mutex poolMutex_;
  std::vector<CURL*> cookiePool_;  // guarded by poolMutex_
  std::vector<CURL*> plainPool_;   // guarded by poolMutex_
};

// RAII lease of a pooled handle.
class HandleLease {
 public:
  HandleLease(CurlSession& session, CurlSession::Cookies cookies)
      : session_(session), cookies_(cookies), handle_(session.Acquire(cookies)) {}
  ~HandleLease() {
    if (handle_) session_.Release(handle_, cookies_);
  }
  HandleLease(const HandleLease&) = delete;
  HandleLease& operator=(const HandleLease&) = delete;
  CURL* get() const { return handle_; }

 private:
  CurlSession& session_;
  CurlSession::Cookies cookies_;
  CURL* handle_;
};

// Owns a header list.
class HeaderList {
 public:
  HeaderList() = default;
  ~HeaderList() { curl_slist_free_all(list_); }
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  // Adds one request line as written. "Name:" with nothing after it is sent
  // as an empty header rather than removing one of libcurl's.
  void AddLine(const std::string& line);
  // Stops libcurl from sending a header of its own with this name.
  void Suppress(const std::string& name);
  // Every non-empty line of `headerText`, and nothing libcurl would add by
  // itself that the text does not have (Accept, Content-Type, Expect).
  void AddRequestHeaders(const std::string& headerText);
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// "http://host:port/path" for libcurl from the fetchers' own URL splitting;
// bytes libcurl would reject in a path (spaces, controls, non-ASCII) are
// percent-encoded.
std::string CurlUrl(const std::string& url);

}  // namespace web::detail
