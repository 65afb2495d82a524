#pragma once

// The shared wait group: counts the running worker loops, so that the service's stop can wait
// until every one of them has ended. It owns no thread: each WorkerThread counts itself here
// while it runs, and its owner joins it.
//
//   worker.Start(stop, wg, body);  // a WorkerThread: counted until `body` returns
//   wg.Wait();                      // returns once every counted loop has ended
// Thread-safety: all operations may be called from any thread.

#include <condition_variable>
#include <mutex>

namespace korvane {

class WaitGroup {
 public:
  WaitGroup() = default;
  WaitGroup(const WaitGroup&) = delete;
  WaitGroup& operator=(const WaitGroup&) = delete;
  // Waits as Wait() does: a loop counted here must not report to a group that has gone.
  ~WaitGroup() { Wait(); }

  void Add(int n = 1);
  void Done();

  // Blocks until the count is zero.
  void Wait();

  int Count() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

}  // namespace korvane
