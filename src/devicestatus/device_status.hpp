#pragma once

// The device-status document as it travels: its compact JSON on the queue to the HTTP status
// sender (one of the outputs, output.hpp), and the timestamp text it is stamped with. The
// producers write it with document_writer.hpp.
// Thread-safety: plain values; a producer hands a document over whole and keeps no reference.

#include <array>
#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/bounded_queue.hpp"
#include "devicestatus/output.hpp"

namespace korvane::devicestatus {

// The queue from the DHS link to the HTTP status sender, as the output the link delivers to. A
// document travels as its compact JSON, written by its producer (document_writer.hpp) into a
// buffer that the queue's slots hand round for reuse. Deliver waits while the queue is full.
class DeviceStatusQueue final : public BoundedQueue<std::string>, public DocumentOutput {
 public:
  using BoundedQueue::BoundedQueue;

  HandOff Deliver(std::string& doc, const std::stop_token& stop) override {
    return PushSwap(doc, stop) ? HandOff::kTaken : HandOff::kStopped;
  }
};
inline constexpr std::size_t kDeviceStatusQueueCapacity = 10;

// A timestamp text kept inline, so that stamping a document allocates nothing.
struct StatusTimestamp {
  std::array<char, 32> text{};
  std::uint8_t size = 0;
  std::string_view View() const noexcept { return {text.data(), size}; }
};

// "2025-05-09T11:11:01.123Z": UTC, milliseconds truncated, never rounded into the next second.
StatusTimestamp FormatStatusTimestamp(int year, unsigned month, unsigned day, long hours,
                                      long minutes, long seconds, long millis) noexcept;

// Any clock duration is accepted, so coarse time points reach years a nanosecond clock cannot.
template <typename Duration>
StatusTimestamp MakeStatusTimestamp(std::chrono::sys_time<Duration> t) noexcept {
  using namespace std::chrono;
  const auto midnight = floor<days>(t);
  const year_month_day ymd{midnight};
  const hh_mm_ss hms{floor<milliseconds>(t - midnight)};
  return FormatStatusTimestamp(
      static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
      static_cast<unsigned>(ymd.day()), static_cast<long>(hms.hours().count()),
      static_cast<long>(hms.minutes().count()), static_cast<long>(hms.seconds().count()),
      static_cast<long>(hms.subseconds().count()));
}

template <typename Duration>
std::string ToStatusTimestamp(std::chrono::sys_time<Duration> t) {
  return std::string(MakeStatusTimestamp(t).View());
}

}  // namespace korvane::devicestatus
