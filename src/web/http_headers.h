#pragma once
// Request header text and cookie text, as both fetchers build and read them.
// Header text is lines separated by "\r\n"; cookie text is name=value pairs
// separated by "; ".

#include <string>
#include <string_view>

namespace web {

// Drops lines without ":" and capitalises each header name: its first
// letter and the first letter after every "-". Lines are joined with "\r\n",
// without a final line break.
std::string NormalizeHeaderNames(std::string_view headerText);

// The first name=value pair of every "Set-Cookie" line of a raw response
// header block, in header order, joined with "; ".
std::string CollectSetCookies(std::string_view headerBlock);

// Received pairs first, then the sent pairs whose names were not received;
// pairs ending in "=deleted" are dropped and exact duplicates kept once.
std::string MergeCookies(std::string_view sent, std::string_view received);

// The value of the first line that starts with `name` (exact case), taken
// after the last "name: " on that line; empty when no line starts so.
std::string HeaderValue(std::string_view headerText, std::string_view name);

}  // namespace web
