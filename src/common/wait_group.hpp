#pragma once

// The shared wait group: counts running worker loops and owns their threads.
//
//   // counted before the thread starts, uncounted when it ends:
//   wg.Go([&] { WatchdogRequestSender(stop, *requests, interval); });
//   wg.Wait();  // returns once every worker has ended; joins their threads
// Thread-safety: all operations may be called from any thread.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace korvane {

class WaitGroup {
 public:
  // How Go starts a thread that runs its argument; may throw, as std::thread's constructor
  // does when the system has no thread to give.
  using ThreadStarter = std::function<std::thread(std::function<void()>)>;

  WaitGroup() = default;
  // For tests: threads started by `start_thread`.
  explicit WaitGroup(ThreadStarter start_thread) : start_thread_(std::move(start_thread)) {}
  WaitGroup(const WaitGroup&) = delete;
  WaitGroup& operator=(const WaitGroup&) = delete;
  ~WaitGroup();

  void Add(int n = 1);
  void Done();

  // Blocks until the count is zero, then joins every thread started with Go().
  void Wait();

  // Starts `fn` on a new thread counted on this group. When the thread cannot be created the
  // exception (std::system_error) passes to the caller and nothing stays counted.
  void Go(std::function<void()> fn);

  int Count() const;

 private:
  ThreadStarter start_thread_;  // empty: std::thread
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace korvane
