#pragma once

// A bound on calls that must return: one that hangs ends the test binary with a message instead
// of hanging the run.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

namespace korvane {

// Runs `f` on its own thread; a call that has not returned within `limit` ends the test binary
// with a message instead of hanging it.
template <typename F>
void ReturnsWithin(std::chrono::milliseconds limit, const char* what, F f) {
  std::promise<void> done;
  auto returned = done.get_future();
  std::thread t([&] {
    f();
    done.set_value();
  });
  if (returned.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "%s did not return within %lld ms\n", what,
                 static_cast<long long>(limit.count()));
    std::_Exit(1);
  }
  t.join();
}

}  // namespace korvane
