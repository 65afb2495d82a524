/*
 * Registers counter, gauge and histogram families in the caller's registry and supplies the
 * default bucket bounds. The three Add functions differ only in the metric type, and each escapes
 * the help text but passes the name on unchanged. The returned references point to families the
 * registry owns, so they must not be used after it is gone.
 */
#include "metrics/detail/family.hpp"

#include "metrics/detail/names.hpp"

namespace korvane::metrics::detail {

const std::vector<double>& DefaultBuckets() {
  // Bounds must ascend; 0.03 falls in the 0.05 bucket, and values above 10 only in the implicit
  // +Inf one.
  static const std::vector<double> kBuckets = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                               0.5,   1,    2.5,   5,    10};
  return kBuckets;
}

prometheus::Family<prometheus::Counter>& AddCounterFamily(prometheus::Registry& registry,
                                                          const std::string& name,
                                                          std::string_view help) {
  return prometheus::BuildCounter().Name(name).Help(EscapeHelp(help)).Register(registry);
}

prometheus::Family<prometheus::Gauge>& AddGaugeFamily(prometheus::Registry& registry,
                                                      const std::string& name,
                                                      std::string_view help) {
  return prometheus::BuildGauge().Name(name).Help(EscapeHelp(help)).Register(registry);
}

prometheus::Family<prometheus::Histogram>& AddHistogramFamily(prometheus::Registry& registry,
                                                              const std::string& name,
                                                              std::string_view help) {
  // No bounds are given here, since prometheus-cpp takes them with each series, as
  // LabelledFamily::With does.
  return prometheus::BuildHistogram().Name(name).Help(EscapeHelp(help)).Register(registry);
}

}  // namespace korvane::metrics::detail
