// Counting sits on the datagram path; the flush runs every few seconds under the spooler lock
// and so delays every counting thread while it runs.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <array>
#include <filesystem>
#include <string>

#include "allocation_count.hpp"
#include "chainmonitoring/chainmonitoring.hpp"
#include "chainmonitoring/http_trace.hpp"
#include "chainmonitoring/testing.hpp"

namespace cm = korvane::chainmonitoring;

namespace {

void Configure(const std::string& dir) {
  cm::ResetForTesting();
  (void)cm::Configure(cm::Config{.service = "korvane", .spool_directory = dir});
}

// A store shaped like the service's: datagram counters, HTTP counters and a few histograms.
void Fill(int metrics) {
  int made = 0;
  for (int i = 0; made < metrics; ++i, ++made) {
    if (i % 20 == 0) {
      auto h = cm::Histogram(cm::GetName(cm::kPrefixToKavu, "Korvane", std::to_string(i)));
      h->WithUnit(cm::kUnitMilliseconds);
      for (int s = 0; s < 60; ++s) h->Append(s);
      made += 4;  // five lines, like five single metrics
    } else {
      cm::Rate(cm::GetName(cm::kPrefixFromRS, "DHS"), fmt::format("frame_{}", i))->IncrementBy(i);
    }
  }
}

void BM_RateLookupAndIncrement(benchmark::State& state) {
  Configure("/nonexistent");
  Fill(300);
  const std::string title = cm::GetName(cm::kPrefixFromRS, "DHS");
  const std::string subtitle = "frame_151";
  const std::size_t before = korvane::bench::Allocations();
  for (auto _ : state) {
    auto rate = cm::Rate(title, subtitle);
    rate->Increment();
    benchmark::DoNotOptimize(rate);
  }
  korvane::bench::ReportAllocations(state, before, "allocs_per_op");
}
BENCHMARK(BM_RateLookupAndIncrement);

void BM_RateLookupAndIncrementContended(benchmark::State& state) {
  if (state.thread_index() == 0) {
    Configure("/nonexistent");
    Fill(300);
  }
  const std::string title = cm::GetName(cm::kPrefixFromRS, "DHS");
  for (auto _ : state) cm::Rate(title, "frame_151")->Increment();
}
BENCHMARK(BM_RateLookupAndIncrementContended)->Threads(2);

// What counting one datagram costs when the title and subtitle are formatted and the rate looked
// up at every event (on the stack, as the datagram path does).
void BM_CountDatagramFormattedPerEvent(benchmark::State& state) {
  Configure("/nonexistent");
  Fill(300);
  const std::size_t before = korvane::bench::Allocations();
  for (auto _ : state) {
    std::array<char, 32> title;
    auto* title_end =
        fmt::format_to_n(title.data(), title.size(), "{}_DHS", cm::String(cm::kPrefixFromRS)).out;
    std::array<char, 128> subtitle;
    auto* subtitle_end =
        fmt::format_to_n(subtitle.data(), subtitle.size(), "{}_{}_{}", "pd0c", "received", "ok")
            .out;
    if (auto rate = cm::Rate(std::string_view(title.data(), title_end - title.data()),
                             std::string_view(subtitle.data(), subtitle_end - subtitle.data()))) {
      rate->Increment();
    }
  }
  korvane::bench::ReportAllocations(state, before, "allocs_per_op");
}
BENCHMARK(BM_CountDatagramFormattedPerEvent);

// The same event through a handle made once: no formatting, no lookup by name.
void BM_CountDatagramWithHandle(benchmark::State& state) {
  Configure("/nonexistent");
  Fill(300);
  const cm::RateHandle handle(cm::GetName(cm::kPrefixFromRS, "DHS"), "pd0c_received_ok");
  handle.Increment();
  const std::size_t before = korvane::bench::Allocations();
  for (auto _ : state) handle.Increment();
  korvane::bench::ReportAllocations(state, before, "allocs_per_op");
}
BENCHMARK(BM_CountDatagramWithHandle);

void BM_CountDatagramWithHandleContended(benchmark::State& state) {
  static const cm::RateHandle kHandle(cm::GetName(cm::kPrefixFromRS, "DHS"), "pd0c_received_ok");
  if (state.thread_index() == 0) Configure("/nonexistent");
  for (auto _ : state) kHandle.Increment();
}
BENCHMARK(BM_CountDatagramWithHandleContended)->Threads(2);

// One PUT as the sender times it: a trace per request, its hooks, its end on a 204.
void BM_TracePerRequest(benchmark::State& state) {
  Configure("/nonexistent");
  Fill(300);
  const std::string title = cm::GetName(cm::kPrefixToKavu, "Korvane");
  const std::size_t before = korvane::bench::Allocations();
  for (auto _ : state) {
    auto trace = cm::WithClientTrace(title);
    (*trace)->GotConn();
    if (!(*trace)->End(204, "/status")) state.SkipWithError("end failed");
  }
  korvane::bench::ReportAllocations(state, before, "allocs_per_op");
}
BENCHMARK(BM_TracePerRequest);

// One PUT with the sender's one trace, restarted for each request.
void BM_TraceReused(benchmark::State& state) {
  Configure("/nonexistent");
  Fill(300);
  auto trace = cm::WithClientTrace(cm::GetName(cm::kPrefixToKavu, "Korvane"));
  const std::size_t before = korvane::bench::Allocations();
  for (auto _ : state) {
    (*trace)->Restart();
    (*trace)->GotConn();
    if (!(*trace)->End(204, "/status")) state.SkipWithError("end failed");
  }
  korvane::bench::ReportAllocations(state, before, "allocs_per_op");
}
BENCHMARK(BM_TraceReused);

void BM_HistogramAppend(benchmark::State& state) {
  Configure("/nonexistent");
  for (auto _ : state) cm::Histogram("ToKAVU_Korvane_2xx")->Append(12);
}
BENCHMARK(BM_HistogramAppend);

// Both spool files through dot-files and a rename; range(1) = 1 puts the spool directory on tmpfs.
void BM_Flush(benchmark::State& state) {
  const std::filesystem::path base = state.range(1) == 1 ? std::filesystem::path("/dev/shm")
                                                         : std::filesystem::temp_directory_path();
  const auto dir = base / "korvane-bench-spool";
  std::filesystem::create_directories(dir);
  Configure(dir.string());
  Fill(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (!cm::SpoolerInstance().Flush()) state.SkipWithError("flush failed");
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Flush)->Args({300, 0})->Args({300, 1})->Unit(benchmark::kMicrosecond);

// The rendering part of a flush alone, without files.
void BM_RenderAll(benchmark::State& state) {
  Configure("/nonexistent");
  Fill(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::size_t bytes = 0;
    (void)cm::StoreInstance().ForEachMetric(
        [&](std::string_view, const cm::Identifiable& metric) -> korvane::Status {
          if (const auto* m = dynamic_cast<const cm::Marshaler*>(&metric)) {
            for (const auto& line : m->MarshalLines()) bytes += line.size();
          }
          return {};
        });
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_RenderAll)->Arg(300)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
