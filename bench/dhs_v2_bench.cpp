// Every TRDP datagram from the DHS passes through the receiver and then the JSON writer; this is
// the work done per datagram on a second-generation train.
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

struct Receiver {
  korvane::DatagramQueue incoming{0};
  ds::DeviceStatusQueue outgoing{ds::kDeviceStatusQueueCapacity};
  std::unique_ptr<v2::TRDPReceiver> receiver =
      v2::NewTRDPReceiver(incoming, outgoing, "94-85-4711");
  const korvane::Datagram datagram = v2::TRDPDatagramBuilder()
                                         .Diagnostic(v2::SampleDiagnosticBlock())
                                         .Gps(v2::SampleGpsBlock())
                                         .Build();
};

void PerDatagram(benchmark::State& state, std::size_t before) {
  state.counters["allocs_per_datagram"] = benchmark::Counter(
      static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations()));
}

void BM_TRDPDatagramToDocument(benchmark::State& state) {
  Receiver r;
  const std::size_t before = allocations.load();
  for (auto _ : state) {
    auto status = r.receiver->HandleMessage(r.datagram);
    benchmark::DoNotOptimize(status);
  }
  PerDatagram(state, before);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * r.datagram.size()));
}
BENCHMARK(BM_TRDPDatagramToDocument);

void BM_TRDPDatagramToJSON(benchmark::State& state) {
  Receiver r;
  std::string json;
  const std::size_t before = allocations.load();
  for (auto _ : state) {
    auto status = r.receiver->HandleMessage(r.datagram);
    json.clear();
    ds::AppendJSON(*status, json);
    benchmark::DoNotOptimize(json.data());
  }
  PerDatagram(state, before);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * r.datagram.size()));
}
BENCHMARK(BM_TRDPDatagramToJSON);

}  // namespace

BENCHMARK_MAIN();
