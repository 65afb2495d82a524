/*
 * Queues datagrams in fixed slots and sends them with sendmmsg, keeping track of the outcome of
 * each. Open settles the source address and port first, Add fills a slot and calls Flush when all
 * are taken, and Flush passes each outcome to Done, which counts, captures and reports it. The
 * caller has to end with Flush, since the destructor only closes the socket and drops what is
 * still queued.
 */
#include "tools/dhs_sim/datagram_sender.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace korvane::tools {

namespace {

Error SysError(std::string_view what, int error) {
  return Errorf("{}: {}", what, std::strerror(error));
}

// Sends to multicast groups through the interface `index` (0 leaves the system's choice).
bool SetMulticastInterface(int fd, unsigned index) {
  if (index == 0) return true;
  ip_mreqn via{};
  via.imr_ifindex = static_cast<int>(index);
  return ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via) == 0;
}

}  // namespace

Result<std::unique_ptr<DatagramSender>> DatagramSender::Open(const sockaddr_in& target,
                                                             Report report,
                                                             unsigned multicast_interface) {
  // The source address the system would pick: a connected probe socket names it (for a group,
  // the kernel routes the probe through the multicast interface set on it).
  sockaddr_in local{};
  {
    // Connecting a UDP socket sends nothing; it makes the kernel choose the route and source
    // address, which getsockname then reads.
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return Fail(SysError("socket", errno));
    socklen_t len = sizeof local;
    const bool ok =
        SetMulticastInterface(probe, multicast_interface) &&
        ::connect(probe, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0 &&
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&local), &len) == 0;
    // Saved first because close() may overwrite errno.
    const int error = errno;
    ::close(probe);
    if (!ok) return Fail(SysError("no route to the target", error));
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(SysError("socket", errno));
  if (!SetMulticastInterface(fd, multicast_interface)) {
    const int error = errno;
    ::close(fd);
    return Fail(SysError("setsockopt IP_MULTICAST_IF", error));
  }
  // Port 0 lets the kernel choose a free port in place of the probe's. The second getsockname
  // reads that choice back, so Local() and the capture show the real one.
  local.sin_port = 0;
  socklen_t len = sizeof local;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
    const int error = errno;
    ::close(fd);
    return Fail(SysError("bind", error));
  }
  return std::unique_ptr<DatagramSender>(new DatagramSender(fd, local, target, std::move(report)));
}

DatagramSender::DatagramSender(int fd, const sockaddr_in& local, const sockaddr_in& target,
                               Report report)
    : fd_(fd),
      local_(local),
      target_(target),
      report_(std::move(report)),
      payloads_(kBatch),
      notes_(kBatch),
      iovecs_(kBatch),
      headers_(kBatch) {}

DatagramSender::~DatagramSender() { ::close(fd_); }

void DatagramSender::Add(std::span<const std::uint8_t> bytes, Note note) {
  ++attempts_;
  payloads_[queued_].assign(bytes.begin(), bytes.end());
  notes_[queued_] = std::move(note);
  if (++queued_ == kBatch) Flush();
}

void DatagramSender::Flush() {
  // Rebuilt for each batch because assign() in Add may have moved a payload's buffer.
  for (std::size_t i = 0; i < queued_; ++i) {
    iovecs_[i] = {payloads_[i].data(), payloads_[i].size()};
    headers_[i] = {};
    headers_[i].msg_hdr.msg_name = &target_;
    headers_[i].msg_hdr.msg_namelen = sizeof target_;
    headers_[i].msg_hdr.msg_iov = &iovecs_[i];
    headers_[i].msg_hdr.msg_iovlen = 1;
  }
  std::size_t at = 0;
  while (at < queued_) {
    // sendmmsg stops at the first failure and returns the count sent before it. With 5 queued and
    // the third failing, it returns 2, then -1 for index 2, then 2 for the rest.
    const int n = ::sendmmsg(fd_, &headers_[at], static_cast<unsigned>(queued_ - at), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The first datagram of the rest failed; the others get their own try.
      Done(at++, errno);
      continue;
    }
    for (int i = 0; i < n; ++i) Done(at++, 0);
  }
  // Cleared only after every report, so the callback must not call Add or Flush on this sender.
  queued_ = 0;
}

void DatagramSender::Done(std::size_t index, int error) {
  if (error == 0) {
    ++sent_;
    // After the first write error the capture is left alone while sending goes on.
    if (capture_ != nullptr && !capture_error_) {
      if (auto st =
              capture_->Write(std::chrono::system_clock::now(), local_, target_, payloads_[index]);
          !st) {
        capture_error_ = st.error();
      }
    }
  } else {
    ++failed_;
  }
  if (report_) report_(notes_[index], error);
}

}  // namespace korvane::tools
