#include "udp/conn_writer.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>

namespace korvane::udp {

const Error& SendError(int errno_value) noexcept {
  static std::mutex mu;
  // Never destroyed: a sender may still fail while static objects are torn down at exit.
  static auto* const known = new std::map<int, Error>();
  static const Error* const out_of_memory = new Error("send failed; out of memory for its text");
  try {
    std::lock_guard lock(mu);
    auto it = known->find(errno_value);
    if (it == known->end()) {
      it = known->emplace(errno_value, Error(std::system_category().message(errno_value))).first;
    }
    return it->second;
  } catch (...) {
    return *out_of_memory;
  }
}

UDPConnWriter::UDPConnWriter(chainmonitoring::Prefix zrt_prefix, std::string device,
                             std::string frame_name, std::string address, int conn)
    : conn_(conn),
      sent_(zrt_prefix, metrics::kDirectionTx, device, address, frame_name, "success"),
      failed_(zrt_prefix, metrics::kDirectionTx, std::move(device), std::move(address),
              std::move(frame_name), "error") {}

Result<std::size_t> UDPConnWriter::Write(std::span<const std::byte> datagram) noexcept {
  ssize_t n = 0;
  do {
    n = ::send(conn_, datagram.data(), datagram.size(), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);  // a signal is no failure of the write
  const int err = n < 0 ? errno : 0;
  (n < 0 ? failed_ : sent_).Record();
  if (n < 0) return Fail(SendError(err));
  return static_cast<std::size_t>(n);
}

UDPConnWriter NewUDPConnWriter(chainmonitoring::Prefix zrt_prefix, std::string device,
                               std::string frame_name, std::string address, int conn) {
  return UDPConnWriter(zrt_prefix, std::move(device), std::move(frame_name), std::move(address),
                       conn);
}

}  // namespace korvane::udp
