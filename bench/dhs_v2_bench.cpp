// Every TRDP datagram from the DHS is decoded and written as its document's JSON on the receive
// loop; this is the work done per datagram on a second-generation train.
//
//   build/release/bench/korvane_dhs_v2_bench --benchmark_repetitions=5
// "...ToJSON" stamps, walks and writes into a reused buffer as the receiver does; "...Record"
// builds the DeviceStatus record (HandleMessage) and renders it, the way documents were made
// before they were written straight into JSON. Both count the datagram.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "devicestatus/device_status.hpp"
#include "dhs/v2/frames.hpp"
#include "dhs/v2/trdp_receiver.hpp"

namespace {

std::atomic<std::size_t> allocations{0};

}  // namespace

// Counts heap allocations, to show what a datagram costs beyond its document.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace v2 = korvane::dhs::v2;
namespace ds = korvane::devicestatus;

namespace {

korvane::Datagram OneDiagnosticBlock() {
  return v2::TRDPDatagramBuilder().Diagnostic(v2::SampleDiagnosticBlock()).Build();
}

korvane::Datagram DiagnosticAndGpsBlock() {
  return v2::TRDPDatagramBuilder()
      .Diagnostic(v2::SampleDiagnosticBlock())
      .Gps(v2::SampleGpsBlock())
      .Build();
}

void PerDatagram(benchmark::State& state, std::size_t before) {
  state.counters["allocs_per_datagram"] = benchmark::Counter(
      static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations()));
}

template <auto Datagram>
void BM_ToJSON(benchmark::State& state) {
  ds::DeviceStatusQueue outgoing{ds::kDeviceStatusQueueCapacity};
  v2::TRDPReceiver receiver(outgoing, "94-85-4711", std::stop_token{});
  const auto datagram = Datagram();
  std::string json;
  (void)receiver.RenderMessage(datagram, json);  // the counters and the buffer exist from here on
  const std::size_t before = allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(receiver.RenderMessage(datagram, json));
    benchmark::DoNotOptimize(json.data());
  }
  PerDatagram(state, before);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * datagram.size()));
}
BENCHMARK(BM_ToJSON<OneDiagnosticBlock>)->Name("BM_TRDPOneDiagnosticBlockToJSON");
BENCHMARK(BM_ToJSON<DiagnosticAndGpsBlock>)->Name("BM_TRDPDatagramToJSON");

template <auto Datagram>
void BM_RecordToJSON(benchmark::State& state) {
  ds::DeviceStatusQueue outgoing{ds::kDeviceStatusQueueCapacity};
  v2::TRDPReceiver receiver(outgoing, "94-85-4711", std::stop_token{});
  const auto datagram = Datagram();
  std::string json;
  (void)receiver.HandleMessage(datagram);
  const std::size_t before = allocations.load();
  for (auto _ : state) {
    auto status = receiver.HandleMessage(datagram);
    json.clear();
    ds::AppendJSON(*status, json);
    benchmark::DoNotOptimize(json.data());
  }
  PerDatagram(state, before);
}
BENCHMARK(BM_RecordToJSON<OneDiagnosticBlock>)->Name("BM_TRDPOneDiagnosticBlockRecordToJSON");

}  // namespace

BENCHMARK_MAIN();
