#include "http/url.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../fuzz/url_check.hpp"

namespace korvane::http {
namespace {

TEST(ParseURL, SplitsWhatARequestAndItsLabelsNeed) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    const char* hostname;
    const char* path;
    const char* unrequestable;  // empty: a request can go there
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/api/status?x=%zz#top", "http", "127.0.0.1:8080", "127.0.0.1",
       "/api/status", ""},
      {"HTTPS://user:pw@Host/a%20b", "https", "Host", "Host", "/a b", ""},
      {"http://[::1]:80/", "http", "[::1]:80", "[::1]", "/", ""},
      {"http://host:", "http", "host:", "host", "", ""},  // an empty port is allowed
      {"http://h?q=/x", "http", "h", "h", "", ""},
      {"http://h/a/../b", "http", "h", "h", "/a/../b", ""},  // sent and counted as written
      {"http://h/api/%FF%22x%0Ay", "http", "h", "h", "/api/\xff\"x\ny", ""},
      {"", "", "", "", "", R"(unsupported protocol scheme "")"},
      {"host/status", "", "", "", "host/status", R"(unsupported protocol scheme "")"},
      {"localhost:8080/status", "localhost", "", "", "",
       R"(unsupported protocol scheme "localhost")"},
      {"ftp://h/x", "ftp", "h", "h", "/x", R"(unsupported protocol scheme "ftp")"},
      {"http:/status", "http", "", "", "/status", "http: no Host in request URL"},
      {"http:///status", "http", "", "", "/status", "http: no Host in request URL"},
      {"http:opaque", "http", "", "", "", "http: no Host in request URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = ParseURL(c.text);
    ASSERT_TRUE(url.has_value()) << url.error().Text();
    EXPECT_EQ(url->Text(), c.text);
    EXPECT_EQ(url->Scheme(), c.scheme);
    EXPECT_EQ(url->Host(), c.host);
    EXPECT_EQ(url->Hostname(), c.hostname);
    EXPECT_EQ(url->Path(), c.path);
    const Status requestable = url->Requestable();
    if (*c.unrequestable == '\0') {
      EXPECT_TRUE(requestable.has_value()) << requestable.error().Text();
      EXPECT_NE(url->CurlHandle(), nullptr);
    } else {
      ASSERT_FALSE(requestable.has_value());
      EXPECT_EQ(requestable.error().Text(), c.unrequestable);
      EXPECT_EQ(url->CurlHandle(), nullptr);
    }
  }
}

TEST(ParseURL, RejectsWhatCannotBecomeARequest) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://host/%zz", R"(parse "http://host/%zz": invalid URL escape "%zz")"},
      {"http://host/a%4", R"(parse "http://host/a%4": invalid URL escape "%4")"},
      {"http://host/#%g1", R"(parse "http://host/#%g1": invalid URL escape "%g1")"},
      {"http://user:secret@host/%zz",
       R"(parse "http://user:xxxxx@host/%zz": invalid URL escape "%zz")"},
      {"http://host/\n", "parse \"http://host/\n\": invalid control character in URL"},
      // What libcurl refuses, with libcurl's reason.
      {"http://host:abc/",
       R"(parse "http://host:abc/": Port number was not a decimal number between 0 and 65535)"},
      {"http://ho st/", R"(parse "http://ho st/": Bad hostname)"},
      {"http://[::1/", R"(parse "http://[::1/": Bad IPv6 address)"},
      {"http://kavu:pa/ss@host:8080/x",
       R"(parse "http://kavu:xxxxx@host:8080/x": Port number was not a decimal number between 0 and 65535)"},
  };
  for (const auto& [text, error] : cases) {
    auto url = ParseURL(text);
    ASSERT_FALSE(url.has_value()) << text;
    EXPECT_EQ(url.error().Text(), error);
  }
}

TEST(ParseURL, CopiesKeepTheirOwnLibcurlHandle) {
  auto parsed = ParseURL("http://u:pw@127.0.0.1:8080/x");
  ASSERT_TRUE(parsed.has_value());
  URL copy = *parsed;
  ASSERT_NE(copy.CurlHandle(), nullptr);
  EXPECT_NE(copy.CurlHandle(), parsed->CurlHandle());
  URL moved = std::move(*parsed);
  char* host = nullptr;
  ASSERT_EQ(curl_url_get(copy.CurlHandle(), CURLUPART_HOST, &host, 0), CURLUE_OK);
  EXPECT_STREQ(host, "127.0.0.1");
  curl_free(host);
  EXPECT_EQ(moved.Redacted(), "http://u:xxxxx@127.0.0.1:8080/x");
}

TEST(RedactURL, HidesEveryPasswordLibcurlWouldSend) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://host:8080/status", "http://host:8080/status"},
      {"http://user@host/status", "http://user@host/status"},
      {"http://user:secret@host/status", "http://user:xxxxx@host/status"},
      {"https://user:@host", "https://user:@host"},                   // nothing to hide
      {"http://host/a@b:c", "http://host/a@b:c"},                     // '@' in the path
      {"http://host?u@x", "http://host?u@x"},                         // and in the query
      {"http://user:secret@host/%zz", "http://user:xxxxx@host/%zz"},  // does not parse
      {"", ""},
      // Passwords that hold '/', '?', '#' or '@': libcurl refuses the text, whose author meant
      // everything up to the last '@' as user information.
      {"http://kavu:pa/ss@host:8080/x", "http://kavu:xxxxx@host:8080/x"},
      {"http://kavu:pa?ss@host:8080/x", "http://kavu:xxxxx@host:8080/x"},
      {"http://kavu:pa#ss@host:8080/x", "http://kavu:xxxxx@host:8080/x"},
      {"http://user:p@ss@host/x", "http://user:xxxxx@host/x"},
      // One slash, no scheme, an unknown scheme: libcurl still reads the credentials.
      {"http:/kavu:S3cretPw@host/x", "http:/kavu:xxxxx@host/x"},
      {"kavu:S3cretPw@host/x", "kavu:xxxxx@host/x"},
      {"mailto://u:S3cretPw@host", "mailto://u:xxxxx@host"},
      // The password is hidden wherever it shows, as written and decoded.
      {"http://u:p%2Fq@h/p/q?p%2Fq", "http://u:xxxxx@h/xxxxx?xxxxx"},
      {"http://u:S3cret@h/S3cret", "http://u:xxxxx@h/xxxxx"},
      // libcurl ends the user at the first ':' of the user information.
      {"http://[::1]:80@h/", "http://[:xxxxx@h/"},
      // A text libcurl reads no password from is still searched for one: over-hiding is safe.
      {"http://kavu:12/S3cret@host/x", "http://kavu:xxxxx@host/x"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(RedactURL(in), out) << in;
}

TEST(RedactURL, PasswordOfAnEndpointInsideOtherText) {
  const char* url = "http://user:secret@host/status";
  EXPECT_EQ(RedactPasswordOf(url, "PUT \"http://user:secret@host/status\": refused; secret"),
            "PUT \"http://user:xxxxx@host/status\": refused; xxxxx");
  EXPECT_EQ(RedactPasswordOf("http://host/", "user:secret@host"), "user:secret@host");
}

// The fuzzer's property over endpoint forms that broke earlier redactors or that sit on the
// edges of libcurl's parser.
class TrickyEndpoint : public ::testing::TestWithParam<const char*> {};

TEST_P(TrickyEndpoint, ShowsNoPasswordLibcurlReads) {
  const auto finding = urlcheck::CheckEndpoint(GetParam());
  EXPECT_FALSE(finding.has_value()) << *finding;
}

const char* const kTrickyEndpoints[] = {
    "http://kavu:pa/ss@host:8080/x",
    "http://kavu:pa?ss@host:8080/x",
    "http://kavu:pa#ss@host:8080/x",
    "http:/kavu:S3cretPw@host/x",
    "http:///kavu:S3cretPw@host/x",
    "http:kavu:S3cretPw@host/x",
    "kavu:S3cretPw@host/x",
    "//kavu:S3cretPw@host/x",
    "HTTP://kavu:S3cretPw@host/x",
    "ftp://kavu:S3cretPw@host/x",
    "imap://kavu:S3cretPw;AUTH=x@host/",
    "http://kavu:S3%63retPw@host/S3cretPw",
    "http://kavu:S3cret%00Pw@host/",
    "http://kavu:%zz@host/",
    "http://kavu:%4@host/",
    "http://kavu:h@h/",
    "http://kavu:http@host/",
    "ab:ab@host",
    "http://kavu:S3cretPw@host:abc/",
    "http://kavu:S3cretPw@ho st/",
    "http://kavu:S3cretPw@[::1/",
    "http://kavu:S3cretPw@host/\n",
    "http://[::1]:80@host/",
    "http://:S3cretPw@host/",
    "http://kavu:S3cretPw@@host/",
    "http://kavu@x:S3cretPw@host/",
    "http://kavu:S3cret:Pw@host/",
    "http://kavu:xxxxx@host/",
    "http://kavu:xx@host/xxxxxx",
    "http://kavu:axx@host/aaxxxx",
    "http://host/api/%FF%22x%0Ay",
};

std::string EndpointName(const ::testing::TestParamInfo<const char*>& info) {
  std::string name = std::to_string(info.index) + "_";
  for (const char c : std::string_view(info.param)) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (keep) name += c;
  }
  return name.substr(0, 40);
}

INSTANTIATE_TEST_SUITE_P(Forms, TrickyEndpoint, ::testing::ValuesIn(kTrickyEndpoints),
                         EndpointName);

TEST(HideSecrets, PrefersTheLongestSecretAndReportsWhatItHid) {
  const std::vector<std::string> secrets = {"abc", "ab"};
  const auto r = detail::HideSecrets("xabcab-a", secrets);
  EXPECT_EQ(r.text, "xxxxxxxxxxx-a");
  ASSERT_EQ(r.hidden.size(), 2u);
  EXPECT_EQ(r.hidden[0], std::make_pair(std::size_t{1}, std::size_t{6}));
  EXPECT_EQ(r.hidden[1], std::make_pair(std::size_t{6}, std::size_t{11}));
}

}  // namespace
}  // namespace korvane::http
