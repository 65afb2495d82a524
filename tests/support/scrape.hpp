#pragma once

// Reads sample values out of a Prometheus scrape taken over HTTP in tests of the real binary.

#include <string>

namespace korvane::testsupport {

// The value of the sample line "<series> <value>" in `scrape`, where `series` is a name with its
// labels as written ("outbox_dropped_total{reason=\"io\"}"), or -1 when there is none.
inline double ScrapeSample(const std::string& scrape, const std::string& series) {
  const auto pos = scrape.find("\n" + series + " ");
  if (pos == std::string::npos) return -1;
  return std::stod(scrape.substr(pos + series.size() + 2));
}

}  // namespace korvane::testsupport
