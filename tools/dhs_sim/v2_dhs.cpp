/*
 * Builds one process-data datagram per call, together with a console line that describes it. Each
 * call first moves the simulated state one step, whatever kind is asked for, then starts the
 * dataset with the diagnostic block and finishes it according to the kind. Both blocks persist
 * between calls, so each datagram continues from the last. The current drives the energy counters
 * and the GPS block's power, and the position is walked once and copied into both blocks.
 */
#include "tools/dhs_sim/v2_dhs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "dhs/v2/frames.hpp"
#include "tools/common/cli.hpp"

namespace korvane::tools {

namespace v2 = dhs::v2;

namespace {

// The sum is taken in 64 bits so that a step below zero stays negative: 10 - 25 gives -15 and is
// clamped to lo. In 32 unsigned bits it would wrap to a huge value and land on hi.
std::uint32_t Walk(std::uint32_t value, int step, std::uint32_t lo, std::uint32_t hi) {
  const auto next = static_cast<std::int64_t>(value) + step;
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(next, lo, hi));
}

// A coordinate in micro-degrees as the block carries it: four bytes, big-endian.
std::array<std::uint8_t, 4> MicroDegrees(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

}  // namespace

V2DHS::V2DHS(std::uint32_t seed)
    : rng_(seed), diag_(v2::SampleDiagnosticBlock()), gps_(v2::SampleGPSBlock()) {
  // Drawn once and put into both topology counters of every header, so the two stay equal and
  // nonzero for the object's lifetime.
  etb_topo_count_ = static_cast<std::uint32_t>(Uniform(1, 0x7FFFFFFF));
  diag_.frame_number = 0;
  diag_.em = static_cast<std::uint32_t>(Uniform(1'000'000, 9'000'000));
  diag_.emn = diag_.em / 8;
  diag_.er = diag_.em / 5;
  diag_.ern = diag_.em / 40;
  diag_.nrjid = static_cast<std::uint32_t>(Uniform(100'000, 999'999));
}

int V2DHS::Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

bool V2DHS::Chance(int one_in) { return Uniform(1, one_in) == 1; }

void V2DHS::Advance(std::uint32_t unix_seconds) {
  ++diag_.frame_number;
  diag_.timestamp = unix_seconds;
  diag_.voltage = Walk(diag_.voltage, Uniform(-60, 60), 13'500, 17'500);
  // Kept because the next line overwrites it. A fall from 100 to 80 feeds back 20 / 4 = 5, a fall
  // of less than 4 nothing; the comparison also keeps the unsigned subtraction from wrapping.
  const std::uint32_t previous_current = diag_.current;
  diag_.current = Walk(diag_.current, Uniform(-25, 25), 0, 600);
  const auto used = diag_.current / 20 + static_cast<std::uint32_t>(Uniform(0, 2));
  // Falling current stands for braking, which feeds energy back into the line.
  const auto generated =
      diag_.current < previous_current ? (previous_current - diag_.current) / 4 : 0u;
  diag_.em += used;
  diag_.emn += generated;
  diag_.er += static_cast<std::uint32_t>(Uniform(0, 2));
  diag_.ern += static_cast<std::uint32_t>(Uniform(0, 1));

  // Five-minute CEBD periods: a new one starts with fresh per-period energies.
  const std::uint32_t period = unix_seconds / 300 * 300;
  // Seconds 900 to 1199 all map to 900, and 1200 opens the next period. The reset has to come
  // before the additions below, so that this step's energy counts towards the new period.
  if (period != diag_.time) {
    diag_.time = period;
    ++diag_.cebdid;
    ++diag_.nrjid;
    cebd_energy_used_ = 0;
    cebd_energy_generated_ = 0;
  }
  cebd_energy_used_ += used;
  cebd_energy_generated_ += generated;
  // The running sums are 32 bits wide; only the reported copy is held at 65535 instead of wrapping
  // to a small number.
  diag_.cebd_em = static_cast<std::uint16_t>(std::min<std::uint32_t>(cebd_energy_used_, 0xFFFF));
  diag_.cebd_emn =
      static_cast<std::uint16_t>(std::min<std::uint32_t>(cebd_energy_generated_, 0xFFFF));

  // Healthy status bits with a rare fault that clears again after a few datagrams.
  static constexpr std::array<std::pair<std::size_t, std::uint8_t>, 4> kFaults = {
      {{2, 0x40}, {2, 0x80}, {3, 0x01}, {3, 0x80}}};
  const auto healthy = v2::SampleDiagnosticBlock().dhs_status_word;
  if (diag_.dhs_status_word != healthy && Chance(3)) {
    diag_.dhs_status_word = healthy;
  } else if (Chance(20)) {
    const auto [index, bit] = kFaults[static_cast<std::size_t>(Uniform(0, kFaults.size() - 1))];
    // XOR flips the bit whichever level counts as healthy, so drawing the same fault again while
    // it is pending restores that bit.
    diag_.dhs_status_word[index] ^= bit;
  }
  // The DHS switches between its measuring channels now and then; the chosen one sees voltage.
  if (Chance(40)) diag_.channel = diag_.channel == 0x02 ? 0x01 : 0x02;
  const bool line_voltage = !Chance(30);
  const std::uint8_t voltage_bit = line_voltage ? 0x10 : 0x00;
  // The channel not in use reports 0x00; the chosen one reports 0x10, or 0x00 when this step has
  // no line voltage.
  diag_.channel_a_status[0] = diag_.channel == 0x02 ? 0x00 : voltage_bit;
  diag_.channel_b_status[0] = diag_.channel == 0x02 ? voltage_bit : 0x00;
  diag_.location_quality_flag = static_cast<std::uint8_t>(Chance(15) ? 1 : 3);

  gps_.timestamp = unix_seconds;
  gps_.speed = static_cast<std::uint16_t>(Walk(gps_.speed, Uniform(-5, 5), 0, 200));
  gps_.power = static_cast<std::uint16_t>(std::min<std::uint32_t>(diag_.current * 6, 0xFFFF));
  gps_.pk += gps_.speed / 4;
  // The steps are never negative, so each coordinate climbs to its upper limit and then stays
  // there.
  diag_.latitude = Walk(diag_.latitude, Uniform(0, 30), 52'300'000, 52'400'000);
  diag_.longitude = Walk(diag_.longitude, Uniform(0, 40), 4'800'000, 4'950'000);
  gps_.latitude = MicroDegrees(diag_.latitude);
  gps_.longitude = MicroDegrees(diag_.longitude);
}

V2Datagram V2DHS::Next(std::chrono::system_clock::time_point now, V2Kind kind) {
  const auto seconds = static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
  Advance(seconds);

  v2::TRDPMessageHeader header = v2::ProcessDataHeader(++sequence_);
  header.etb_topo_cnt = etb_topo_count_;
  header.op_trn_topo_cnt = etb_topo_count_;
  v2::TRDPDatagramBuilder builder(header);
  builder.Diagnostic(diag_);

  V2Datagram out;
  std::string note;
  switch (kind) {
    case V2Kind::kNormal:
      out.bytes = builder.GPS(gps_).Build();
      break;
    case V2Kind::kUnsupported: {
      const std::vector<std::uint8_t> block(kUnsupportedDataLength, 0);
      out.bytes = builder.Frame(kUnsupportedDataLength, block).Build();
      note = fmt::format(", then an FDU frame of unsupported length {}", kUnsupportedDataLength);
      break;
    }
    case V2Kind::kTruncated: {
      // The header's DatasetLength still claims the whole block, as a cut datagram would.
      out.bytes = builder.Build();
      const std::size_t keep = v2::DiagnosticBlock::kSize / 2;
      // The kept length counts both headers plus half the block, so the cut falls inside the block
      // and the headers stay whole.
      out.bytes.resize(v2::TRDPMessageHeader::kSize + v2::FDUHeader::kSize + keep);
      note =
          fmt::format(", diagnostic block cut to {} of {} bytes", keep, v2::DiagnosticBlock::kSize);
      break;
    }
  }
  const auto& s = diag_.dhs_status_word;
  out.summary = fmt::format(
      "seq={} frame={} voltage={} current={} Em={} Emn={} cebd={} status={} channel={}{}",
      sequence_, diag_.frame_number, diag_.voltage, diag_.current, diag_.em, diag_.emn,
      diag_.cebdid, HexBytes(s.data(), s.size()), diag_.channel == 0x02 ? 'B' : 'A', note);
  return out;
}

}  // namespace korvane::tools
