// The outbox store's reader over arbitrary segment files: whatever a crash, a power cut or a
// failing flash card leaves in the directory, opening and replaying never crashes, never loops
// and never gives a record whose bytes were not written whole, and the counts stay consistent.
//
// Input: the bytes of one segment file; when it starts with "CUR" the next 24 bytes are the
// cursor file instead (so damaged cursors are covered too).

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "outbox/store.hpp"

namespace {

const std::filesystem::path& Directory() {
  static const std::filesystem::path kDir = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "korvane-outbox-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return std::filesystem::path(pattern);
  }();
  return kDir;
}

// The real files without fdatasync, which would only make each input slow.
class Unsynced final : public korvane::outbox::Files {
 public:
  using OpenMode = korvane::outbox::OpenMode;
  korvane::Status MakeDirectory(const std::string& d) override { return real_.MakeDirectory(d); }
  korvane::Result<std::vector<std::string>> List(const std::string& d) override {
    return real_.List(d);
  }
  korvane::Result<int> Open(const std::string& p, OpenMode m) override { return real_.Open(p, m); }
  korvane::Status Close(int h) override { return real_.Close(h); }
  korvane::Result<std::uint64_t> Size(int h) override { return real_.Size(h); }
  korvane::Result<std::size_t> ReadAt(int h, std::uint64_t o, std::span<char> b) override {
    return real_.ReadAt(h, o, b);
  }
  korvane::Status WriteAt(int h, std::uint64_t o, std::span<const char> b) override {
    return real_.WriteAt(h, o, b);
  }
  korvane::Status Truncate(int h, std::uint64_t s) override { return real_.Truncate(h, s); }
  korvane::Status Sync(int /*h*/) override { return {}; }
  korvane::Status SyncDirectory(const std::string& /*d*/) override { return {}; }
  korvane::Status Remove(const std::string& p) override { return real_.Remove(p); }
  korvane::Result<int> Lock(const std::string& p) override { return real_.Lock(p); }
  korvane::Result<bool> Linked(int h) override { return real_.Linked(h); }

 private:
  korvane::outbox::Files& real_ = korvane::outbox::PosixFiles();
};

void Write(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using korvane::outbox::Store;
  const auto& dir = Directory();
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
    std::filesystem::remove(entry.path(), ignored);
  }
  if (size >= 27 && std::string_view(reinterpret_cast<const char*>(data), 3) == "CUR") {
    Write(dir / "cursor", data + 3, 24);
    data += 27;
    size -= 27;
  }
  Write(dir / "0000000000000001.seg", data, size);

  static Unsynced files;
  auto store = Store::Open(dir.string(), {.max_bytes = 1 << 20, .files = &files});
  if (!store) std::abort();  // damage is never a failure to open
  const std::uint64_t documents = (*store)->Documents();
  std::uint64_t delivered = 0;
  std::string body;
  while (auto ref = (*store)->Peek(body)) {
    // A record can only come from the bytes given, and each takes a header besides its payload.
    if (body.size() + korvane::outbox::kRecordHeaderBytes > size) std::abort();
    (*store)->Ack(*ref);
    if (++delivered > size / korvane::outbox::kRecordHeaderBytes) std::abort();  // a loop
  }
  if (delivered > documents || !(*store)->Empty()) std::abort();
  // The store still works after whatever it met.
  if (!(*store)->Append("after", std::chrono::steady_clock::now())) std::abort();
  if (!(*store)->Peek(body) || body != "after") std::abort();
  return 0;
}
