#pragma once

// The rolling-stock library's one process-wide state: the values of the variables read so far.
// Thread-safety: every access holds `mu`.

#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace korvane::rollingstock::detail {

struct Cache {
  std::mutex mu;
  std::map<std::string, std::string, std::less<>> values;
};

// Created on first use and never destroyed, so that lookups stay valid until the process ends.
Cache& CacheInstance();

}  // namespace korvane::rollingstock::detail
