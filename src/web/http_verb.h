#pragma once
// The HTTP verbs a request can use, in the order of the verb numbers the
// program's settings and its callers have always used (0 GET, 1 POST, …).

namespace web {

enum class HttpVerb { kGet, kPost, kHead, kPut, kOptions, kDelete, kTrace, kConnect };

inline constexpr const char* VerbName(HttpVerb verb) {
  constexpr const char* kNames[] = {"GET",     "POST",   "HEAD",  "PUT",
                                    "OPTIONS", "DELETE", "TRACE", "CONNECT"};
  return kNames[static_cast<int>(verb)];
}

// The verb of number `number`; a number outside 0..7 counts as GET.
inline constexpr HttpVerb VerbFromNumber(int number) {
  return number < 0 || number > 7 ? HttpVerb::kGet : static_cast<HttpVerb>(number);
}

}  // namespace web
