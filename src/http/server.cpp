/*
 * Starts and stops a background server and checks host texts before use. StartServer() builds a
 * core, makes it listen and only then starts threads that all run that core, so a failed listen
 * leaves no thread behind. The destructor shuts down before joining, as the threads would
 * otherwise still be serving.
 */
#include "http/server.hpp"

#include <fmt/format.h>

#include <utility>

#include "http/detail/asio.hpp"
#include "http/detail/server_core.hpp"
#include "logging/log.hpp"

namespace korvane::http {

const Error kErrServerClosed("http: server closed");
const Error kErrShutdownDeadline("shutdown deadline exceeded");

Server::Server(std::shared_ptr<detail::ServerCore> core) : core_(std::move(core)) {}

Server::~Server() {
  Shutdown();
  threads_.clear();  // joins: each ends once its last request is answered
}

Result<std::unique_ptr<Server>> StartServer(WaitGroup& wg, std::string_view host, int port,
                                            HandlerFunc handler, ServerOptions options) {
  std::string address = fmt::format("{}:{}", host, port);
  logging::Info("HTTP interface starting on {}", address);
  auto core = std::make_shared<detail::ServerCore>(address, std::move(handler), options);
  if (auto listening = core->Listen(std::string(host), port); !listening) {
    logging::WithError(listening.error()).Error("http server stopped unexpectedly");
    logging::WithError(listening.error()).Info("http server stopped");
    return Fail(listening.error());
  }
  // The constructor is private, which rules out std::make_unique.
  std::unique_ptr<Server> server(new Server(core));
  for (int i = 0; i < std::max(1, options.threads); ++i) {
    // Each thread's function holds its own reference to the core. A thread count below 1 is raised
    // to 1.
    server->threads_.emplace_back().Start(wg, [core](std::stop_token) { core->Run(); });
  }
  return server;
}

std::uint16_t Server::Port() const noexcept { return core_->Port(); }
const std::string& Server::Address() const noexcept { return core_->Address(); }
void Server::Shutdown() {
  // Only the caller that flips the flag goes on; a concurrent second caller returns without
  // waiting for the first to finish.
  if (shut_down_.exchange(true)) return;
  core_->Shutdown();
}

namespace {
namespace net = boost::asio;
}  // namespace

bool IsListenHost(std::string_view host) {
  if (host.empty()) return true;
  std::string_view literal = host;
  const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) literal = host.substr(1, host.size() - 2);
  boost::system::error_code ec;
  const auto address = net::ip::make_address(std::string(literal), ec);
  if (!ec) return !bracketed || address.is_v6();
  if (bracketed) return false;
  // A name: at most 253 characters with an optional final dot, labels of 1 to 63.
  std::string_view name = host;
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  std::size_t label = 0;
  // Runs one step past the end so that the last label is checked like those before a dot. Testing
  // for label 0 first keeps name[i - 1] in range; "a-.b" fails at the dot.
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '.') {
      if (label == 0 || label > 63 || name[i - 1] == '-') return false;
      label = 0;
      continue;
    }
    const char c = name[i];
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && !(c == '-' && label > 0)) return false;
    ++label;
  }
  return true;
}

void ServerNeverListened() { logging::Info("http server shutdown complete"); }

}  // namespace korvane::http
