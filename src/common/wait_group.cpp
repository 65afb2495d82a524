#include "common/wait_group.hpp"

namespace korvane {

WaitGroup::~WaitGroup() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    threads.swap(threads_);
  }
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
}

void WaitGroup::Add(int n) {
  std::lock_guard lock(mu_);
  count_ += n;
  if (count_ <= 0) {
    count_ = 0;
    cv_.notify_all();
  }
}

void WaitGroup::Done() { Add(-1); }

void WaitGroup::Wait() {
  std::vector<std::thread> threads;
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return count_ == 0; });
    threads.swap(threads_);
  }
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
}

void WaitGroup::Go(std::function<void()> fn) {
  {
    // Room for the thread first: once it runs, storing it must not fail.
    std::lock_guard lock(mu_);
    threads_.reserve(threads_.size() + 1);
  }
  Add(1);
  std::thread t;
  try {
    auto counted = [this, fn = std::move(fn)] {
      struct Done {
        WaitGroup* wg;
        ~Done() { wg->Done(); }
      } guard{this};
      fn();
    };
    t = start_thread_ ? start_thread_(std::move(counted)) : std::thread(std::move(counted));
  } catch (...) {
    Done();  // no thread, nothing to wait for
    throw;
  }
  std::lock_guard lock(mu_);
  threads_.push_back(std::move(t));
}

int WaitGroup::Count() const {
  std::lock_guard lock(mu_);
  return count_;
}

}  // namespace korvane
