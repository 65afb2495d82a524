/*
 * Sends one HTTP request to a loopback port and collects the reply until the peer closes, an error
 * occurs or the timeout passes in silence. The bytes are split only afterwards, so a reply without
 * a complete head leaves the default answer with status 0.
 */
#include "support/http_probe.hpp"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace korvane::testsupport {

int TCPConnect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

HTTPAnswer HTTPRequest(int port, const std::string& method, const std::string& path,
                       const std::string& body, int timeout_ms) {
  HTTPAnswer answer;
  const int fd = TCPConnect(port);
  if (fd < 0) return answer;
  // Closing the connection marks the end of the body, as the read loop never looks at
  // Content-Length.
  std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string raw;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The timeout restarts with each wait; it does not bound the whole request.
    if (::poll(&p, 1, timeout_ms) != 1) break;
    const auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const auto head_end = raw.find("\r\n\r\n");
  if (raw.rfind("HTTP/1.", 0) != 0 || head_end == std::string::npos) return answer;
  // "HTTP/1.1 " takes 9 characters, so for "HTTP/1.1 204 No Content" atoi starts at "204".
  answer.status = std::atoi(raw.c_str() + 9);
  answer.headers = raw.substr(0, head_end);
  answer.body = raw.substr(head_end + 4);
  return answer;
}

}  // namespace korvane::testsupport
