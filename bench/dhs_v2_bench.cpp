// Every TRDP datagram from the DHS is decoded and written as its document's JSON on the receive
// loop; this is the work done per datagram on a second-generation train.
//
//   build/release/bench/korvane_dhs_v2_bench --benchmark_repetitions=5
// "...ToJSON" stamps, walks and writes into a reused buffer as the receiver does; "...Record"
// builds the DeviceStatus record (HandleMessage) and renders it, the way documents were made
// before they were written straight into JSON. Both count the datagram.
#include <benchmark/benchmark.h>

#include <string>

#include "allocation_count.hpp"
#include "devicestatus/device_status.hpp"
#include "dhs/v2/frames.hpp"
#include "dhs/v2/testing.hpp"
#include "dhs/v2/trdp_receiver.hpp"

namespace v2 = korvane::dhs::v2;
namespace ds = korvane::devicestatus;

namespace {

korvane::Datagram OneDiagnosticBlock() {
  return v2::TRDPDatagramBuilder().Diagnostic(v2::SampleDiagnosticBlock()).Build();
}

korvane::Datagram DiagnosticAndGPSBlock() {
  return v2::TRDPDatagramBuilder()
      .Diagnostic(v2::SampleDiagnosticBlock())
      .GPS(v2::SampleGPSBlock())
      .Build();
}

template <auto Datagram>
void BM_ToJSON(benchmark::State& state) {
  ds::DeviceStatusQueue outgoing{ds::kDeviceStatusQueueCapacity};
  v2::TRDPReceiver receiver(outgoing, "94-85-4711", std::stop_token{});
  const auto datagram = Datagram();
  std::string json;
  (void)receiver.RenderMessage(datagram, json);  // the counters and the buffer exist from here on
  const std::size_t before = korvane::bench::Allocations();
  for (auto _ : state) {
    benchmark::DoNotOptimize(receiver.RenderMessage(datagram, json));
    benchmark::DoNotOptimize(json.data());
  }
  korvane::bench::ReportAllocations(state, before, "allocs_per_datagram");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * datagram.size()));
}
BENCHMARK(BM_ToJSON<OneDiagnosticBlock>)->Name("BM_TRDPOneDiagnosticBlockToJSON");
BENCHMARK(BM_ToJSON<DiagnosticAndGPSBlock>)->Name("BM_TRDPDatagramToJSON");

template <auto Datagram>
void BM_RecordToJSON(benchmark::State& state) {
  ds::DeviceStatusQueue outgoing{ds::kDeviceStatusQueueCapacity};
  v2::TRDPReceiver receiver(outgoing, "94-85-4711", std::stop_token{});
  const auto datagram = Datagram();
  std::string json;
  (void)v2::HandleMessage(receiver, datagram);
  const std::size_t before = korvane::bench::Allocations();
  for (auto _ : state) {
    auto status = v2::HandleMessage(receiver, datagram);
    json.clear();
    ds::AppendJSON(*status, json);
    benchmark::DoNotOptimize(json.data());
  }
  korvane::bench::ReportAllocations(state, before, "allocs_per_datagram");
}
BENCHMARK(BM_RecordToJSON<OneDiagnosticBlock>)->Name("BM_TRDPOneDiagnosticBlockRecordToJSON");

}  // namespace

BENCHMARK_MAIN();
