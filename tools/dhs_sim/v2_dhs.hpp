#pragma once

// A simulated second-generation DHS: TRDP process-data datagrams whose dataset holds one FDU
// frame with a diagnostic block and one with a GPS block, values changing from one datagram to
// the next; on request an extra FDU frame of an unsupported length, or a diagnostic block cut
// short by the end of the datagram.
//
//   V2DHS dhs(seed);
//   V2Datagram d = dhs.Next(std::chrono::system_clock::now(), V2Kind::kTruncated);
// Thread-safety: a V2DHS belongs to one thread.

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "dhs/v2/records.hpp"

namespace korvane::tools {

enum class V2Kind {
  kNormal,       // diagnostic block and GPS block
  kUnsupported,  // then an FDU frame of DataLength 64, which the service refuses
  kTruncated,    // the diagnostic block only, cut to half its length
};

inline constexpr std::uint16_t kUnsupportedDataLength = 64;

struct V2Datagram {
  std::vector<std::uint8_t> bytes;
  std::string summary;  // one line for the console
};

class V2DHS {
 public:
  explicit V2DHS(std::uint32_t seed);

  V2Datagram Next(std::chrono::system_clock::time_point now, V2Kind kind);

 private:
  int Uniform(int lo, int hi);
  bool Chance(int one_in);
  void Advance(std::uint32_t unix_seconds);

  std::mt19937 rng_;
  std::uint32_t sequence_ = 0;
  std::uint32_t etb_topo_count_ = 0;
  dhs::v2::DiagnosticBlock diag_;
  dhs::v2::GPSBlock gps_;
  std::uint32_t cebd_energy_used_ = 0;  // of the CEBD period in progress
  std::uint32_t cebd_energy_generated_ = 0;
};

}  // namespace korvane::tools
