#include "devicestatus/url.hpp"

#include <gtest/gtest.h>

namespace korvane::devicestatus {
namespace {

TEST(RedactURL, HidesOnlyThePassword) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://host:8080/status", "http://host:8080/status"},
      {"http://user@host/status", "http://user@host/status"},
      {"http://user:secret@host/status", "http://user:xxxxx@host/status"},
      {"https://user:@host", "https://user:xxxxx@host"},              // an empty password counts
      {"http://user:p@ss@host/x", "http://user:xxxxx@host/x"},        // the last '@' ends it
      {"http://host/a@b:c", "http://host/a@b:c"},                     // '@' in the path
      {"http://host?u:p@x", "http://host?u:p@x"},                     // and in the query
      {"//user:secret@host/x", "//user:xxxxx@host/x"},                // no scheme, still authority
      {"http://user:secret@host/%zz", "http://user:xxxxx@host/%zz"},  // does not parse
      {"", ""},
      {"mailto:user:secret@host", "mailto:user:secret@host"},  // no authority
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(RedactURL(in), out) << in;
}

TEST(RedactURL, PasswordOfAnEndpointInsideOtherText) {
  const char* url = "http://user:secret@host/status";
  EXPECT_EQ(RedactPasswordOf(url, "PUT \"http://user:secret@host/status\": refused; user:secret@"),
            "PUT \"http://user:xxxxx@host/status\": refused; user:xxxxx@");
  EXPECT_EQ(RedactPasswordOf("http://host/", "user:secret@host"), "user:secret@host");
}

TEST(ParseURL, SplitsWhatARequestNeeds) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    const char* path;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/api/status?x=%zz#top", "http", "127.0.0.1:8080", "/api/status"},
      {"HTTPS://user:pw@Host/a%20b", "https", "Host", "/a b"},
      {"http://[::1]:80/", "http", "[::1]:80", "/"},
      {"http://host:", "http", "host:", ""},  // an empty port is allowed
      {"", "", "", ""},
      {"host/status", "", "", "host/status"},
      {"localhost:8080/status", "localhost", "", ""},  // a scheme with an opaque rest
      {"http:/status", "http", "", "/status"},
  };
  for (const auto& c : cases) {
    auto url = ParseURL(c.text);
    ASSERT_TRUE(url.has_value()) << c.text << ": " << url.error().Text();
    EXPECT_EQ(url->scheme, c.scheme) << c.text;
    EXPECT_EQ(url->host, c.host) << c.text;
    EXPECT_EQ(url->path, c.path) << c.text;
  }
}

TEST(ParseURL, RejectsWhatCannotBeARequestURL) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://host/%zz", R"(parse "http://host/%zz": invalid URL escape "%zz")"},
      {"http://host/a%4", R"(parse "http://host/a%4": invalid URL escape "%4")"},
      {"http://host/#%g1", R"(parse "http://host/#%g1": invalid URL escape "%g1")"},
      {"http://user:secret@host/%zz",
       R"(parse "http://user:xxxxx@host/%zz": invalid URL escape "%zz")"},
      {"http://host:abc/", R"(parse "http://host:abc/": invalid port ":abc" after host)"},
      {"http://ho st/", R"(parse "http://ho st/": invalid character " " in host name)"},
      {"http://[::1/", R"(parse "http://[::1/": missing ']' in host)"},
      {"http://us er@host/", R"(parse "http://us er@host/": net/url: invalid userinfo)"},
      {":8080/status", R"(parse ":8080/status": missing protocol scheme)"},
      {"1host:80/x", R"(parse "1host:80/x": first path segment in URL cannot contain colon)"},
      {"http://host/\n", "parse \"http://host/\n\": net/url: invalid control character in URL"},
  };
  for (const auto& [text, error] : cases) {
    auto url = ParseURL(text);
    ASSERT_FALSE(url.has_value()) << text;
    EXPECT_EQ(url.error().Text(), error);
  }
}

}  // namespace
}  // namespace korvane::devicestatus
