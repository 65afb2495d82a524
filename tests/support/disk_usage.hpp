#pragma once

// What a directory of test files takes on disk.

#include <cstdint>
#include <filesystem>

namespace korvane::testsupport {

// The size of every file in `dir`; 0 when it does not exist.
inline std::uint64_t DiskBytes(const std::filesystem::path& dir) {
  std::uint64_t total = 0;
  if (!std::filesystem::exists(dir)) return 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    total += std::filesystem::file_size(e.path());
  }
  return total;
}

}  // namespace korvane::testsupport
