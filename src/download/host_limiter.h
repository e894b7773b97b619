#pragma once
// Politeness towards the book sites: per host, how many chapter requests
// may be in flight at once and when the next one may start.
//
// A site that answers 429 or 503 is refusing: it is busy. Each refused
// answer takes one request off that host's window, so a round of W requests
// of which R were refused leaves W - R (a multiplicative cut, by the share
// refused, which lands a site with a fixed limit right on it), and a
// Retry-After holds every request to the host back until it has passed.
// While answers come back well the window grows again, slowly: one more
// once a probe interval has passed since the last refusal or step, so a
// site is asked to go beyond what it refused only now and then. A window
// is never above the thread count the user chose, nor below one.
//
// Any thread may call any member; Cancel wakes every waiter at once.

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace download {

struct HostLimits {
  int maxInFlight = 15;                    // the user's thread count
  std::chrono::seconds longestPause{120};  // a longer Retry-After counts as this
  std::chrono::seconds probeInterval{20};  // between steps up
};

class HostLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  using Settings = HostLimits;

  enum class Answer {
    kGood,     // a complete answer with a success status
    kRefused,  // 429 or 503
    kOther,    // anything else: no news about the site's load
  };

  explicit HostLimiter(Settings settings = {});

  // Starts over: every host forgotten, no longer cancelled. Only while no
  // request is in flight.
  void Reset(Settings settings);

  // Waits until one more request to `host` may start and counts it in
  // flight. False, counting nothing, once cancelled.
  bool Acquire(const std::string& host);
  // Ends a request that Acquire let start, with what its answer said and the
  // wait a refusal asked for.
  void Release(const std::string& host, Answer answer,
               std::optional<Clock::duration> retryAfter = std::nullopt);
  // Makes every Acquire, waiting or still to come, return false.
  void Cancel();

  // The number of requests `host` may have in flight now.
  int Window(const std::string& host) const;

 private:
  struct Host {
    int window = 1;
    int inFlight = 0;
    Clock::time_point pausedUntil;
    Clock::time_point lastChange;  // of the window: the last refusal or step up
  };
  Host& HostOf(const std::string& host);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_.
  Settings settings_;
  std::map<std::string, Host> hosts_;
  bool cancelled_ = false;
};

}  // namespace download
