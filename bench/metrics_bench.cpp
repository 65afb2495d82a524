// Costs on the datagram path: counting a frame through the facade, counting a DHS datagram
// (datagram_total and its chain-monitoring rate), and one scrape. Heap allocations per operation
// are counted too: counting an event that was seen before should allocate nothing.

#include <benchmark/benchmark.h>

#include <optional>
#include <stop_token>
#include <string>

#include "allocation_count.hpp"
#include "chainmonitoring/chainmonitoring.hpp"
#include "chainmonitoring/testing.hpp"
#include "common/wait_group.hpp"
#include "dhs/shared/traffic.hpp"
#include "metrics/counter.hpp"
#include "metrics/metrics.hpp"
#include "metrics/testing.hpp"

namespace {

using namespace korvane;

// Google Benchmark may enter a benchmark function several times while it settles the iteration
// count, so both modules are reset here before they are configured again.
void Configure(bool chain_monitoring, bool prometheus) {
  // Static, so the stop source and the wait group outlive this call and later calls pass the same
  // pair.
  static std::stop_source stop;
  static WaitGroup wg;
  metrics::ResetForTesting();
  chainmonitoring::ResetForTesting();
  (void)chainmonitoring::Configure(
      chainmonitoring::Config{.service = "korvane", .spool_directory = "/nonexistent"});
  metrics::Config config{.chain_monitoring = chain_monitoring, .prometheus = std::nullopt};
  if (prometheus) config.prometheus = metrics::PrometheusConfig{9100, true};
  (void)metrics::Configure(stop.get_token(), wg, config, std::nullopt);
}

void BM_RecordUDPMetrics(benchmark::State& state) {
  Configure(state.range(0) != 0, state.range(1) != 0);
  // Recorded once before the snapshot, because the reset in Configure makes this event new again
  // and its first-time cost would otherwise count against the loop.
  metrics::RecordUDPMetrics(chainmonitoring::kPrefixFromRS, metrics::kDirectionRx, "DHS",
                            "0.0.0.0:17224", "MD0C_PD0C", "success");
  const std::size_t before = korvane::bench::Allocations();
  for (auto _ : state) {
    metrics::RecordUDPMetrics(chainmonitoring::kPrefixFromRS, metrics::kDirectionRx, "DHS",
                              "0.0.0.0:17224", "MD0C_PD0C", "success");
  }
  korvane::bench::ReportAllocations(state, before, "allocs_per_op");
}
// Three setups: both outputs on, Prometheus alone, then chain monitoring alone.
BENCHMARK(BM_RecordUDPMetrics)->ArgNames({"cm", "prom"})->Args({1, 1})->Args({0, 1})->Args({1, 0});

void BM_CounterVecInc(benchmark::State& state) {
  // Static, so entering the function again does not build a second vector under the same name.
  static const auto kVec = metrics::CounterVec::New("bench_datagram_total", "h",
                                                    {"device", "datagram", "direction", "result"});
  // Values pair with the label names by position: DHS is the device, pd0c the datagram, rx the
  // direction and ok the result.
  kVec->Inc({"DHS", "pd0c", "rx", "ok"});
  const std::size_t before = korvane::bench::Allocations();
  for (auto _ : state) kVec->Inc({"DHS", "pd0c", "rx", "ok"});
  korvane::bench::ReportAllocations(state, before, "allocs_per_op");
}
BENCHMARK(BM_CounterVecInc);

// RecordRate: one chain-monitoring rate and one datagram_total sample per datagram.
void BM_RecordRate(benchmark::State& state) {
  // The resets act on process-wide state, so one thread does the setup for the whole run.
  if (state.thread_index() == 0) Configure(true, true);
  dhs::RecordRate(chainmonitoring::kPrefixFromRS, "rx", "pd0c", "ok");
  const std::size_t before = korvane::bench::Allocations();
  for (auto _ : state) dhs::RecordRate(chainmonitoring::kPrefixFromRS, "rx", "pd0c", "ok");
  // The allocation count covers the whole process and Google Benchmark sums a counter over its
  // threads, so a report from both threads would double it. The divisor is this thread's
  // iterations: two threads with 1000 passes each and one allocation a pass give 2000 / 1000 = 2.
  if (state.thread_index() == 0) korvane::bench::ReportAllocations(state, before, "allocs_per_op");
}
BENCHMARK(BM_RecordRate)->Threads(1)->Threads(2);

// The same counts through handles looked up once.
void BM_UDPCounterRecord(benchmark::State& state) {
  Configure(true, true);
  // Made after Configure, so the handles are looked up in the freshly reset state.
  const metrics::UDPCounter counter(chainmonitoring::kPrefixFromRS, metrics::kDirectionRx, "DHS",
                                    "0.0.0.0:17224", "MD0C_PD0C", "success");
  counter.Record();
  const std::size_t before = korvane::bench::Allocations();
  for (auto _ : state) counter.Record();
  korvane::bench::ReportAllocations(state, before, "allocs_per_op");
}
BENCHMARK(BM_UDPCounterRecord);

void BM_CounterHandleInc(benchmark::State& state) {
  static const auto kVec = metrics::CounterVec::New("bench_handle_total", "h",
                                                    {"device", "datagram", "direction", "result"});
  // The four labels are resolved here, ahead of the snapshot, so the loop passes none.
  const metrics::CounterHandle handle = kVec->With({"DHS", "pd0c", "rx", "ok"});
  const std::size_t before = korvane::bench::Allocations();
  for (auto _ : state) handle.Inc();
  korvane::bench::ReportAllocations(state, before, "allocs_per_op");
}
BENCHMARK(BM_CounterHandleInc);

void BM_DatagramCounterIncrement(benchmark::State& state) {
  // Shared by the threads, as locals would be separate in each; optional, because it can only be
  // built once Configure has run.
  static std::optional<dhs::DatagramCounter> counter;
  if (state.thread_index() == 0) {
    Configure(true, true);
    // Replaces the counter of an earlier run. The other thread may use it in the loop because
    // Google Benchmark holds all threads at the loop's start until each has arrived.
    counter.emplace(chainmonitoring::kPrefixFromRS, "rx", "pd0c", "ok");
  }
  const std::size_t before = korvane::bench::Allocations();
  for (auto _ : state) counter->Increment();
  if (state.thread_index() == 0) korvane::bench::ReportAllocations(state, before, "allocs_per_op");
}
BENCHMARK(BM_DatagramCounterIncrement)->Threads(1)->Threads(2);

void BM_Exposition(benchmark::State& state) {
  Configure(false, true);
  // Only the address differs, addr0 to addr49, which makes fifty distinct events instead of one
  // counted fifty times.
  for (int i = 0; i < 50; ++i) {
    metrics::RecordUDPMetrics(chainmonitoring::kPrefixFromRS, metrics::kDirectionRx, "DHS",
                              "addr" + std::to_string(i), "MD0C_PD0C", "success");
  }
  // Nothing is recorded between passes, so the loop times repeated rendering of the same fifty
  // events.
  for (auto _ : state) benchmark::DoNotOptimize(metrics::ExpositionText());
}
BENCHMARK(BM_Exposition);

}  // namespace

BENCHMARK_MAIN();
