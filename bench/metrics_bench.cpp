// Costs on the datagram path: counting a frame through the facade, and one scrape.

#include <benchmark/benchmark.h>

#include <stop_token>
#include <string>

#include "chainmonitoring/chainmonitoring.hpp"
#include "common/wait_group.hpp"
#include "metrics/counter.hpp"
#include "metrics/metrics.hpp"

namespace {

using namespace korvane;

void Configure(bool chain_monitoring, bool prometheus) {
  static std::stop_source stop;
  static WaitGroup wg;
  metrics::ResetForTesting();
  metrics::Config config{.chain_monitoring = chain_monitoring, .prometheus = std::nullopt};
  if (prometheus) config.prometheus = metrics::PrometheusConfig{9100, true};
  (void)metrics::Configure(stop.get_token(), wg, config, std::nullopt);
}

void BM_RecordUDPMetrics(benchmark::State& state) {
  Configure(state.range(0) != 0, state.range(1) != 0);
  for (auto _ : state) {
    metrics::RecordUDPMetrics(chainmonitoring::kPrefixFromRs, metrics::kDirectionRx, "DHS",
                              "0.0.0.0:17224", "MD0C_PD0C", "success");
  }
}
BENCHMARK(BM_RecordUDPMetrics)->ArgNames({"cm", "prom"})->Args({1, 1})->Args({0, 1})->Args({1, 0});

void BM_CounterVecInc(benchmark::State& state) {
  metrics::ResetForTesting();
  auto vec = metrics::CounterVec::New("datagram_total", "h",
                                      {"device", "datagram", "direction", "result"});
  for (auto _ : state) vec->Inc({"DHS", "pd0c", "rx", "ok"});
}
BENCHMARK(BM_CounterVecInc);

void BM_Exposition(benchmark::State& state) {
  Configure(false, true);
  for (int i = 0; i < 50; ++i) {
    metrics::RecordUDPMetrics(chainmonitoring::kPrefixFromRs, metrics::kDirectionRx, "DHS",
                              "addr" + std::to_string(i), "MD0C_PD0C", "success");
  }
  for (auto _ : state) benchmark::DoNotOptimize(metrics::ExpositionText());
}
BENCHMARK(BM_Exposition);

}  // namespace

BENCHMARK_MAIN();
