#include "udp/conn_writer.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <map>
#include <mutex>
#include <new>
#include <system_error>

namespace korvane::udp {

namespace {

// The texts of the send errors met so far, one per errno value, and the one for a text that could
// not be made. Never destroyed: a sender may still fail while static objects are torn down at
// exit, so it lives in storage of its own that no destructor runs on.
class KnownSendErrors {
 public:
  static KnownSendErrors& Get() {
    alignas(KnownSendErrors) static std::byte storage[sizeof(KnownSendErrors)];
    static KnownSendErrors* const kKnown = ::new (static_cast<void*>(storage)) KnownSendErrors();
    return *kKnown;
  }

  const Error& Of(int errno_value) noexcept {
    try {
      std::lock_guard lock(mu_);
      auto it = known_.find(errno_value);
      if (it == known_.end()) {
        it = known_.emplace(errno_value, Error(std::system_category().message(errno_value))).first;
      }
      return it->second;
    } catch (...) {
      return out_of_memory_;
    }
  }

 private:
  KnownSendErrors() = default;

  std::mutex mu_;
  std::map<int, Error> known_;
  const Error out_of_memory_{"send failed; out of memory for its text"};
};

}  // namespace

const Error& SendError(int errno_value) noexcept { return KnownSendErrors::Get().Of(errno_value); }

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
