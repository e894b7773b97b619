#pragma once
// Request header text and cookie text, as both fetchers build and read them.
// Header text is lines separated by "\r\n"; cookie text is name=value pairs
// separated by "; ".

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace web {

// Drops lines without ":" and capitalises each header name: its first
// letter and the first letter after every "-". Lines are joined with "\r\n",
// without a final line break.
std::string NormalizeHeaderNames(std::string_view headerText);

// The first name=value pair of every "Set-Cookie" line of a raw response
// header block, in header order, joined with "; ". A pair ends at a lone CR
// or LF, so the text holds no line break.
std::string CollectSetCookies(std::string_view headerBlock);

// Received pairs first, then the sent pairs whose names were not received;
// pairs ending in "=deleted" are dropped and exact duplicates kept once.
std::string MergeCookies(std::string_view sent, std::string_view received);

// The value of the first line that starts with `name` (exact case), taken
// after the last "name: " on that line; empty when no line starts so.
std::string HeaderValue(std::string_view headerText, std::string_view name);

// What follows "HTTP/1.1 " on the status line of a raw response header
// block ("200 OK"), up to the line's end; empty when the block is shorter.
std::string StatusText(std::string_view headerBlock);
// The status code of that line (200); 0 when there is none.
long StatusCode(std::string_view headerBlock);

// The wait the "Retry-After" line of a raw response header block asks for
// (any case, the first such line): whole seconds, or an HTTP date taken
// against `now` (a date already past asks for none). Empty when there is no
// such line or its value is neither. At most one day, whatever the site says.
std::optional<std::chrono::seconds> RetryAfter(std::string_view headerBlock,
                                               std::chrono::system_clock::time_point now);

}  // namespace web
