#pragma once

// The device-status document as it travels: its compact JSON on the queue to the HTTP status
// sender, and the timestamp text it is stamped with. The producers write it with
// document_writer.hpp.
// Thread-safety: plain values; a producer hands a document over whole and keeps no reference.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "common/bounded_queue.hpp"

namespace korvane::devicestatus {

// The queue from the DHS link to the HTTP status sender. A document travels as its compact JSON,
// written by its producer (document_writer.hpp) into a buffer that the queue's slots hand round
// for reuse. Diverted (an outbox that takes documents on the producer's thread), PushSwap hands
// each document to the intake instead and nothing is queued.
class DeviceStatusQueue : public BoundedQueue<std::string> {
 public:
  // Takes `doc`, swapping it with a spent buffer; false when stop came first.
  using Intake = std::function<bool(std::string& doc, const std::stop_token& stop)>;

  using BoundedQueue::BoundedQueue;

  // Before any producer pushes; the intake must outlive every producer.
  void Divert(Intake intake) { intake_ = std::move(intake); }

  bool PushSwap(std::string& doc, const std::stop_token& stop) {
    return intake_ ? intake_(doc, stop) : BoundedQueue::PushSwap(doc, stop);
  }

 private:
  Intake intake_;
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
