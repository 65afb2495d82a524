#pragma once

// A minimal blocking HTTP/1.1 client for tests: one request per connection.

#include <string>

namespace korvane::testsupport {

struct HTTPAnswer {
  int status = 0;  // 0 when no answer came
  std::string headers;
  std::string body;
};

HTTPAnswer HTTPRequest(int port, const std::string& method, const std::string& path,
                       const std::string& body = {}, int timeout_ms = 3000);

// A connected TCP socket to 127.0.0.1:port, or -1.
int TCPConnect(int port);

}  // namespace korvane::testsupport
