#pragma once
// The request core under every fetcher of the web layer: libcurl's global
// set-up; a session per fetcher with its cookie store, its trusted
// authorities and a pool of idle handles, so connections stay alive between
// calls; and the one place where a request becomes libcurl options and runs.
// Internal to the web layer: the fetchers' headers are its public API.

#include <curl/curl.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "web/http_verb.h"
#include "web/network_settings.h"

typedef struct x509_store_st X509_STORE;

namespace web::detail {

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

// A request as the fetchers describe it; CurlSession::Run turns it into
// libcurl options. Everything a fetcher does differently is a field here.
struct RequestSpec {
  std::string url;  // as the caller wrote it, with or without scheme
  HttpVerb method = HttpVerb::kGet;
  std::string_view body;
  // A GET sends no body unless this is set; other verbs send one when given.
  bool bodyWithGet = false;
  bool followRedirects = true;
  std::string proxy;  // the whole proxy URL ("http://host:port"); empty: direct
  const HeaderList* headers = nullptr;
  std::string agent;         // empty: no User-Agent line beyond what `headers` has
  bool cookieStore = false;  // send and keep cookies in the session's store
  // Set from another thread to end the transfer at once (within a few tens
  // of milliseconds, whatever the server does).
  const std::atomic<bool>* cancel = nullptr;
  // Time-outs other than the session's; 0 keeps the session's.
  long connectTimeoutMs = 0;
  long silenceSeconds = 0;
  // Further options (credentials); returns false when one cannot be set.
  std::function<bool(CURL*)> configure;
};

// Why a request was never sent.
enum class SetUpFailure { kNone, kBadUrl, kNoHandle, kOption };

// Why the program itself ended a transfer.
enum class Stopped {
  kNo,
  kBodyTooLarge,     // the body passed the session's maxBodyBytes (the body is dropped)
  kHeadersTooLarge,  // a header block passed maxHeaderBytes
  kCancelled,        // RequestSpec::cancel was set
};

struct TransferResult {
  SetUpFailure setUpFailure = SetUpFailure::kNone;
  CURLcode code = CURLE_OK;
  long httpStatus = 0;
  std::string body;
  std::string headerBlock;  // the last response's raw header lines, each ending in "\r\n"
  bool headersReceived = false;
  Stopped stopped = Stopped::kNo;

  bool sent() const { return setUpFailure == SetUpFailure::kNone; }
  bool complete() const { return sent() && code == CURLE_OK; }
  // What went wrong, for messages and logs; empty for a complete transfer.
  std::string Failure() const;
};

class CurlSession {
 public:
  explicit CurlSession(NetworkSettings settings);
  ~CurlSession();
  CurlSession(const CurlSession&) = delete;
  CurlSession& operator=(const CurlSession&) = delete;

  // Sets up a pooled handle for `request`, runs it and collects the body
  // and the last response's header block, within the session's bounds.
  // Safe on many threads at once.
  TransferResult Run(const RequestSpec& request);

  const NetworkSettings& settings() const { return settings_; }

 private:
  enum class Cookies { kStore, kNone };
  class Lease;
  struct Share;
  // A transfer handle and the multi handle that drives it. They stay paired
  // in the pool, so the connections the multi handle keeps are reused.
  struct Handles {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
  };

  // Handles from the pool, set up with the session's common options
  // (protocols, certificates, time-outs, bounds, the share for `cookies`).
  // Returned to the pool by Release. Empty when libcurl cannot make them.
  // `refused`: the first of those options libcurl refused, else CURLE_OK.
  Handles Acquire(Cookies cookies, CURLcode& refused);
  void Release(Handles handles, Cookies cookies);

  NetworkSettings settings_;
  // The system's authorities plus the extra bundle, shared by every TLS
  // connection of the session; null when libcurl loads its own.
  X509_STORE* trustStore_ = nullptr;
  std::unique_ptr<Share> cookieShare_;
  std::unique_ptr<Share> plainShare_;
  std::mutex poolMutex_;
  std::vector<Handles> cookiePool_;  // guarded by poolMutex_
  std::vector<Handles> plainPool_;   // guarded by poolMutex_
};

// "http://host:port/path" for libcurl from the fetchers' own URL splitting;
// bytes libcurl would reject in a path (spaces, controls, non-ASCII) are
// percent-encoded.
std::string CurlUrl(const std::string& url);

}  // namespace web::detail
