/*
 * Exposes values kept elsewhere as Prometheus counters and gauges by reading them at collection
 * time instead of storing them. ServeObserved checks the names, then registers a collector that
 * calls the read function of each series whenever it is collected. RefreshAtScrape adds a scrape
 * hook, and the ScrapeRefresh it returns owns that hook and removes it when destroyed or assigned
 * over.
 */
#include "metrics/observed.hpp"

#include <prometheus/client_metric.h>
#include <prometheus/collectable.h>
#include <prometheus/metric_family.h>

#include "metrics/detail/registry.hpp"

namespace korvane::metrics {
namespace {

class ObservedCollector final : public prometheus::Collectable {
 public:
  explicit ObservedCollector(std::vector<ObservedFamily> families)
      : families_(std::move(families)) {}

  std::vector<prometheus::MetricFamily> Collect() const override {
    std::vector<prometheus::MetricFamily> out;
    for (const ObservedFamily& f : families_) {
      prometheus::MetricFamily family{.name = f.name,
                                      .help = f.help,
                                      .type = f.kind == ObservedKind::kCounter
                                                  ? prometheus::MetricType::Counter
                                                  : prometheus::MetricType::Gauge,
                                      .metric = {}};
      for (const ObservedSeries& s : f.series) {
        prometheus::ClientMetric metric;
        for (const auto& [name, value] : s.labels) metric.label.push_back({name, value});
        // A series without a read function is still shown, with the value 0.
        const double value = s.read ? s.read() : 0;
        if (f.kind == ObservedKind::kCounter) {
          metric.counter.value = value;
        } else {
          metric.gauge.value = value;
        }
        family.metric.push_back(std::move(metric));
      }
      out.push_back(std::move(family));
    }
    return out;
  }

 private:
  const std::vector<ObservedFamily> families_;
};

}  // namespace

// All names are checked before anything is created, so the first bad one returns its error with
// nothing registered. The names are copied out because families is moved into the collector.
Status ServeObserved(std::vector<ObservedFamily> families) {
  std::vector<std::string> names;
  for (const ObservedFamily& f : families) {
    if (auto st = detail::CheckMetricName(f.name); !st) return st;
    for (const ObservedSeries& s : f.series) {
      std::vector<std::string> labels;
      for (const auto& label : s.labels) labels.push_back(label.first);
      if (auto st = detail::CheckLabelNames(f.name, labels, false); !st) return st;
    }
    names.push_back(f.name);
  }
  // Served for the life of the process: a scrape may still be collecting it at exit.
  auto* collector = new ObservedCollector(std::move(families));
  // Register takes the collector by reference, so after a failure it is still owned here and must
  // be deleted.
  if (auto st = detail::Registry::Default().Register(names, *collector); !st) {
    delete collector;
    return st;
  }
  return {};
}

ScrapeRefresh& ScrapeRefresh::operator=(ScrapeRefresh&& other) noexcept {
  // Without this test a self-move would remove the hook and keep its id. An id of 0 means that no
  // hook is held.
  if (this != &other) {
    if (id_ != 0) detail::Registry::Default().RemoveScrapeHook(id_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

ScrapeRefresh::~ScrapeRefresh() {
  if (id_ != 0) detail::Registry::Default().RemoveScrapeHook(id_);
}

// The caller must keep the result: dropping it removes the hook at once.
ScrapeRefresh RefreshAtScrape(std::function<void()> refresh) {
  return ScrapeRefresh(detail::Registry::Default().AddScrapeHook(
      std::make_shared<const std::function<void()>>(std::move(refresh))));
}

}  // namespace korvane::metrics
