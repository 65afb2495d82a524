// The outbox on a real file system: how fast documents go into it during an outage and come
// back out of it when the endpoint returns, and what each costs the disk. Appends sync on the
// store's one-second interval, as in the service; the directory is a fresh one under $TMPDIR
// (or /tmp), so the figures are those of that file system.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "allocation_count.hpp"
#include "outbox/files.hpp"
#include "outbox/store.hpp"

namespace outbox = korvane::outbox;
using std::chrono::steady_clock;

namespace {

// The real file system, counting the bytes written through it.
class CountingFiles final : public outbox::Files {
 public:
  korvane::Status MakeDirectory(const std::string& dir) override {
    return real_.MakeDirectory(dir);
  }
  korvane::Result<std::vector<std::string>> List(const std::string& dir) override {
    return real_.List(dir);
  }
  korvane::Result<int> Open(const std::string& path, outbox::OpenMode mode) override {
    return real_.Open(path, mode);
  }
  korvane::Status Close(int handle) override { return real_.Close(handle); }
  korvane::Result<std::uint64_t> Size(int handle) override { return real_.Size(handle); }
  korvane::Result<std::size_t> ReadAt(int handle, std::uint64_t offset,
                                      std::span<char> out) override {
    return real_.ReadAt(handle, offset, out);
  }
  korvane::Status WriteAt(int handle, std::uint64_t offset, std::span<const char> bytes) override {
    written += bytes.size();
    return real_.WriteAt(handle, offset, bytes);
  }
  korvane::Status Truncate(int handle, std::uint64_t size) override {
    return real_.Truncate(handle, size);
  }
  korvane::Status Sync(int handle) override { return real_.Sync(handle); }
  korvane::Status SyncDirectory(const std::string& dir) override {
    return real_.SyncDirectory(dir);
  }
  korvane::Status Remove(const std::string& path) override { return real_.Remove(path); }
  korvane::Result<int> Lock(const std::string& path) override { return real_.Lock(path); }
  korvane::Result<bool> Linked(int handle) override { return real_.Linked(handle); }

  std::uint64_t written = 0;

 private:
  outbox::Files& real_ = outbox::PosixFiles();
};

// A fresh directory, removed with everything in it at the end.
class TempDirectory {
 public:
  TempDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/korvane-outbox-bench-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = std::move(pattern);
  }
  ~TempDirectory() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// A device-status document of about `size` bytes.
std::string Document(std::size_t size) {
  std::string doc = R"({"id":"dhs","status":"online","properties":{"energy":")";
  doc.append(size > doc.size() + 3 ? size - doc.size() - 3 : 0, '7');
  doc += R"("}})";
  return doc;
}

std::unique_ptr<outbox::Store> OpenStore(benchmark::State& state, const std::string& dir,
                                         outbox::Files& files) {
  auto store = outbox::Store::Open(dir + "/outbox", {.files = &files});
  if (!store) {
    state.SkipWithError(store.error().Text().c_str());
    return nullptr;
  }
  return std::move(*store);
}

// Keeping documents during an outage. Long runs reach the 64 MiB cap, where the oldest segment
// goes for each new one, as in a long outage.
void BM_Append(benchmark::State& state) {
  TempDirectory dir;
  CountingFiles files;
  auto store = OpenStore(state, dir.Path(), files);
  if (!store) return;
  const std::string doc = Document(static_cast<std::size_t>(state.range(0)));
  const std::size_t allocations = korvane::bench::Allocations();
  for (auto _ : state) {
    const auto now = steady_clock::now();
    auto kept = store->Append(doc, now);
    if (!kept) {
      state.SkipWithError(kept.error().Text().c_str());
      break;
    }
    (void)store->SyncIfDue(now);
  }
  (void)store->Sync();
  korvane::bench::ReportAllocations(state, allocations, "allocs_per_doc");
  const auto docs = static_cast<double>(state.iterations());
  state.counters["docs_per_s"] = benchmark::Counter(docs, benchmark::Counter::kIsRate);
  state.counters["written_per_doc"] = static_cast<double>(files.written) / docs;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Append)->Arg(512)->Arg(2048)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Draining a backlog of 10,000 kept documents in order once the endpoint is back: one read and
// one acknowledgement per document, the cursor synced on the interval.
void BM_Replay(benchmark::State& state) {
  constexpr int kBacklog = 10'000;
  TempDirectory dir;
  CountingFiles files;
  auto store = OpenStore(state, dir.Path(), files);
  if (!store) return;
  const std::string doc = Document(static_cast<std::size_t>(state.range(0)));
  std::string body;
  std::uint64_t replayed = 0;
  std::uint64_t written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < kBacklog; ++i) (void)store->Append(doc, steady_clock::now());
    (void)store->Sync();
    const std::uint64_t before = files.written;
    state.ResumeTiming();
    while (auto next = store->Peek(body)) {
      store->Ack(*next);
      (void)store->SyncIfDue(steady_clock::now());
      ++replayed;
    }
    (void)store->Sync();
    written += files.written - before;
  }
  state.counters["docs_per_s"] =
      benchmark::Counter(static_cast<double>(replayed), benchmark::Counter::kIsRate);
  state.counters["written_per_doc"] =
      replayed > 0 ? static_cast<double>(written) / static_cast<double>(replayed) : 0.0;
}
BENCHMARK(BM_Replay)->Arg(512)->Arg(2048)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
