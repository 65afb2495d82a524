#pragma once

// A simulated first-generation DHS: MD0C and PD0C records with plausible values that change
// from one datagram to the next (energy counters growing, catenary voltage and traction
// wandering, the life signal rolling, status and GPS bits dropping out now and then), near-miss
// datagrams of wrong sizes, and a reader's view of the MD03-0A requests the service sends it.
//
//   V1DHS dhs(seed);
//   auto pd0c = dhs.NextPD0C(std::chrono::system_clock::now());
//   auto bytes = dhs::v1::EncodePD0CMessage(pd0c);
// Thread-safety: a V1DHS belongs to one thread; the describe functions are pure.

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "dhs/shared/handlers.hpp"
#include "dhs/v1/frames.hpp"

namespace korvane::tools {

inline constexpr std::size_t kOversizeBytes = 3000;

class V1DHS {
 public:
  explicit V1DHS(std::uint32_t seed);

  dhs::v1::MD0CMessage NextMD0C(std::chrono::system_clock::time_point now);
  dhs::v1::PD0CMessage NextPD0C(std::chrono::system_clock::time_point now);

  // A datagram whose size is neither MD0C's nor PD0C's, cycling through sizes next to both.
  std::vector<std::uint8_t> NextBadSize();
  // A datagram of kOversizeBytes random bytes: longer than the 2048 bytes a receiver of DHS
  // datagrams usually reads at once.
  std::vector<std::uint8_t> NextOversize();

 private:
  int Uniform(int lo, int hi);
  bool Chance(int one_in);

  std::mt19937 rng_;
  std::uint8_t md0c_life_ = 0;
  std::uint8_t pd0c_life_ = 0;
  std::uint8_t md0c_sequence_ = 0;
  std::uint8_t pd0c_sequence_ = 0;
  std::uint16_t pd_rx_ = 0;
  std::uint16_t pd_tx_ = 0;
  std::uint8_t error_status_ = 0;
  int voltage_ = 150;  // catenary voltage, raw byte
  int traction_ = 40;  // traction energy, raw byte
  std::uint32_t energy_used_ = 0;
  std::uint32_t energy_generated_ = 0;
  std::uint32_t reactive_used_ = 0;
  std::uint32_t reactive_generated_ = 0;
  int latitude_seconds_ = 0;   // past 52 degrees 22 minutes; a ten-minute strip
  int longitude_seconds_ = 0;  // past 4 degrees 53 minutes; a six-minute strip
  std::uint8_t gps_bits_ = 0x07;
  std::size_t bad_index_ = 0;
};

// One-line summaries for the console.
std::string Describe(const dhs::v1::MD0CMessage& m);
std::string Describe(const dhs::v1::PD0CMessage& m);

// What a received request holds, on one line, whatever its size; the hex is printed apart.
std::string DescribeRequest(Bytes datagram);

}  // namespace korvane::tools
