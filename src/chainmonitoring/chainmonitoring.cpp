#include "chainmonitoring/chainmonitoring.hpp"

namespace korvane::chainmonitoring {

// Never destroyed: counting threads may still run while static objects are torn down at exit.
Store& storeInstance() {
  static Store* const store = new Store();
  return *store;
}

Spooler& spoolerInstance() {
  static Spooler* const spooler = new Spooler(storeInstance());
  return *spooler;
}

std::shared_ptr<RateMetric> Rate(std::string_view title, std::string_view subtitle) {
  const Spooler::LookupContext context = spoolerInstance().GetLookupContext();
  return storeInstance().Rate(context.check, title, subtitle);
}

std::shared_ptr<RateMetric> RateWithCheck(std::string_view check, std::string_view title,
                                          std::string_view subtitle) {
  return storeInstance().Rate(check, title, subtitle);
}

std::shared_ptr<HistogramMetric> Histogram(std::string_view title) {
  const Spooler::LookupContext context = spoolerInstance().GetLookupContext();
  return storeInstance().Histogram(context.check, title, context.aggregationInterval);
}

std::shared_ptr<HistogramMetric> HistogramWithCheck(std::string_view check,
                                                    std::string_view title) {
  return storeInstance().Histogram(check, title, spoolerInstance().GetAggregationInterval());
}

Status Configure(const std::optional<Config>& config) {
  return spoolerInstance().Configure(config);
}

Status Start(std::stop_token stop, WaitGroup& wg) {
  return spoolerInstance().Start(std::move(stop), &wg);
}

void Stop() { spoolerInstance().Stop(); }

void ResetForTesting() {
  spoolerInstance().Reset();
  storeInstance().Reset();
  storeInstance().SetClock(SystemClock());
}

}  // namespace korvane::chainmonitoring
