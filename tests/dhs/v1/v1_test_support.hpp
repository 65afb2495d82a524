#pragma once

// Helpers shared by the first-generation link tests: datagrams written as hex, a sample MD0C and
// PD0C, a fixed wall clock, the datagram counters, and the JSON of one document property.

#include <chrono>
#include <cstdint>
#include <list>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "chainmonitoring/chainmonitoring.hpp"
#include "common/clock.hpp"
#include "common/wait_group.hpp"
#include "common/worker_thread.hpp"
#include "dhs/v1/datagram_queue.hpp"

namespace korvane::dhs::v1::testing {

// The worker loops of one test, stopped and awaited however the test ends.
struct Workers {
  std::stop_source stop;
  WaitGroup wg;
  std::list<WorkerThread> threads;  // loops a test starts itself

  std::stop_token Token() const { return stop.get_token(); }
  void StopAndWait() {
    stop.request_stop();
    wg.Wait();
  }
  ~Workers() { StopAndWait(); }
};

// "0c 00 01 ..." (spaces and line breaks ignored) as bytes.
inline Datagram Hex(std::string_view text) {
  Datagram out;
  int high = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else {
      continue;
    }
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

inline std::chrono::system_clock::time_point UTC(int y, unsigned mo, unsigned d, int h, int mi,
                                                 int s, long micros) {
  using namespace std::chrono;
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} +
         microseconds{micros};
}

// An MD0C of coach 5 (versions "SW 1.2.3", "FW 4.5.6", "HW rev C", serial "DHS-0042") and a PD0C
// of coach 7 whose unread bytes 15 to 29 are 0xaa.
inline const Datagram kMD0C =
    Hex("0c 00 01 68 1d e2 c5 7f ff 07 01 02 05 00 5e 01"
        "00 00 00 00 00 00 00 00 00 00 00 00 00 00 53 57"
        "20 31 2e 32 2e 33 00 00 00 00 00 00 00 00 46 57"
        "20 34 2e 35 2e 36 00 00 00 00 00 00 00 00 48 57"
        "20 72 65 76 20 43 00 00 00 00 00 00 00 00 44 48"
        "53 2d 30 30 34 32 00 00 00 00 00 00 00 00");

inline const Datagram kPD0C =
    Hex("0c 00 02 68 1d e2 c5 00 10 09 01 02 07 00 45 aa"
        "aa aa aa aa aa aa aa aa aa aa aa aa aa aa 01 00"
        "00 ff 91 03 ee 2a c8 01 02 ff ff ff ff 00 01 e2"
        "40 00 00 30 39 11 11 11 11 22 22 22 22 33 33 33"
        "33 33 33 fe ee");

// 2025-05-09T11:11:01.123456Z, whose status timestamp text is kStamp.
inline const std::chrono::system_clock::time_point kNow = UTC(2025, 5, 9, 11, 11, 1, 123456);
inline constexpr std::string_view kStamp = "2025-05-09T11:11:01.123Z";

inline WallClock FixedClock(std::chrono::system_clock::time_point t = kNow) {
  return [t] { return t; };
}

// The current total of the rate FromRS_DHS or ToRS_DHS with this subtitle.
inline std::uint64_t RateValue(std::string_view title, std::string_view subtitle) {
  return chainmonitoring::Rate(title, subtitle)->GetValue();
}

// Waits (at most 5 s) until the rate has reached `value`; its value then.
inline std::uint64_t WaitForRate(std::string_view title, std::string_view subtitle,
                                 std::uint64_t value) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (RateValue(title, subtitle) < value && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return RateValue(title, subtitle);
}

// One property as the document's JSON renders it, measured at kStamp.
inline std::string PropertyJSON(std::string_view name, std::string_view value) {
  return std::string(R"({"propertyName":")") + std::string(name) +
         R"(","propertyIsAvailable":true,"propertyValue":")" + std::string(value) +
         R"(","timeOfMeasurement":")" + std::string(kStamp) + R"("})";
}

inline std::string DocumentJSON(std::string_view rsn, bool available, std::string properties) {
  return std::string(R"({"ZRT-Header":{"rollingStockNumber":")") + std::string(rsn) +
         R"(","timeOfGeneration":")" + std::string(kStamp) +
         R"("},"Device":[{"deviceIdentification":"DHS","deviceIsAvailable":)" +
         (available ? "true" : "false") + R"(,"DeviceProperty":[)" + properties + "]}]}";
}

}  // namespace korvane::dhs::v1::testing
