/*
 * Sends one state text to the service manager as a single datagram. The three fixed notices go
 * through Notify, which turns the socket name from the environment into a Unix address, opens a
 * socket, sends once and closes it on return. No state is kept between calls, and each failure
 * comes back as a Status.
 */
#include "app/notify.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace korvane::app {

namespace {

// Closes the descriptor on every way out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Status Notify(std::string_view state) {
  const char* socket_name = std::getenv("NOTIFY_SOCKET");
  // Past this check the name has at least one character, which name.front() below needs.
  if (socket_name == nullptr || *socket_name == '\0') return {};
  const std::string_view name(socket_name);

  // Zeroed, so a path copied without its terminator still ends in a zero byte.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // An abstract name fills sun_path after a leading zero byte; a path needs room for its end.
  if (name.front() != '@' && name.front() != '/') {
    return Fail(Errorf("notify socket {} is neither a path nor an abstract name", name));
  }
  if (name.size() >= sizeof(address.sun_path)) {
    return Fail(Errorf("notify socket {} is too long", name));
  }
  std::memcpy(address.sun_path, name.data(), name.size());
  if (name.front() == '@') address.sun_path[0] = '\0';
  // The length marks where an abstract name ends, so it counts no terminator: with sun_path at
  // offset 2, "@abc" gives 6 and "/run/x" gives 9.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() +
                                             (name.front() == '@' ? 0 : 1));

  const Fd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (fd.Get() < 0) return Fail(Errorf("failed to open notify socket: {}", std::strerror(errno)));

  // A signal may interrupt the send before anything goes out; only then is it repeated.
  ssize_t sent = -1;
  do {
    sent = ::sendto(fd.Get(), state.data(), state.size(), MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&address), length);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) {
    return Fail(Errorf("failed to notify {}: {}", name, std::strerror(errno)));
  }
  if (static_cast<std::size_t>(sent) != state.size()) {
    return Fail(Errorf("failed to notify {}: short write", name));
  }
  return {};
}

Status NotifyReady() { return Notify("READY=1"); }

Status NotifyStopping() { return Notify("STOPPING=1"); }

Status NotifyWatchdog() { return Notify("WATCHDOG=1"); }

}  // namespace korvane::app
