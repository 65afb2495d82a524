#include "tools/dhs_sim/v2_dhs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "dhs/v2/frames.hpp"
#include "tools/common/cli.hpp"

namespace korvane::tools {

namespace v2 = dhs::v2;

namespace {

std::uint32_t walk(std::uint32_t value, int step, std::uint32_t lo, std::uint32_t hi) {
  const auto next = static_cast<std::int64_t>(value) + step;
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(next, lo, hi));
}

// A coordinate in micro-degrees as the block carries it: four bytes, big-endian.
std::array<std::uint8_t, 4> microDegrees(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

}  // namespace

V2Dhs::V2Dhs(std::uint32_t seed)
    : rng_(seed), diag_(v2::sampleDiagnosticBlock()), gps_(v2::sampleGPSBlock()) {
  etbTopoCount_ = static_cast<std::uint32_t>(uniform(1, 0x7FFFFFFF));
  diag_.FrameNumber = 0;
  diag_.Em = static_cast<std::uint32_t>(uniform(1'000'000, 9'000'000));
  diag_.Emn = diag_.Em / 8;
  diag_.Er = diag_.Em / 5;
  diag_.Ern = diag_.Em / 40;
  diag_.NRJID = static_cast<std::uint32_t>(uniform(100'000, 999'999));
}

int V2Dhs::uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

bool V2Dhs::chance(int one_in) { return uniform(1, one_in) == 1; }

void V2Dhs::advance(std::uint32_t unixSeconds) {
  ++diag_.FrameNumber;
  diag_.Timestamp = unixSeconds;
  diag_.Voltage = walk(diag_.Voltage, uniform(-60, 60), 13'500, 17'500);
  const std::uint32_t previousCurrent = diag_.Current;
  diag_.Current = walk(diag_.Current, uniform(-25, 25), 0, 600);
  const auto used = diag_.Current / 20 + static_cast<std::uint32_t>(uniform(0, 2));
  // Falling current stands for braking, which feeds energy back into the line.
  const auto generated =
      diag_.Current < previousCurrent ? (previousCurrent - diag_.Current) / 4 : 0u;
  diag_.Em += used;
  diag_.Emn += generated;
  diag_.Er += static_cast<std::uint32_t>(uniform(0, 2));
  diag_.Ern += static_cast<std::uint32_t>(uniform(0, 1));

  // Five-minute CEBD periods: a new one starts with fresh per-period energies.
  const std::uint32_t period = unixSeconds / 300 * 300;
  if (period != diag_.Time) {
    diag_.Time = period;
    ++diag_.CEBDID;
    ++diag_.NRJID;
    cebdEnergyUsed_ = 0;
    cebdEnergyGenerated_ = 0;
  }
  cebdEnergyUsed_ += used;
  cebdEnergyGenerated_ += generated;
  diag_.CEBDEm = static_cast<std::uint16_t>(std::min<std::uint32_t>(cebdEnergyUsed_, 0xFFFF));
  diag_.CEBDEmn = static_cast<std::uint16_t>(std::min<std::uint32_t>(cebdEnergyGenerated_, 0xFFFF));

  // Healthy status bits with a rare fault that clears again after a few datagrams.
  static constexpr std::array<std::pair<std::size_t, std::uint8_t>, 4> kFaults = {
      {{2, 0x40}, {2, 0x80}, {3, 0x01}, {3, 0x80}}};
  const auto healthy = v2::sampleDiagnosticBlock().DHSStatusWord;
  if (diag_.DHSStatusWord != healthy && chance(3)) {
    diag_.DHSStatusWord = healthy;
  } else if (chance(20)) {
    const auto [index, bit] = kFaults[static_cast<std::size_t>(uniform(0, kFaults.size() - 1))];
    diag_.DHSStatusWord[index] ^= bit;
  }
  // The DHS switches between its measuring channels now and then; the chosen one sees voltage.
  if (chance(40)) diag_.Channel = diag_.Channel == 0x02 ? 0x01 : 0x02;
  const bool lineVoltage = !chance(30);
  const std::uint8_t voltageBit = lineVoltage ? 0x10 : 0x00;
  diag_.ChannelAStatus[0] = diag_.Channel == 0x02 ? 0x00 : voltageBit;
  diag_.ChannelBStatus[0] = diag_.Channel == 0x02 ? voltageBit : 0x00;
  diag_.LocationQualityFlag = static_cast<std::uint8_t>(chance(15) ? 1 : 3);

  gps_.Timestamp = unixSeconds;
  gps_.Speed = static_cast<std::uint16_t>(walk(gps_.Speed, uniform(-5, 5), 0, 200));
  gps_.Power = static_cast<std::uint16_t>(std::min<std::uint32_t>(diag_.Current * 6, 0xFFFF));
  gps_.PK += gps_.Speed / 4;
  diag_.Latitude = walk(diag_.Latitude, uniform(0, 30), 52'300'000, 52'400'000);
  diag_.Longitude = walk(diag_.Longitude, uniform(0, 40), 4'800'000, 4'950'000);
  gps_.Latitude = microDegrees(diag_.Latitude);
  gps_.Longitude = microDegrees(diag_.Longitude);
}

V2Datagram V2Dhs::next(std::chrono::system_clock::time_point now, V2Kind kind) {
  const auto seconds = static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
  advance(seconds);

  v2::TRDPMessageHeader header = v2::processDataHeader(++sequence_);
  header.EtbTopoCnt = etbTopoCount_;
  header.OpTrnTopoCnt = etbTopoCount_;
  v2::TRDPDatagramBuilder builder(header);
  builder.diagnostic(diag_);

  V2Datagram out;
  std::string note;
  switch (kind) {
    case V2Kind::normal:
      out.bytes = builder.gps(gps_).build();
      break;
    case V2Kind::unsupported: {
      const std::vector<std::uint8_t> block(kUnsupportedDataLength, 0);
      out.bytes = builder.frame(kUnsupportedDataLength, block).build();
      note = fmt::format(", then an FDU frame of unsupported length {}", kUnsupportedDataLength);
      break;
    }
    case V2Kind::truncated: {
      // The header's DatasetLength still claims the whole block, as a cut datagram would.
      out.bytes = builder.build();
      const std::size_t keep = v2::DiagnosticBlock::kSize / 2;
      out.bytes.resize(v2::TRDPMessageHeader::kSize + v2::FDUHeader::kSize + keep);
      note =
          fmt::format(", diagnostic block cut to {} of {} bytes", keep, v2::DiagnosticBlock::kSize);
      break;
    }
  }
  const auto& s = diag_.DHSStatusWord;
  out.summary = fmt::format(
      "seq={} frame={} voltage={} current={} Em={} Emn={} cebd={} status={} channel={}{}",
      sequence_, diag_.FrameNumber, diag_.Voltage, diag_.Current, diag_.Em, diag_.Emn, diag_.CEBDID,
      hexBytes(s.data(), s.size()), diag_.Channel == 0x02 ? 'B' : 'A', note);
  return out;
}

}  // namespace korvane::tools
