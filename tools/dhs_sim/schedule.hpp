#pragma once

// A deadline loop over periodic streams of datagrams: each stream fires at the start and then
// once per period; between firings the loop waits for the earliest deadline or for stop.
//
//   Schedule s;
//   s.add(1s, [&] { sendPD0C(); });
//   s.add(5s, [&] { sendMD0C(); });
//   s.run(stop, [&] { return sent >= count; });
// A stream that falls behind by more than a period (a slow send, a suspended process) is not
// made to catch up in a burst: its next firing is one period after the late one.
// Thread-safety: a Schedule belongs to the thread that runs it.

#include <chrono>
#include <functional>
#include <stop_token>
#include <vector>

namespace korvane::tools {

class Schedule {
 public:
  using Clock = std::chrono::steady_clock;

  // A zero or negative period never fires.
  void Add(std::chrono::nanoseconds period, std::function<void()> fire);

  // Runs until `stop` is requested or `done()` is true (checked after every firing). Returns
  // at once when no stream fires and `done()` is false only if stop is requested meanwhile.
  void Run(std::stop_token stop, const std::function<bool()>& done);

 private:
  struct Stream {
    std::chrono::nanoseconds period;
    Clock::time_point next;
    std::function<void()> fire;
  };
  std::vector<Stream> streams_;
};

}  // namespace korvane::tools
