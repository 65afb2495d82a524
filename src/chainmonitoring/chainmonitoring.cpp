/*
 * Connects the free functions that service code calls to one process-wide store and one spooler.
 * Lookups take the check name and window from the spooler, unless the caller names the check, and
 * fetch the metric from the store. Configure, Start and Stop go straight to the spooler.
 */
#include "chainmonitoring/chainmonitoring.hpp"

namespace korvane::chainmonitoring {

// Never destroyed: counting threads may still run while static objects are torn down at exit.
Store& StoreInstance() {
  static Store* const kStore = new Store();
  return *kStore;
}

Spooler& SpoolerInstance() {
  // Asking for the spooler first also creates the store, so either accessor may be called first.
  static Spooler* const kSpooler = new Spooler(StoreInstance());
  return *kSpooler;
}

std::shared_ptr<RateMetric> Rate(std::string_view title, std::string_view subtitle) {
  const Spooler::LookupContext context = SpoolerInstance().GetLookupContext();
  return StoreInstance().Rate(context.check, title, subtitle);
}

std::shared_ptr<RateMetric> RateWithCheck(std::string_view check, std::string_view title,
                                          std::string_view subtitle) {
  return StoreInstance().Rate(check, title, subtitle);
}

std::shared_ptr<HistogramMetric> Histogram(std::string_view title) {
  const Spooler::LookupContext context = SpoolerInstance().GetLookupContext();
  return StoreInstance().Histogram(context.check, title, context.aggregation_interval);
}

std::shared_ptr<HistogramMetric> HistogramWithCheck(std::string_view check,
                                                    std::string_view title) {
  // The check is given, so the spooler supplies only the window.
  return StoreInstance().Histogram(check, title, SpoolerInstance().GetAggregationInterval());
}

Status Configure(const std::optional<Config>& config) {
  return SpoolerInstance().Configure(config);
}

RunningSpooler::~RunningSpooler() {
  // A move clears owns_ in the source, so destroying a moved-from handle leaves the worker
  // running.
  if (owns_) Stop();
}

Result<RunningSpooler> Start(std::stop_token stop, WaitGroup& wg) {
  if (auto started = SpoolerInstance().Start(std::move(stop), &wg); !started) {
    return Fail(started.error());
  }
  return RunningSpooler();
}

void Stop() { SpoolerInstance().Stop(); }

}  // namespace korvane::chainmonitoring
