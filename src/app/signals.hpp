#pragma once

// The signal queue of the service: SIGINT and SIGTERM, once notification is requested, are put
// into it instead of ending the process. Room for one signal; later ones are dropped.
// Thread-safety: notify() is called once from the start-up thread; put() and wait() from any.

namespace korvane::app {

class SignalQueue {
 public:
  SignalQueue();
  ~SignalQueue();
  SignalQueue(const SignalQueue&) = delete;
  SignalQueue& operator=(const SignalQueue&) = delete;

  // From now on SIGINT and SIGTERM go into the queue.
  void Notify();
  // Puts a signal into the queue as if it had arrived.
  void Put(int signal);
  // Waits for one signal and returns its number.
  int Wait();

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
};

}  // namespace korvane::app
