#pragma once

// A bounded first-in-first-out queue between worker loops.
//
// Capacity N > 0: push waits while N items are queued. Capacity 0: direct hand-over, push waits
// until a reader has taken the item. Every wait gives up when stop is requested on its token.
// Stop wins over queued items: once stop is requested, pop returns nothing even if items remain,
// so a consumer never starts new work during shutdown.
//
//   BoundedQueue<std::string> q(10);
//   q.Watch(stop);                       // once: waits on `stop` then register nothing each
//   q.PushSwap(buffer, stop);            // `buffer` gets back a spent item to reuse
//   while (q.PopSwap(body, stop)) Send(body);
//
// The slots are made once and reused: PushSwap and PopSwap exchange an item with its slot, so
// strings and vectors keep their capacity and a steady flow allocates nothing. A side is woken
// only when it waits. A wait with a token the queue watches costs no stop-callback registration;
// any other token still works, registering one callback for the length of its wait.
// Thread-safety: any number of producers and consumers may use one queue concurrently.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace korvane {

enum class PopStatus { kItem, kTimeout, kStopped };

template <typename T>
struct PopResult {
  PopStatus status;
  std::optional<T> item;
};

template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity)
      : capacity_(capacity), slots_(capacity == 0 ? 1 : capacity) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  std::size_t Capacity() const noexcept { return capacity_; }

  // Wakes every wait of this queue when `stop` is requested, for as long as the queue lives.
  void Watch(std::stop_token stop) {
    if (!stop.stop_possible()) return;
    // Made outside the lock: a token already stopped runs the callback at once, which locks.
    auto callback = std::make_unique<std::stop_callback<Wake>>(stop, Wake{this});
    std::lock_guard lock(mu_);
    watched_.push_back(std::move(stop));
    callbacks_.push_back(std::move(callback));
  }

  // Returns false when stop was requested before the item was accepted (capacity N) or taken
  // (capacity 0); the item is then not in the queue.
  bool Push(T item, std::stop_token stop) { return PushSwap(item, stop); }

  // As Push, exchanging `item` with a free slot: `item` gets back what the slot held before (an
  // item spent earlier, or a default T), ready to be reused.
  bool PushSwap(T& item, const std::stop_token& stop) {
    std::unique_lock lock(mu_);
    const std::size_t room = capacity_ == 0 ? 1 : capacity_;
    if (!Wait(lock, not_full_, producers_waiting_, stop, [&] { return count_ < room; })) {
      return false;
    }
    using std::swap;
    swap(slots_[(head_ + count_) % slots_.size()], item);
    ++count_;
    const std::uint64_t ticket = ++pushed_;
    if (consumers_waiting_ > 0) not_empty_.notify_one();
    if (capacity_ > 0) return true;
    if (Wait(lock, not_full_, producers_waiting_, stop, [&] { return popped_ >= ticket; })) {
      return true;
    }
    // Stopped before a reader came: withdraw the item, which is still the only one.
    if (popped_ < ticket && count_ > 0) {
      count_ = 0;
      --pushed_;
      if (producers_waiting_ > 0) not_full_.notify_all();
    }
    return false;
  }

  // Non-blocking push; false when the queue has no room (always false for capacity 0).
  bool TryPush(T item) {
    std::lock_guard lock(mu_);
    if (capacity_ == 0 || count_ >= capacity_) return false;
    slots_[(head_ + count_) % slots_.size()] = std::move(item);
    ++count_;
    ++pushed_;
    if (consumers_waiting_ > 0) not_empty_.notify_one();
    return true;
  }

  // Waits for an item; nothing when stop was requested.
  std::optional<T> Pop(const std::stop_token& stop) {
    std::unique_lock lock(mu_);
    if (!Wait(lock, not_empty_, consumers_waiting_, stop, [&] { return count_ > 0; })) {
      return std::nullopt;
    }
    std::optional<T> item(std::move(slots_[head_]));
    Taken();
    return item;
  }

  // As Pop, exchanging `out` with the oldest item: the slot keeps `out`'s previous value for a
  // later PushSwap to reuse. False when stop was requested.
  bool PopSwap(T& out, const std::stop_token& stop) {
    std::unique_lock lock(mu_);
    if (!Wait(lock, not_empty_, consumers_waiting_, stop, [&] { return count_ > 0; })) {
      return false;
    }
    using std::swap;
    swap(slots_[head_], out);
    Taken();
    return true;
  }

  // As PopSwap, giving up at `deadline` too: kItem (`out` holds it), kTimeout or kStopped.
  template <typename Clock, typename Duration>
  PopStatus PopSwapUntil(T& out, const std::chrono::time_point<Clock, Duration>& deadline,
                         const std::stop_token& stop) {
    std::unique_lock lock(mu_);
    const auto outcome = WaitUntil(lock, stop, deadline);
    if (outcome != PopStatus::kItem) return outcome;
    using std::swap;
    swap(slots_[head_], out);
    Taken();
    return PopStatus::kItem;
  }

  // Takes the oldest item without waiting, stop or not (what a consumer keeps at shutdown);
  // false when the queue is empty.
  bool TryPopSwap(T& out) {
    std::lock_guard lock(mu_);
    if (count_ == 0) return false;
    using std::swap;
    swap(slots_[head_], out);
    Taken();
    return true;
  }

  // Waits for an item until `deadline`: whichever comes first of item, deadline or stop.
  template <typename Clock, typename Duration>
  PopResult<T> PopUntil(const std::chrono::time_point<Clock, Duration>& deadline,
                        const std::stop_token& stop) {
    std::unique_lock lock(mu_);
    const auto outcome = WaitUntil(lock, stop, deadline);
    if (outcome != PopStatus::kItem) return {outcome, std::nullopt};
    std::optional<T> item(std::move(slots_[head_]));
    Taken();
    return {PopStatus::kItem, std::move(item)};
  }

  std::size_t size() const {
    std::lock_guard lock(mu_);
    return count_;
  }

 private:
  struct Wake {
    BoundedQueue* queue;
    void operator()() noexcept {
      std::lock_guard lock(queue->mu_);
      queue->not_empty_.notify_all();
      queue->not_full_.notify_all();
    }
  };

  bool IsWatched(const std::stop_token& stop) const noexcept {
    for (const auto& watched : watched_) {
      if (watched == stop) return true;
    }
    return false;
  }

  // Waits on `cv` until `ready()`; false when stop was requested first (or before).
  template <typename Ready>
  bool Wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int& waiters,
            const std::stop_token& stop, Ready ready) {
    while (true) {
      if (stop.stop_requested()) return false;
      if (ready()) return true;
      WaitOnce(lock, waiters, stop, [&] {
        cv.wait(lock, [&] { return stop.stop_requested() || ready(); });
        return true;
      });
    }
  }

  template <typename Clock, typename Duration>
  PopStatus WaitUntil(std::unique_lock<std::mutex>& lock, const std::stop_token& stop,
                      const std::chrono::time_point<Clock, Duration>& deadline) {
    while (true) {
      if (stop.stop_requested()) return PopStatus::kStopped;
      if (count_ > 0) return PopStatus::kItem;
      const bool woken = WaitOnce(lock, consumers_waiting_, stop, [&] {
        return not_empty_.wait_until(lock, deadline,
                                     [&] { return stop.stop_requested() || count_ > 0; });
      });
      if (!woken && !stop.stop_requested() && count_ == 0) return PopStatus::kTimeout;
    }
  }

  // Runs one condition-variable wait, counted in `waiters`, and returns what it returned. A token
  // the queue does not watch gets a callback of its own for the length of the wait, registered
  // and removed without the lock: removing it waits for a Wake that another thread's request_stop
  // may be running, and that Wake needs the lock. The caller looks at the state again afterwards.
  template <typename CvWait>
  bool WaitOnce(std::unique_lock<std::mutex>& lock, int& waiters, const std::stop_token& stop,
                CvWait cv_wait) {
    std::optional<std::stop_callback<Wake>> own;
    if (stop.stop_possible() && !IsWatched(stop)) {
      lock.unlock();
      own.emplace(stop, Wake{this});
      lock.lock();
    }
    ++waiters;
    const bool woken = cv_wait();
    --waiters;
    if (own) {
      lock.unlock();
      own.reset();
      lock.lock();
    }
    return woken;
  }

  // The oldest item has been taken out of its slot.
  void Taken() {
    head_ = (head_ + 1) % slots_.size();
    --count_;
    ++popped_;
    if (producers_waiting_ > 0) not_full_.notify_all();
  }

  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable not_empty_;  // consumers wait here
  std::condition_variable not_full_;   // producers wait here, for room or for their hand-over
  std::vector<T> slots_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  int consumers_waiting_ = 0;
  int producers_waiting_ = 0;
  std::uint64_t pushed_ = 0;
  std::uint64_t popped_ = 0;
  std::vector<std::stop_token> watched_;
  std::vector<std::unique_ptr<std::stop_callback<Wake>>> callbacks_;
};

}  // namespace korvane
