#pragma once

// A Prometheus counter vector of another subsystem, registered in the process-wide registry and
// therefore served at /metrics with the facade's collectors; the subsystem never sees the
// registry itself.
//
//   auto datagrams = metrics::CounterVec::New("datagram_total", "The total number of UDP "
//                                             "datagrams.", {"device", "datagram", "direction",
//                                             "result"});
//   datagrams->Inc({"DHS", "pd0c", "rx", "ok"});                  // looks the series up
//   metrics::CounterHandle ok = datagrams->With({"DHS", "pd0c", "rx", "ok"});
//   ok.Inc();                                                     // no lookup
// It counts whether or not the facade is configured, and is served for the life of the process.
// Thread-safety: everything may be called from any thread; copies share one vector.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace prometheus {
class Counter;
}  // namespace prometheus

namespace korvane::metrics {

namespace detail {
template <typename T>
class LabelledFamily;
}  // namespace detail

// One series of a CounterVec, looked up once; incrementing it takes no lookup and no lock.
// A default-constructed handle counts nothing.
class CounterHandle {
 public:
  CounterHandle() = default;

  void Inc() const noexcept;
  double Value() const noexcept;

 private:
  friend class CounterVec;
  explicit CounterHandle(prometheus::Counter* counter) noexcept : counter_(counter) {}
  prometheus::Counter* counter_ = nullptr;
};

class CounterVec {
 public:
  // Fails when the name or a label is invalid or the name is already registered.
  static Result<CounterVec> New(std::string name, std::string help,
                                std::vector<std::string> labels);
  // The same, counting but never served; for a caller whose name was taken.
  static CounterVec Unregistered(std::string name, std::string help,
                                 std::vector<std::string> labels);

  // The series of these label values (in label order), created when missing; a handle that
  // counts nothing for a wrong number of values.
  CounterHandle With(std::initializer_list<std::string_view> label_values) const noexcept;

  // Adds one to the counter of these label values (in label order); a wrong number of values
  // counts nothing.
  void Inc(std::initializer_list<std::string_view> label_values) const noexcept;

  // The current count of these label values; 0 when never counted.
  double Value(std::initializer_list<std::string_view> label_values) const noexcept;

 private:
  explicit CounterVec(detail::LabelledFamily<prometheus::Counter>* family) : family_(family) {}
  detail::LabelledFamily<prometheus::Counter>* family_;  // lives as long as the process
};

}  // namespace korvane::metrics
