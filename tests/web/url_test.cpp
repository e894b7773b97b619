/*
 * Table-driven checks of the helpers in web/url.h: splitting a URL into host, port and path,
 * percent-encoding under two option flags, and resolving page links against the page's own
 * address. Each failure message names its input.
 */
#include "web/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace web {
namespace {

// Hosts come back lowercased, the scheme's case is ignored, and the port defaults to 443 for https
// and to 80 for http or no scheme. A missing path becomes "/", and query and fragment stay in the
// path.
TEST(UrlSplitting, HostPortAndPath) {
  struct Case {
    std::string url, host, hostWithPort;
    int port;
    std::string path;
  } cases[] = {
      {"https://Book.Example.com/s?q=a", "book.example.com", "book.example.com", 443, "/s?q=a"},
      {"HTTPS://book.example.com/s?q=a#top", "book.example.com", "book.example.com", 443,
       "/s?q=a#top"},
      {"http://www.example.com:8080", "www.example.com", "www.example.com:8080", 8080, "/"},
      {"www.example.com/a", "www.example.com", "www.example.com", 80, "/a"},
      {"http://127.0.0.1:5000/x/y.html", "127.0.0.1", "127.0.0.1:5000", 5000, "/x/y.html"},
      // A host that also occurs inside the scheme name.
      {"http://t/p", "t", "t", 80, "/p"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UrlHost(c.url), c.host) << c.url;
    // With the flag set, the port is appended only when the URL wrote one, so "book.example.com"
    // stays without ":443".
    EXPECT_EQ(UrlHost(c.url, true), c.hostWithPort) << c.url;
    EXPECT_EQ(UrlPort(c.url), c.port) << c.url;
    EXPECT_EQ(UrlPath(c.url), c.path) << c.url;
  }
  EXPECT_TRUE(IsHttpsUrl("HTTPS://x"));
  EXPECT_FALSE(IsHttpsUrl("http://x"));
}

// Space becomes '+' under every flag. Clearing keepUnreserved escapes letters too, turning "a b"
// into "%61+%62". The utf8 flag picks which byte form of a non-ASCII character is escaped, and "~"
// and "!" are escaped even with keepUnreserved set.
TEST(UrlEncode, ThreeEncodings) {
  struct Case {
    std::string text;
    bool keepUnreserved, utf8;
    std::string expected;
  } cases[] = {
      {"a b", true, true, "a+b"},         {"a b", false, true, "%61+%62"},
      {"中", true, true, "%E4%B8%AD"},    {"中", true, false, "%D6%D0"},
      {"中", false, false, "%D6%D0"},     {"a~b!", true, true, "a%7Eb%21"},
      {"-._'()*", true, true, "-._'()*"}, {"", true, true, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UrlEncode(c.text, {.keepUnreserved = c.keepUnreserved, .utf8 = c.utf8}), c.expected)
        << c.text;
  }
}

// Links as pages write them, made absolute against the page they are on.
TEST(ResolveLink, AsABrowserWould) {
  const std::string base = "https://books.example.org/book/12/list.html?page=2#top";
  // Null means the link is refused, as for non-http schemes and empty text. A "//" link takes the
  // base's https, "." and ".." collapse but never climb above the root, "?page=3" drops the base
  // fragment, and "#end" keeps the base query.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"http://other.org/a", "http://other.org/a"},
      {"HTTPS://other.org/a", "HTTPS://other.org/a"},
      {"//cdn.example.org/c.jpg", "https://cdn.example.org/c.jpg"},
      {"/book/13/", "https://books.example.org/book/13/"},
      {"3.html", "https://books.example.org/book/12/3.html"},
      {"./3.html?x=1#p", "https://books.example.org/book/12/3.html?x=1#p"},
      {"../../a/./b/../c.html", "https://books.example.org/a/c.html"},
      {"../../../../x", "https://books.example.org/x"},
      {"?page=3", "https://books.example.org/book/12/list.html?page=3"},
      {"#end", "https://books.example.org/book/12/list.html?page=2#end"},
      {"  2.html \n", "https://books.example.org/book/12/2.html"},
      {"javascript:void(0)", std::nullopt},
      {"mailto:a@b.org", std::nullopt},
      {"ftp://x.org/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [link, resolved] : cases) EXPECT_EQ(ResolveLink(base, link), resolved) << link;
  // A base with no path resolves as if its path were "/", keeping the port.
  EXPECT_EQ(ResolveLink("http://h:8080", "a"), "http://h:8080/a");
  EXPECT_EQ(ResolveLink("not a url", "/a"), std::nullopt);
}

}  // namespace
}  // namespace web
