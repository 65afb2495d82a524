#pragma once

// A bounded first-in-first-out queue between worker loops (the "channel").
//
// Capacity N > 0: push waits while N items are queued. Capacity 0: direct hand-over, push waits
// until a reader has taken the item. Every wait gives up when stop is requested on the token.
// Stop wins over queued items: once stop is requested, pop returns nothing even if items remain,
// so a consumer never starts new work during shutdown.
// Thread-safety: any number of producers and consumers may use one queue concurrently.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>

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
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  std::size_t Capacity() const noexcept { return capacity_; }

  // Returns false when stop was requested before the item was accepted (capacity N) or taken
  // (capacity 0); the item is then not in the queue.
  bool Push(T item, std::stop_token stop) {
    std::unique_lock lock(mu_);
    const std::size_t room = capacity_ == 0 ? 1 : capacity_;
    cv_.wait(lock, stop, [&] { return items_.size() < room; });
    if (stop.stop_requested()) return false;
    items_.push_back(std::move(item));
    const std::uint64_t ticket = ++pushed_;
    cv_.notify_all();
    if (capacity_ > 0) return true;
    cv_.wait(lock, stop, [&] { return popped_ >= ticket; });
    if (popped_ >= ticket) return true;
    // Stopped before a reader came: withdraw the item if it is still ours.
    if (popped_ < ticket && !items_.empty()) {
      items_.pop_back();
      --pushed_;
      cv_.notify_all();
    }
    return false;
  }

  // Non-blocking push; false when the queue has no room (always false for capacity 0).
  bool TryPush(T item) {
    std::lock_guard lock(mu_);
    if (capacity_ == 0 || items_.size() >= capacity_) return false;
    items_.push_back(std::move(item));
    ++pushed_;
    cv_.notify_all();
    return true;
  }

  // Waits for an item; nothing when stop was requested.
  std::optional<T> Pop(std::stop_token stop) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, stop, [&] { return !items_.empty(); });
    if (stop.stop_requested()) return std::nullopt;
    return Take(lock);
  }

  // Waits for an item until `deadline`: whichever comes first of item, deadline or stop.
  template <typename Clock, typename Duration>
  PopResult<T> PopUntil(const std::chrono::time_point<Clock, Duration>& deadline,
                        std::stop_token stop) {
    std::unique_lock lock(mu_);
    const bool ready = cv_.wait_until(lock, stop, deadline, [&] { return !items_.empty(); });
    if (stop.stop_requested()) return {PopStatus::kStopped, std::nullopt};
    if (!ready) return {PopStatus::kTimeout, std::nullopt};
    return {PopStatus::kItem, Take(lock)};
  }

  std::size_t size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }

 private:
  std::optional<T> Take(std::unique_lock<std::mutex>&) {
    std::optional<T> item(std::move(items_.front()));
    items_.pop_front();
    ++popped_;
    cv_.notify_all();
    return item;
  }

  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<T> items_;
  std::uint64_t pushed_ = 0;
  std::uint64_t popped_ = 0;
};

}  // namespace korvane
