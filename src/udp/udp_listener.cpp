#include "udp/udp_listener.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <linux/sock_diag.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "common/clock.hpp"
#include "common/liveness.hpp"
#include "common/thread_name.hpp"
#include "logging/log.hpp"
#include "logging/throttle.hpp"
#include "metrics/metrics.hpp"
#include "udp/address.hpp"

namespace korvane::udp {

const Error kErrTimeout("timeout");
const Error kErrHeld("message held");
const Error kErrNoData("no data");
const Error kErrTruncated("datagram longer than the receive buffer");
const Error kErrNotAccepted("datagram for another interface or group");

namespace {

// Nothing to read yet; not a failed attempt.
const Error kErrSocketEmpty("socket empty");

using std::chrono::steady_clock;
using TimePoint = steady_clock::time_point;

Error SysError(std::string_view what, int err) {
  return Errorf("{}: {}", what, std::strerror(err));
}

// `now + period`; a non-positive period means no deadline at all.
TimePoint AttemptDeadline(TimePoint now, std::chrono::nanoseconds period) {
  if (period <= std::chrono::nanoseconds::zero()) return TimePoint::max();
  return DeadlineAfter(now, std::chrono::duration_cast<steady_clock::duration>(period));
}

// After a read error the next attempt waits this much longer than the last one, up to a second,
// so that an error that does not go away cannot keep the loop busy.
std::chrono::milliseconds NextPause(std::chrono::milliseconds pause) {
  using std::chrono::milliseconds;
  return pause < milliseconds(1) ? milliseconds(1) : std::min(pause * 2, milliseconds(1000));
}

enum class WaitResult { kReady, kFailed };

// Waits until `fd` is readable (when it is not -1), `wake_fd` is readable, or `until`; only the
// failure of the wait itself is reported.
WaitResult WaitReadable(int fd, int wake_fd, TimePoint until, int& err) {
  pollfd fds[2];
  nfds_t n = 0;
  if (fd >= 0) fds[n++] = {fd, POLLIN, 0};
  if (wake_fd >= 0) fds[n++] = {wake_fd, POLLIN, 0};
  timespec timeout{};
  timespec* timeout_ptr = nullptr;
  if (until != TimePoint::max() || wake_fd < 0) {
    auto left = until - steady_clock::now();
    // Without a way to be woken on stop, look at the stop token at least every 100 ms.
    if (wake_fd < 0) left = std::min<steady_clock::duration>(left, std::chrono::milliseconds(100));
    // A day at most: the caller waits again until its deadline, and a 32-bit time_t (armhf)
    // would overflow on a wait of decades.
    left = std::clamp<steady_clock::duration>(left, steady_clock::duration::zero(),
                                              std::chrono::hours(24));
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(left);
    timeout.tv_sec = static_cast<time_t>(secs.count());
    timeout.tv_nsec = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(left - secs).count());
    timeout_ptr = &timeout;
  }
  if (::ppoll(fds, n, timeout_ptr, nullptr) < 0 && errno != EINTR) {
    err = errno;
    return WaitResult::kFailed;
  }
  return WaitResult::kReady;
}

// The control messages the kernel adds to a read: the socket's cumulative drop count, and
// the interface the datagram arrived on with its destination address.
constexpr std::size_t kControlSize =
    CMSG_SPACE(sizeof(std::uint32_t)) + CMSG_SPACE(sizeof(in_pktinfo));

// While datagrams keep coming, the loop reads the kernel's drop count at least this often.
constexpr std::chrono::seconds kDropPollPeriod{1};

}  // namespace

// The kernel's cumulative count of the datagrams it dropped on the socket, read by the loop
// and by the scrape. Both sources give the same count (SO_RXQ_OVFL as it was when the datagram
// was queued, SO_MEMINFO as it is now), so only the highest value seen is counted, and each
// growth exactly once. Thread-safety: every member may be used from any thread.
struct UDPListener::KernelDrops {
  std::mutex mu;  // held while the socket is read or closed, so a poll never reads a reused fd
  int fd = -1;
  bool meminfo = false;                // SO_MEMINFO works on this socket (mu held)
  std::atomic<std::uint32_t> seen{0};  // the highest count seen; all of it is counted
  std::optional<metrics::UDPCounter> counter;

  // Counts the growth from what was seen to `total`. A value behind what was seen (an older
  // reading) counts nothing; the 32-bit count wraps, so "behind" is up to half its range back.
  void Advance(std::uint32_t total) noexcept {
    std::uint32_t old = seen.load(std::memory_order_relaxed);
    for (;;) {
      const std::uint32_t growth = total - old;
      if (growth == 0 || growth > 0x7FFFFFFFu) return;
      if (seen.compare_exchange_weak(old, total, std::memory_order_relaxed)) {
        if (counter) counter->RecordBy(growth);
        return;
      }
    }
  }

  // Reads the count now, without waiting for a datagram; nothing once the socket is closed.
  void Poll() noexcept {
    std::uint32_t total = 0;
    {
      std::lock_guard lock(mu);
      if (fd < 0 || !meminfo) return;
      std::uint32_t info[SK_MEMINFO_VARS] = {};
      socklen_t len = sizeof info;
      if (::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &len) != 0 ||
          len <= SK_MEMINFO_DROPS * sizeof(std::uint32_t)) {
        return;
      }
      total = info[SK_MEMINFO_DROPS];
    }
    Advance(total);
  }

  void Close() noexcept {
    std::lock_guard lock(mu);
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

struct UDPListener::Logs {
  using Level = logging::Level;
  logging::Throttle read_error{"error reading datagram from UDP connection", Level::kError};
  logging::Throttle no_data{"read from UDP connection returned no data", Level::kWarning};
  logging::Throttle too_long{"dropping datagram longer than the receive buffer", Level::kWarning};
  logging::Throttle held{"message received within hold down time, dropping", Level::kWarning};
  logging::Throttle kernel_drops{"udp receive buffer full, datagrams dropped", Level::kWarning};
  logging::Throttle not_accepted{"dropping datagram for another interface or group",
                                 Level::kWarning};

  void ForEach(auto&& f) {
    for (logging::Throttle* t :
         {&read_error, &no_data, &too_long, &held, &kernel_drops, &not_accepted}) {
      f(*t);
    }
  }
};

bool QueueReceiver::Receive(Bytes datagram, std::stop_token stop) {
  // A copy of its own for the reader; the next read reuses the buffer.
  return queue_.Push(Datagram(datagram.begin(), datagram.end()), std::move(stop));
}

Result<std::unique_ptr<UDPListener>> NewUDPListener(std::string_view address,
                                                    DatagramReceiver& receiver,
                                                    std::chrono::nanoseconds receive_timeout) {
  auto addr = ResolveUDPAddr(address);
  if (!addr) return Fail(addr.error());
  Reception reception;
  // A multicast address is joined on the system's default multicast interface.
  if (IN_MULTICAST(ntohl(addr->sin_addr.s_addr))) reception.groups.push_back(addr->sin_addr);
  return UDPListener::Open(*addr, reception, receiver, receive_timeout);
}

Result<std::unique_ptr<UDPListener>> NewUDPListener(std::uint16_t port, const Reception& reception,
                                                    DatagramReceiver& receiver,
                                                    std::chrono::nanoseconds receive_timeout) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr = reception.local;
  // One group is bound, so the kernel itself passes nothing else; several need the check.
  if (reception.groups.size() == 1) addr.sin_addr = reception.groups.front();
  return UDPListener::Open(addr, reception, receiver, receive_timeout);
}

Result<std::unique_ptr<UDPListener>> UDPListener::Open(sockaddr_in bind, const Reception& reception,
                                                       DatagramReceiver& receiver,
                                                       std::chrono::nanoseconds receive_timeout) {
  std::unique_ptr<UDPListener> listener(new UDPListener(bind, receiver, receive_timeout));

  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(SysError("socket", errno));
  listener->sock_ = fd;
  listener->drops_->fd = fd;
  const bool multicast = !reception.groups.empty();
  // The kernel then tells with every read how many datagrams it dropped on this socket so far.
  const int on = 1;
  listener->overflow_in_reads_ = ::setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) == 0;
  const int overflow_error = errno;
  // And tells it on request, also while nothing is read (qemu-user emulates only this one).
  std::uint32_t info[SK_MEMINFO_VARS] = {};
  socklen_t info_len = sizeof info;
  listener->drops_->meminfo = ::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &info_len) == 0 &&
                              info_len > SK_MEMINFO_DROPS * sizeof(std::uint32_t);
  if (!listener->overflow_in_reads_ && !listener->drops_->meminfo) {
    logging::WithError(SysError("setsockopt SO_RXQ_OVFL", overflow_error))
        .Warning("cannot count the datagrams the kernel drops on {}", listener->address_text_);
  }
  if (multicast) {
    logging::Trace("{} is a multicast address, opening a multicast socket",
                   listener->address_text_);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Only the groups this socket joined, not those other sockets of the host joined.
    const int off = 0;
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off);
  }
  listener->accept_interface_ = reception.interface_index;
  if (multicast && bind.sin_addr.s_addr == htonl(INADDR_ANY)) {
    listener->accept_groups_ = reception.groups;
  }
  if (listener->accept_interface_ != 0 || !listener->accept_groups_.empty()) {
    if (::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0) {
      return Fail(SysError("setsockopt IP_PKTINFO", errno));
    }
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&bind), sizeof bind) != 0) {
    return Fail(SysError(fmt::format("listen udp {}", listener->address_text_), errno));
  }
  for (const in_addr group : reception.groups) {
    sockaddr_in group_addr = bind;
    group_addr.sin_addr = group;
    ip_mreqn join{};
    join.imr_multiaddr = group;
    join.imr_address.s_addr = htonl(INADDR_ANY);
    // Index 0 is the system's default multicast interface.
    join.imr_ifindex = static_cast<int>(reception.interface_index);
    if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0) {
      return Fail(SysError(fmt::format("join group {}", FormatAddr(group_addr)), errno));
    }
    logging::Debug("joined group {} on interface index {}", FormatAddr(group_addr),
                   reception.interface_index);
  }
  // Port 0 asks the system for a port: show the one it chose.
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) == 0) {
    listener->addr_.sin_port = bound.sin_port;
    listener->address_text_ = FormatAddr(listener->addr_);
  }
  logging::Trace("listening on {}", listener->address_text_);
  return listener;
}

Result<std::unique_ptr<UDPListener>> NewUDPListener(std::string_view address, DatagramQueue& queue,
                                                    std::chrono::nanoseconds receive_timeout) {
  auto forward = std::make_unique<QueueReceiver>(queue);
  auto listener = NewUDPListener(address, *forward, receive_timeout);
  if (listener) (*listener)->owned_receiver_ = std::move(forward);
  return listener;
}

UDPListener::UDPListener(sockaddr_in addr, DatagramReceiver& receiver,
                         std::chrono::nanoseconds receive_timeout)
    : addr_(addr),
      address_text_(FormatAddr(addr)),
      receiver_(receiver),
      receive_timeout_(receive_timeout),
      drops_(std::make_shared<KernelDrops>()),
      logs_(std::make_unique<Logs>()) {}

UDPListener::~UDPListener() { Stop(); }

void UDPListener::SetHoldDownTime(std::chrono::nanoseconds hold_down) {
  hold_down_ = hold_down;
  logging::Debug("configured hold down time to {}", hold_down_.count());
}

void UDPListener::SetBufferSize(std::size_t size) { buffer_size_ = size; }

void UDPListener::ConfigureMetric(chainmonitoring::Prefix prefix, std::string device,
                                  std::string frame_name) {
  metric_config_ = MetricConfig{prefix, device, frame_name};
  drops_->counter.emplace(metrics::UDPCounter::ReceiveDropped(
      prefix, std::move(device), address_text_, std::move(frame_name)));
}

std::uint16_t UDPListener::Port() const noexcept { return ntohs(addr_.sin_port); }

void UDPListener::CloseSocket() noexcept {
  started_ = false;
  scrape_refresh_ = {};
  if (sock_ >= 0) {
    drops_->Close();
    sock_ = -1;
  }
}

void UDPListener::Stop() noexcept {
  loop_.Stop();
  CloseSocket();
}

void UDPListener::Start(std::stop_token stop, WaitGroup& wg) {
  logging::Debug("starting udp listener {} routine", address_text_);
  if (drops_->counter) {
    // The Prometheus series shows from the start (at 0), so that its first growth is seen as one.
    drops_->counter->ShowInExposition();
    scrape_refresh_ = metrics::RefreshAtScrape([drops = drops_] { drops->Poll(); });
  }
  loop_.Start(std::move(stop), wg, [this](std::stop_token token) { Loop(std::move(token)); });
}

void UDPListener::Loop(std::stop_token stop) {
  SetCurrentThreadName(fmt::format("udp-rx:{}", Port()));
  started_ = true;
  last_message_timestamp_ = std::chrono::system_clock::time_point{};
  std::vector<std::uint8_t> buffer(buffer_size_);
  // Wakes a waiting loop as soon as stop is requested, instead of at the next deadline.
  const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  {
    std::stop_callback on_stop(stop, [wake_fd] {
      const std::uint64_t one = 1;
      if (wake_fd >= 0) {
        [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof one);
      }
    });
    TimePoint attempt_deadline = AttemptDeadline(steady_clock::now(), receive_timeout_);
    TimePoint next_drop_poll = DeadlineAfter(steady_clock::now(), kDropPollPeriod);
    std::chrono::milliseconds pause{0};
    // Reads the kernel's drop count when due (or now, with `now_too`) and warns of its growth.
    const auto poll_drops = [&](TimePoint now, bool now_too) {
      if (!now_too && now < next_drop_poll) return;
      next_drop_poll = DeadlineAfter(now, kDropPollPeriod);
      drops_->Poll();
      ReportKernelDrops();
    };
    // Each turn checks in, and the wait for the socket counts as alive (it ends at the attempt's
    // deadline at the latest); handing a datagram on waits only while the device-status queue
    // is full, which the sender empties.
    const auto beat = ProcessLiveness().Register(fmt::format("udp-rx:{}", Port()));
    while (!stop.stop_requested()) {
      beat->Beat();
      if (receiver_.NextDeadline() <= steady_clock::now()) {
        if (!receiver_.Expire(stop)) break;
        continue;
      }
      auto received = TryReceive(buffer);
      if (!received && received.error().Is(kErrSocketEmpty)) {
        // The socket is empty: the attempt ends at its deadline, else wait for what comes first.
        const TimePoint now = steady_clock::now();
        // Where reads carry no drop count, a burst's drops show once the socket is drained.
        poll_drops(now, !overflow_in_reads_);
        if (now >= attempt_deadline) {
          RecordMetric("timeout");
          logs_->ForEach([](logging::Throttle& t) { t.FlushClosed(); });
          receiver_.Idle();
          attempt_deadline = AttemptDeadline(now, receive_timeout_);
          continue;
        }
        int err = 0;
        beat->Waiting();
        if (WaitReadable(sock_, wake_fd, std::min(attempt_deadline, receiver_.NextDeadline()),
                         err) == WaitResult::kFailed) {
          logging::WithError(SysError("poll", err)).Error("failed to set udp read timout");
          pause = NextPause(pause);
          std::this_thread::sleep_for(pause);
        }
        continue;
      }
      if (!received) {
        RecordMetric("error");
        if (!received.error().Is(kErrNoData) && !received.error().Is(kErrHeld) &&
            !received.error().Is(kErrTruncated) && !received.error().Is(kErrNotAccepted)) {
          // A read that failed took nothing from the socket: pause before the next one.
          pause = NextPause(pause);
          int err = 0;
          (void)WaitReadable(
              -1, wake_fd,
              std::min(DeadlineAfter(steady_clock::now(), pause), receiver_.NextDeadline()), err);
        }
        attempt_deadline = AttemptDeadline(steady_clock::now(), receive_timeout_);
        continue;
      }
      pause = std::chrono::milliseconds(0);
      RecordMetric("success");
      if (!receiver_.Receive(Bytes(buffer.data(), *received), stop)) break;
      last_message_timestamp_ = std::chrono::system_clock::now();
      const TimePoint now = steady_clock::now();
      poll_drops(now, false);
      attempt_deadline = AttemptDeadline(now, receive_timeout_);
    }
    poll_drops(steady_clock::now(), true);
  }
  if (wake_fd >= 0) ::close(wake_fd);
  logs_->ForEach([](logging::Throttle& t) { t.Flush(); });
  logging::Debug("udp listener {} received done signal", address_text_);
  receiver_.Shutdown();
  CloseSocket();
}

Result<std::size_t> UDPListener::TryReceive(std::vector<std::uint8_t>& buffer) {
  iovec iov{buffer.data(), buffer.size()};
  alignas(cmsghdr) unsigned char control[kControlSize];
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  ssize_t n;
  do {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // MSG_TRUNC: the datagram's real length, also when it does not fit the buffer.
    n = ::recvmsg(sock_, &msg, MSG_DONTWAIT | MSG_TRUNC);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Fail(kErrSocketEmpty);
    const Error err = SysError(fmt::format("read udp {}", address_text_), errno);
    logs_->read_error.Log(
        [&] { logging::WithError(err).Error("error reading datagram from UDP connection"); });
    return Fail(err);
  }
  // Absent until the kernel has dropped anything on this socket.
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL &&
        c->cmsg_len >= CMSG_LEN(sizeof(std::uint32_t))) {
      std::uint32_t total = 0;
      std::memcpy(&total, CMSG_DATA(c), sizeof total);
      drops_->Advance(total);
      ReportKernelDrops();
    }
  }
  if (!Accepted(msg)) {
    logs_->not_accepted.Log([&] {
      logging::Warning("dropping datagram for another interface or group on {}", address_text_);
    });
    return Fail(kErrNotAccepted);
  }
  const auto size = static_cast<std::size_t>(n);
  if (size == 0) {
    logs_->no_data.Log([] { logging::Warning("read from UDP connection returned no data"); });
    return Fail(kErrNoData);
  }
  if (size > buffer.size()) {
    logs_->too_long.Log([&] {
      logging::Warning("dropping datagram of {} bytes, longer than the receive buffer of {} bytes",
                       size, buffer.size());
    });
    return Fail(kErrTruncated);
  }
  if (hold_down_.count() != 0 &&
      std::chrono::system_clock::now() - last_message_timestamp_ < hold_down_) {
    logs_->held.Log([] { logging::Warning("message received within hold down time, dropping"); });
    return Fail(kErrHeld);
  }
  return size;
}

bool UDPListener::Accepted(const msghdr& msg) const noexcept {
  if (accept_interface_ == 0 && accept_groups_.empty()) return true;
  for (const cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr;
       c = CMSG_NXTHDR(const_cast<msghdr*>(&msg), const_cast<cmsghdr*>(c))) {
    if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO ||
        c->cmsg_len < CMSG_LEN(sizeof(in_pktinfo))) {
      continue;
    }
    in_pktinfo info{};
    std::memcpy(&info, CMSG_DATA(c), sizeof info);
    if (accept_interface_ != 0 && static_cast<unsigned>(info.ipi_ifindex) != accept_interface_) {
      return false;
    }
    return accept_groups_.empty() ||
           std::any_of(accept_groups_.begin(), accept_groups_.end(),
                       [&](in_addr g) { return g.s_addr == info.ipi_addr.s_addr; });
  }
  return false;  // asked for and not given: the datagram cannot be placed
}

void UDPListener::ReportKernelDrops() {
  // The kernel's count is 32 bits wide and wraps; the difference stays right across the wrap.
  const std::uint32_t total = drops_->seen.load(std::memory_order_relaxed);
  const std::uint32_t dropped = total - drops_reported_;
  if (dropped == 0) return;
  drops_reported_ = total;
  logs_->kernel_drops.Log([&] {
    logging::With("dropped", dropped)
        .With("dropped_total", total)
        .Warning("udp receive buffer full, datagrams dropped on {}: the receiver is too slow",
                 address_text_);
  });
}

void UDPListener::RecordMetric(std::string_view result) const {
  if (!metric_config_) return;
  metrics::RecordUDPMetrics(metric_config_->prefix, metrics::kDirectionRx, metric_config_->device,
                            address_text_, metric_config_->frame_name, result);
}

}  // namespace korvane::udp
