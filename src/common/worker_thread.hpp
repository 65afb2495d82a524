#pragma once

// A worker loop owned by the object that starts it, counted on the shared wait group while it
// runs. The loop ends when the shared stop token or its owner asks it to; the owner's destructor
// asks and joins, so the loop never outlives the members it uses. Every thread of the service
// and its tools starts here: nothing else makes one.
//
//   class Link {
//    public:
//     void Start(std::stop_token stop, WaitGroup& wg) {
//       loop_.Start(stop, wg, [this](std::stop_token token) { Run(token); });
//     }
//    private:
//     void Run(std::stop_token token);
//     WorkerThread loop_;   // declared last: stopped and joined before the members it uses go
//   };
// Thread-safety: Start and Stop are called by the owner, from one thread at a time.
// LinkedStop: a stop source of an owner's own that also stops when an outer token does.

#include <functional>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

#include "common/wait_group.hpp"

namespace korvane {

// A stop source of its own that also stops when `outer` does: what an owner hands its loops and
// queue waits, so that its destructor can end them (RequestStop first, then join) whether or
// not the shared context has been cancelled.
class LinkedStop {
 public:
  explicit LinkedStop(std::stop_token outer) : link_(std::move(outer), RequestStopOf{source_}) {}
  LinkedStop(const LinkedStop&) = delete;
  LinkedStop& operator=(const LinkedStop&) = delete;

  std::stop_token Token() const noexcept { return source_.get_token(); }
  void RequestStop() noexcept { source_.request_stop(); }

 private:
  struct RequestStopOf {
    std::stop_source source;
    void operator()() noexcept { source.request_stop(); }
  };
  std::stop_source source_;
  std::stop_callback<RequestStopOf> link_;
};

class WorkerThread {
 public:
  // How Start makes the thread that runs its body; may throw std::system_error, as
  // std::jthread's constructor does when the system has no thread to give.
  using ThreadStarter = std::function<std::jthread(std::function<void(std::stop_token)>)>;

  WorkerThread() = default;
  // For tests: the thread comes from `start_thread`.
  explicit WorkerThread(ThreadStarter start_thread) : start_thread_(std::move(start_thread)) {}
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;
  ~WorkerThread() { Stop(); }

  // Starts `body` on a new thread counted on `wg` until it returns. Its token is stopped when
  // `stop` is, or when Stop() runs. Call once. When no thread can be made the exception
  // (std::system_error) passes to the caller and nothing stays counted.
  void Start(std::stop_token stop, WaitGroup& wg, std::function<void(std::stop_token)> body) {
    Launch(std::move(stop), &wg, std::move(body));
  }
  // As above, ended only by its owner (Stop() or the destructor).
  void Start(WaitGroup& wg, std::function<void(std::stop_token)> body) {
    Launch(std::stop_token(), &wg, std::move(body));
  }
  // A thread no wait group counts: for an owner that is not part of the service's stop, such as
  // a log file's clean-up or a tool's signal watcher.
  void Start(std::function<void(std::stop_token)> body) {
    Launch(std::stop_token(), nullptr, std::move(body));
  }

  // Asks the loop to end and waits until it has; does nothing when it never started.
  void Stop() noexcept {
    link_.reset();
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
  }

  bool Started() const noexcept { return thread_.joinable(); }
  // Started, not joined, and not yet asked to end (by its token or by Stop()).
  bool Running() const noexcept {
    return thread_.joinable() && !thread_.get_stop_token().stop_requested();
  }

 private:
  struct RequestStop {
    std::stop_source source;
    void operator()() noexcept { source.request_stop(); }
  };

  void Launch(std::stop_token stop, WaitGroup* wg, std::function<void(std::stop_token)> body) {
    if (wg != nullptr) wg->Add(1);
    try {
      auto counted = [wg, body = std::move(body)](std::stop_token token) {
        struct Done {
          WaitGroup* wg;
          ~Done() {
            if (wg != nullptr) wg->Done();
          }
        } done{wg};
        body(std::move(token));
      };
      thread_ =
          start_thread_ ? start_thread_(std::move(counted)) : std::jthread(std::move(counted));
    } catch (...) {
      if (wg != nullptr) wg->Done();  // no thread, nothing to wait for
      throw;
    }
    link_.emplace(std::move(stop), RequestStop{thread_.get_stop_source()});
  }

  ThreadStarter start_thread_;  // empty: std::jthread
  std::jthread thread_;
  std::optional<std::stop_callback<RequestStop>> link_;
};

}  // namespace korvane
