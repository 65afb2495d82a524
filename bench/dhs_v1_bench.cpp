// The first-generation datagram path: one datagram decoded and written as the JSON the status
// sender puts on the wire, with the heap allocations each datagram costs.
//
//   build/release/bench/korvane_dhs_v1_bench --benchmark_repetitions=5
// "...ToJSON" is what the receive loop does per datagram (stamp, decode, write into a reused
// buffer); "...Handle" adds the hand-over to the device-status queue and both datagram counters;
// "...RecordToJSON" builds the DeviceStatus record first and renders it, the way documents were
// made before they were written straight into JSON.
#include <benchmark/benchmark.h>

#include <chrono>
#include <regex>
#include <string>

#include "allocation_count.hpp"
#include "devicestatus/device_status.hpp"
#include "devicestatus/document_writer.hpp"
#include "dhs/v1/frames.hpp"
#include "dhs/v1/receive_frame.hpp"
#include "dhs/v1/receive_md0c.hpp"
#include "dhs/v1/receive_pd0c.hpp"
#include "dhs/v1/testing.hpp"

namespace v1 = korvane::dhs::v1;
namespace dst = korvane::devicestatus;
using std::chrono::system_clock;

namespace {

std::vector<std::uint8_t> MD0CDatagram() {
  v1::MD0CMessage m;
  m.timestamp_seconds = 1746789061;
  m.eth_ems_coach_number = 5;
  m.eth_ems_software_version = v1::MakeTextField("SW 1.12.3");
  m.eth_ems_serial_number = v1::MakeTextField("DHS-0042");
  const auto bytes = v1::EncodeMD0CMessage(m);
  return {bytes.begin(), bytes.end()};
}

std::vector<std::uint8_t> PD0CDatagram() {
  v1::PD0CMessage m;
  m.timestamp_seconds = 1746789061;
  m.eth_ems_pd_rx = 256;
  m.dhs_error_status = 0x91;
  m.eth_ems_time_requested_cebd = 4294967295u;
  m.eth_ems_active_energy_used = 123456;
  m.gps_bits = 0xfe;
  const auto bytes = v1::EncodePD0CMessage(m);
  return {bytes.begin(), bytes.end()};
}

template <auto Datagram>
void BM_DatagramToJSON(benchmark::State& state) {
  const dst::DocumentHeader header("94-85");
  const auto datagram = Datagram();
  std::string json;
  (void)v1::RenderDatagram(datagram, header, "warm-up", json);  // the buffer's one allocation
  const std::size_t before = korvane::bench::Allocations();
  for (auto _ : state) {
    const auto timestamp = dst::MakeStatusTimestamp(system_clock::now());
    benchmark::DoNotOptimize(v1::RenderDatagram(datagram, header, timestamp.View(), json));
    benchmark::DoNotOptimize(json.data());
  }
  korvane::bench::ReportAllocations(state, before, "allocs/datagram");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}
BENCHMARK(BM_DatagramToJSON<MD0CDatagram>)->Name("BM_MD0CDatagramToJSON");
BENCHMARK(BM_DatagramToJSON<PD0CDatagram>)->Name("BM_PD0CDatagramToJSON");

void BM_MD0CRecordToJSON(benchmark::State& state) {
  const auto datagram = MD0CDatagram();
  std::string json;
  const std::size_t before = korvane::bench::Allocations();
  for (auto _ : state) {
    json.clear();
    const auto doc = v1::ParseMD0CMessageToDeviceStatus(
        *v1::DecodeMD0CMessage(datagram), "94-85", dst::ToStatusTimestamp(system_clock::now()));
    dst::AppendJSON(doc, json);
    benchmark::DoNotOptimize(json.data());
  }
  korvane::bench::ReportAllocations(state, before, "allocs/datagram");
}
BENCHMARK(BM_MD0CRecordToJSON);

void BM_PD0CRecordToJSON(benchmark::State& state) {
  const auto datagram = PD0CDatagram();
  std::string json;
  const std::size_t before = korvane::bench::Allocations();
  for (auto _ : state) {
    json.clear();
    const auto doc = v1::ParsePD0CMessageToDeviceStatus(
        *v1::DecodePD0CMessage(datagram), "94-85", dst::ToStatusTimestamp(system_clock::now()));
    dst::AppendJSON(doc, json);
    benchmark::DoNotOptimize(json.data());
  }
  korvane::bench::ReportAllocations(state, before, "allocs/datagram");
}
BENCHMARK(BM_PD0CRecordToJSON);

// The whole handler: document, queue hand-over and both datagram counters; the sender's side
// (PopSwap) hands the spent buffer back as the service's HTTP sender does.
template <auto New, auto Datagram>
void BM_Handle(benchmark::State& state) {
  dst::DeviceStatusQueue queue(dst::kDeviceStatusQueueCapacity);
  const auto handler = New(queue, "94-85", std::stop_token{}, korvane::SystemWallClock());
  const auto datagram = Datagram();
  std::string body;
  for (int i = 0; i < 20; ++i) {  // the counters exist and every buffer has grown from here on
    (void)handler->Handle(datagram);
    (void)queue.PopSwap(body, std::stop_token{});
  }
  const std::size_t before = korvane::bench::Allocations();
  for (auto _ : state) {
    benchmark::DoNotOptimize(handler->Handle(datagram));
    benchmark::DoNotOptimize(queue.PopSwap(body, std::stop_token{}));
  }
  korvane::bench::ReportAllocations(state, before, "allocs/datagram");
}
BENCHMARK(BM_Handle<v1::NewReceiveMD0CHandler, MD0CDatagram>)->Name("BM_MD0CHandle");
BENCHMARK(BM_Handle<v1::NewReceivePD0CHandler, PD0CDatagram>)->Name("BM_PD0CHandle");

// The version search against the general regular-expression engine it stands in for.
void BM_SoftwareVersionPattern(benchmark::State& state) {
  const auto field = v1::MakeTextField("SW 1.12.3");
  const std::size_t before = korvane::bench::Allocations();
  for (auto _ : state) benchmark::DoNotOptimize(v1::ExtractSoftwareVersion(field));
  korvane::bench::ReportAllocations(state, before, "allocs/datagram");
}
BENCHMARK(BM_SoftwareVersionPattern);

void BM_SoftwareVersionStdRegex(benchmark::State& state) {
  const std::regex re{std::string(v1::SoftwareVersionPattern::kPattern)};
  const auto field = v1::MakeTextField("SW 1.12.3");
  const char* text = reinterpret_cast<const char*>(field.data());
  const std::size_t before = korvane::bench::Allocations();
  for (auto _ : state) {
    std::cmatch match;
    benchmark::DoNotOptimize(std::regex_search(text, text + field.size(), match, re));
    benchmark::DoNotOptimize(match.str(1));
  }
  korvane::bench::ReportAllocations(state, before, "allocs/datagram");
}
BENCHMARK(BM_SoftwareVersionStdRegex);

}  // namespace

BENCHMARK_MAIN();
