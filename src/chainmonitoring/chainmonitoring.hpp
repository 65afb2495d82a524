#pragma once

// Chain monitoring: rate counters and duration histograms, written every few seconds as spool
// files for a Checkmk agent. This header is the entry point for service code:
//
//   if (auto rate = chainmonitoring::Rate(GetName(kPrefixFromRS, "DHS"), "pd0c_received_ok")) {
//     rate->Increment();
//   }
//   if (auto h = chainmonitoring::Histogram("ToKAVU_Korvane_2xx")) {
//     h->WithUnit(kUnitMilliseconds).Append(12);
//   }
//
// A path that counts at every datagram or request keeps a RateHandle or HistogramHandle
// (handles.hpp) instead: names formatted once, the metric looked up once.
//
// Start-up: Configure(section) once, then Start(token, wg), whose result owns the flush worker;
// shutdown: drop that result (or Stop()), then wait on wg.
// Metrics requested before Configure are filed under "{{.Service}}" and written with the
// configured service name.
// Thread-safety: every function here may be called from any thread.

#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <utility>

#include "chainmonitoring/config.hpp"
#include "chainmonitoring/handles.hpp"
#include "chainmonitoring/histogram.hpp"
#include "chainmonitoring/metrics.hpp"
#include "chainmonitoring/names.hpp"
#include "chainmonitoring/prefix.hpp"
#include "chainmonitoring/spooler.hpp"
#include "chainmonitoring/store.hpp"
#include "chainmonitoring/units.hpp"
#include "common/error.hpp"
#include "common/wait_group.hpp"

namespace korvane::chainmonitoring {

// The process-wide store and spooler; they live until the process ends.
Store& StoreInstance();
Spooler& SpoolerInstance();

// The rate counter [title] or [title, subtitle] under the current check name; null (and an error
// log line) when a name breaks the name rule. Finding an existing rate does not allocate.
std::shared_ptr<RateMetric> Rate(std::string_view title, std::string_view subtitle = {});
std::shared_ptr<RateMetric> RateWithCheck(std::string_view check, std::string_view title,
                                          std::string_view subtitle = {});

// The histogram `title` under the current check name, with the configured aggregation interval
// as its window when it is created; null (and an error log line) for an invalid title.
std::shared_ptr<HistogramMetric> Histogram(std::string_view title);
std::shared_ptr<HistogramMetric> HistogramWithCheck(std::string_view check, std::string_view title);

// Configures the process-wide spooler. std::nullopt (no chainmonitoring section) fails with
// "config cannot be nil"; see Spooler::Configure for the other errors.
Status Configure(const std::optional<Config>& config);

// Owns the flush worker Start() began: dropping it stops the worker, as Stop() does.
class RunningSpooler {
 public:
  RunningSpooler(RunningSpooler&& other) noexcept : owns_(std::exchange(other.owns_, false)) {}
  RunningSpooler& operator=(RunningSpooler&&) = delete;
  ~RunningSpooler();

 private:
  friend Result<RunningSpooler> Start(std::stop_token stop, WaitGroup& wg);
  RunningSpooler() = default;
  bool owns_ = true;
};

// Starts the flush worker on `wg` unless disabled; it ends when `stop` is requested, Stop() is
// called or the result is dropped. Errors: "configuration not set", the errors of Validate,
// "chain monitoring spooler already started".
Result<RunningSpooler> Start(std::stop_token stop, WaitGroup& wg);

// Makes a running flush worker end without a last flush; does not wait for it.
void Stop();

}  // namespace korvane::chainmonitoring
