#pragma once

// The shared wait group: counts running worker loops and owns their threads.
//
//   wg.go([&] { loop(token); });   // counted before the thread starts, uncounted when it ends
//   wg.wait();                     // returns once every worker has ended; joins their threads
// Thread-safety: all operations may be called from any thread.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace korvane {

class WaitGroup {
 public:
  WaitGroup() = default;
  WaitGroup(const WaitGroup&) = delete;
  WaitGroup& operator=(const WaitGroup&) = delete;
  ~WaitGroup();

  void Add(int n = 1);
  void Done();

  // Blocks until the count is zero, then joins every thread started with go().
  void Wait();

  // Starts `fn` on a new thread counted on this group.
  void Go(std::function<void()> fn);

  int Count() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace korvane
