#pragma once

// A tiny keep-alive HTTP/1.1 server on 127.0.0.1 with a port chosen by the system, for client
// tests: it records each request and the number of TCP connections it accepted, answers with
// the status of its reply function, and can hold a request unanswered until it is destroyed.
// Given a stream factory, it speaks through the streams it makes (TLS: support/tls_server.hpp).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace korvane::testsupport {

struct HTTPReceived {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::string Header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (k.size() == name.size() &&
          std::equal(k.begin(), k.end(), name.begin(),
                     [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
        return v;
      }
    }
    return "<absent>";
  }
};
struct HTTPReply {
  int status = 200;
  std::string body{};
  bool hold = false;  // never answer; the connection stays open until the server stops
};

// The byte stream of one accepted connection.
class HTTPStream {
 public:
  virtual ~HTTPStream() = default;
  // Reads what has arrived, waiting for some; 0 or less when the peer closed or it failed.
  virtual ssize_t Recv(char* buf, std::size_t size) = 0;
  virtual bool Send(std::string_view data) = 0;
  // Bytes already taken off the socket and not yet handed out (a TLS record's rest).
  virtual bool Buffered() const { return false; }
};

class TestHTTPServer {
 public:
  using Received = HTTPReceived;
  using Reply = HTTPReply;
  using ReplyFunc = std::function<Reply(const Received&)>;
  // Makes the stream of a connection (a TLS handshake, say); null refuses the connection.
  using StreamFactory = std::function<std::unique_ptr<HTTPStream>(int fd)>;

  TestHTTPServer() : TestHTTPServer([](const Received&) { return Reply{}; }) {}
  explicit TestHTTPServer(ReplyFunc reply, StreamFactory streams = nullptr)
      : reply_(std::move(reply)), streams_(std::move(streams)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      const int err = errno;
      ::close(listen_);
      throw std::system_error(err, std::generic_category(), "bind 127.0.0.1");  // fails the test
    }
    ::listen(listen_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }

  ~TestHTTPServer() {
    std::uint64_t one = 1;
    (void)!::write(stop_, &one, sizeof one);
    acceptor_.join();
    for (auto& t : connections_) t.join();
    ::close(listen_);
    ::close(stop_);
  }

  std::uint16_t Port() const { return port_; }
  std::string URL(std::string_view path) const {
    return (streams_ ? "https" : "http") + std::string("://127.0.0.1:") + std::to_string(port_) +
           std::string(path);
  }
  int ConnectionCount() const { return accepted_.load(); }
  std::vector<Received> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // Waits until `count` requests have arrived; false when `timeout` passes first.
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
  }

 private:
  // Waits until `fd` is readable or the server stops; false on stop.
  bool WaitReadable(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_, POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
    }
    return (fds[1].revents & POLLIN) == 0;
  }

  void AcceptLoop() {
    while (WaitReadable(listen_)) {
      const int conn = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      ++accepted_;
      connections_.emplace_back([this, conn] {
        Serve(conn);
        ::close(conn);
      });
    }
  }

  class PlainStream final : public HTTPStream {
   public:
    explicit PlainStream(int fd) : fd_(fd) {}
    ssize_t Recv(char* buf, std::size_t size) override { return ::recv(fd_, buf, size, 0); }
    bool Send(std::string_view data) override {
      return ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL) ==
             static_cast<ssize_t>(data.size());
    }

   private:
    int fd_;
  };

  void Serve(int conn) {
    const std::unique_ptr<HTTPStream> stream =
        streams_ ? streams_(conn) : std::make_unique<PlainStream>(conn);
    if (!stream) return;
    std::string buffer;
    char chunk[4096];
    // Reads more of the request; false when the server stops or the peer is gone.
    const auto read_more = [&] {
      if (!stream->Buffered() && !WaitReadable(conn)) return false;
      const ssize_t n = stream->Recv(chunk, sizeof chunk);
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(n));
      return true;
    };
    for (;;) {
      std::size_t header_end;
      while ((header_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (!read_more()) return;
      }
      Received req;
      std::string head = buffer.substr(0, header_end);
      buffer.erase(0, header_end + 4);
      std::size_t line_end = head.find("\r\n");
      const std::string request_line = head.substr(0, line_end);
      const auto sp1 = request_line.find(' ');
      const auto sp2 = request_line.find(' ', sp1 + 1);
      req.method = request_line.substr(0, sp1);
      req.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
      std::size_t content_length = 0;
      while (line_end != std::string::npos) {
        const std::size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        const std::string line = head.substr(
            start, line_end == std::string::npos ? std::string::npos : line_end - start);
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        req.headers.emplace_back(line.substr(0, colon), value);
      }
      if (const std::string cl = req.Header("Content-Length"); cl != "<absent>") {
        content_length = std::stoul(cl);
      }
      while (buffer.size() < content_length) {
        if (!read_more()) return;
      }
      req.body = buffer.substr(0, content_length);
      buffer.erase(0, content_length);
      {
        std::lock_guard lock(mu_);
        requests_.push_back(req);
      }
      arrived_.notify_all();
      const Reply reply = reply_(req);
      if (reply.hold) {
        while (read_more()) {
        }
        return;
      }
      std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Status\r\nX-Test: yes\r\n" +
                        "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" +
                        reply.body;
      if (!stream->Send(out)) return;
    }
  }

  ReplyFunc reply_;
  StreamFactory streams_;
  int listen_ = -1;
  int stop_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::vector<std::thread> connections_;  // only the acceptor adds; joined after it ends
  mutable std::mutex mu_;
  mutable std::condition_variable arrived_;
  std::vector<Received> requests_;
};

}  // namespace korvane::testsupport
