// Endpoint URL parsing and password redaction against libcurl's own URL parser: any byte string
// as out_endpoint; no log text, error text or label derived from it may show a password libcurl
// reads from it, and a URL the service requests must be the URL libcurl reads.
//
//   clang++-19 -std=c++23 -fsanitize=fuzzer,address,undefined -Isrc -Ifuzz fuzz/url_fuzzer.cpp \
//     <korvane_http and korvane_common> -lcurl -lfmt

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "url_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto finding = korvane::urlcheck::CheckEndpoint(text)) {
    std::fprintf(stderr, "endpoint \"%.*s\": %s\n", static_cast<int>(size),
                 reinterpret_cast<const char*>(data), finding->c_str());
    std::abort();
  }
  return 0;
}
