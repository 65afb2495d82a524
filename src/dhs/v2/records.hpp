/*
 * Pairs each fixed-size record with a Describe template that hands a visitor every field together
 * with its byte offset, so the layout stands apart from whatever is done with it. Bytes become a
 * record in two ways: the Read functions take them from a ByteReader and may fail, while the
 * Decode functions take a span of exactly the record's size and have no error to return. Encode
 * goes the other way and gives an array of that same size. The formatter specializations at the
 * end share one base, which passes each record to the FormatRecord overload for its type.
 */
#pragma once

// The wire records of the second-generation DHS link: the TRDP process-data header, the FDU frame
// header, and the diagnostic and GPS blocks an FDU frame carries. All are packed big-endian
// layouts, each stated once by its Describe function (dhs/shared/fields.hpp); byte arrays are
// kept as they stand.
//
//   ByteReader reader(datagram);
//   Result<TRDPMessageHeader> header = ReadTRDPMessageHeader(reader);
//   std::array<std::uint8_t, 8> wire = Encode(fdu_header);
// fmt prints every record with all its fields (for debug lines).
// Thread-safety: plain values and stateless functions.

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/error.hpp"
#include "dhs/shared/fields.hpp"
#include "dhs/v2/byte_reader.hpp"

namespace korvane::dhs::v2 {

// The fields' widths add up to kSize with no gap: nine 4-byte fields and two 2-byte ones make 40.
// Bytes without a meaning here, such as reserved, still need a field to keep that true.
struct TRDPMessageHeader {
  static constexpr std::size_t kSize = 40;

  std::uint32_t sequence_counter = 0;
  std::array<std::uint8_t, 2> protocol_version{};
  std::uint16_t msg_type = 0;
  std::uint32_t com_id = 0;
  std::uint32_t etb_topo_cnt = 0;
  std::uint32_t op_trn_topo_cnt = 0;
  std::uint32_t dataset_length = 0;
  std::array<std::uint8_t, 4> reserved{};
  std::uint32_t reply_com_id = 0;
  std::uint32_t reply_ip_address = 0;
  std::uint32_t header_fcs = 0;

  // Compares every field, reserved and header_fcs included, so two headers that differ only in
  // sequence_counter are unequal.
  friend bool operator==(const TRDPMessageHeader&, const TRDPMessageHeader&) = default;
};

// Each offset is the previous offset plus the previous field's width: protocol_version starts at 4
// and takes 2 bytes, so msg_type starts at 6. The last field, header_fcs, starts at 36 and ends at
// 40, which is kSize. Widening a field therefore means moving every later offset and raising kSize
// with it.
template <typename V>
constexpr void Describe(V& v, RecordRef<TRDPMessageHeader> auto& r) {
  v(At<0>{}, r.sequence_counter);
  v(At<4>{}, r.protocol_version);
  v(At<6>{}, r.msg_type);
  v(At<8>{}, r.com_id);
  v(At<12>{}, r.etb_topo_cnt);
  v(At<16>{}, r.op_trn_topo_cnt);
  v(At<20>{}, r.dataset_length);
  v(At<24>{}, r.reserved);
  v(At<28>{}, r.reply_com_id);
  v(At<32>{}, r.reply_ip_address);
  v(At<36>{}, r.header_fcs);
}

struct FDUHeader {
  static constexpr std::size_t kSize = 8;

  std::uint8_t function_id = 0;
  // Two values share these bytes, so they stay raw; a reader has to split them itself, and no byte
  // order is applied.
  std::array<std::uint8_t, 2> function_sub_id_and_channel_id{};
  std::uint8_t instance_info = 0;
  std::uint8_t control_info = 0;
  std::uint8_t life_sign = 0;
  std::uint16_t data_length = 0;  // bytes of the block that follows; tells its kind

  friend bool operator==(const FDUHeader&, const FDUHeader&) = default;
};

// The 2-byte array at offset 1 pushes instance_info to 3, and data_length at 6 ends the header at
// 8. The offsets, not the struct's memory layout, decide the wire positions, so compiler padding
// has no effect on them.
template <typename V>
constexpr void Describe(V& v, RecordRef<FDUHeader> auto& r) {
  v(At<0>{}, r.function_id);
  v(At<1>{}, r.function_sub_id_and_channel_id);
  v(At<3>{}, r.instance_info);
  v(At<4>{}, r.control_info);
  v(At<5>{}, r.life_sign);
  v(At<6>{}, r.data_length);
}

struct DiagnosticBlock {
  static constexpr std::size_t kSize = 120;

  std::uint32_t frame_number = 0;
  std::uint32_t timestamp = 0;
  std::array<std::uint8_t, 16> dhsid{};
  std::uint16_t dhs_sw_major = 0;
  std::uint16_t dhs_sw_minor = 0;
  std::array<std::uint8_t, 4> dhs_status_word{};
  std::uint32_t nrjid = 0;
  std::uint32_t voltage = 0;
  std::uint32_t current = 0;
  std::uint32_t em = 0;
  std::uint32_t emn = 0;
  std::uint32_t er = 0;
  std::uint32_t ern = 0;
  // Two bytes here, but cebd_energy_quality_flag below has one, so the two groups of readings
  // cannot share a layout.
  std::uint16_t energy_quality_flag = 0;
  std::uint8_t tract = 0;
  std::uint8_t channel = 0;  // bit 0x02 chooses channel B
  std::array<std::uint8_t, 2> channel_a_status{};
  std::array<std::uint8_t, 2> channel_b_status{};
  std::uint32_t cebdid = 0;
  std::uint32_t time = 0;
  // The four cebd_ readings are half as wide as em, emn, er and ern above: 70000 fits there, but
  // the largest value here is 65535.
  std::uint16_t cebd_em = 0;
  std::uint16_t cebd_emn = 0;
  std::uint16_t cebd_er = 0;
  std::uint16_t cebd_ern = 0;
  std::uint8_t cebd_energy_quality_flag = 0;
  std::uint8_t location_quality_flag = 0;
  std::uint8_t time_quality_flag = 0;
  std::uint8_t cebd_tract = 0;
  std::uint32_t latitude = 0;
  std::uint32_t longitude = 0;
  std::array<std::uint8_t, 20> cpid{};
  std::uint8_t st_dig = 0;
  std::uint8_t dig = 0;
  std::array<std::uint8_t, 2> crc{};  // never verified

  friend bool operator==(const DiagnosticBlock&, const DiagnosticBlock&) = default;
};

// Single-byte fields come in runs that keep the wider ones on even offsets: tract at 62 and
// channel at 63 lead to the status bytes at 64, and the four bytes from 84 to 87 lead to latitude
// at 88. The 20 bytes of cpid run from 96 to 115, and crc fills 118 and 119, the last two of 120.
template <typename V>
constexpr void Describe(V& v, RecordRef<DiagnosticBlock> auto& r) {
  v(At<0>{}, r.frame_number);
  v(At<4>{}, r.timestamp);
  v(At<8>{}, r.dhsid);
  v(At<24>{}, r.dhs_sw_major);
  v(At<26>{}, r.dhs_sw_minor);
  v(At<28>{}, r.dhs_status_word);
  v(At<32>{}, r.nrjid);
  v(At<36>{}, r.voltage);
  v(At<40>{}, r.current);
  v(At<44>{}, r.em);
  v(At<48>{}, r.emn);
  v(At<52>{}, r.er);
  v(At<56>{}, r.ern);
  v(At<60>{}, r.energy_quality_flag);
  v(At<62>{}, r.tract);
  v(At<63>{}, r.channel);
  v(At<64>{}, r.channel_a_status);
  v(At<66>{}, r.channel_b_status);
  v(At<68>{}, r.cebdid);
  v(At<72>{}, r.time);
  v(At<76>{}, r.cebd_em);
  v(At<78>{}, r.cebd_emn);
  v(At<80>{}, r.cebd_er);
  v(At<82>{}, r.cebd_ern);
  v(At<84>{}, r.cebd_energy_quality_flag);
  v(At<85>{}, r.location_quality_flag);
  v(At<86>{}, r.time_quality_flag);
  v(At<87>{}, r.cebd_tract);
  v(At<88>{}, r.latitude);
  v(At<92>{}, r.longitude);
  v(At<96>{}, r.cpid);
  v(At<116>{}, r.st_dig);
  v(At<117>{}, r.dig);
  v(At<118>{}, r.crc);
}

struct GPSBlock {
  // Has to differ from DiagnosticBlock::kSize, because a frame's data_length is what tells the two
  // kinds of block apart.
  static constexpr std::size_t kSize = 36;

  std::uint32_t result = 0;
  std::uint32_t timestamp = 0;
  // Raw bytes in wire order, unlike the integer latitude and longitude of DiagnosticBlock, so the
  // positions of the two blocks cannot be compared or assigned directly.
  std::array<std::uint8_t, 4> latitude{};
  std::array<std::uint8_t, 4> longitude{};
  std::uint32_t altitude = 0;
  std::uint32_t direction = 0;
  std::uint32_t direction_of_travel = 0;
  std::uint32_t pk = 0;
  std::uint16_t speed = 0;
  std::uint16_t power = 0;

  friend bool operator==(const GPSBlock&, const GPSBlock&) = default;
};

// Eight 4-byte fields fill offsets 0 to 31, then speed at 32 and power at 34 bring the end to 36.
template <typename V>
constexpr void Describe(V& v, RecordRef<GPSBlock> auto& r) {
  v(At<0>{}, r.result);
  v(At<4>{}, r.timestamp);
  v(At<8>{}, r.latitude);
  v(At<12>{}, r.longitude);
  v(At<16>{}, r.altitude);
  v(At<20>{}, r.direction);
  v(At<24>{}, r.direction_of_travel);
  v(At<28>{}, r.pk);
  v(At<32>{}, r.speed);
  v(At<34>{}, r.power);
}

// The span's fixed extent makes the length a matter for the caller: a span of run-time length has
// to be cut to exactly 40 bytes before it converts. No error can come back, so a field with an
// unexpected value is not reported here.
TRDPMessageHeader DecodeTRDPMessageHeader(
    std::span<const std::uint8_t, TRDPMessageHeader::kSize> b) noexcept;
FDUHeader DecodeFDUHeader(std::span<const std::uint8_t, FDUHeader::kSize> b) noexcept;
DiagnosticBlock DecodeDiagnosticBlock(
    std::span<const std::uint8_t, DiagnosticBlock::kSize> b) noexcept;
GPSBlock DecodeGPSBlock(std::span<const std::uint8_t, GPSBlock::kSize> b) noexcept;

// One name serves all four records because the argument's type picks the overload, and the array's
// size follows from that record's kSize.
std::array<std::uint8_t, TRDPMessageHeader::kSize> Encode(const TRDPMessageHeader& r) noexcept;
std::array<std::uint8_t, FDUHeader::kSize> Encode(const FDUHeader& r) noexcept;
std::array<std::uint8_t, DiagnosticBlock::kSize> Encode(const DiagnosticBlock& r) noexcept;
std::array<std::uint8_t, GPSBlock::kSize> Encode(const GPSBlock& r) noexcept;

// One record from the reader, or kErrEndOfData / kErrUnexpectedEndOfData on a short read.
Result<TRDPMessageHeader> ReadTRDPMessageHeader(ByteReader& reader) noexcept;
Result<FDUHeader> ReadFDUHeader(ByteReader& reader) noexcept;
Result<DiagnosticBlock> ReadDiagnosticBlock(ByteReader& reader) noexcept;
Result<GPSBlock> ReadGPSBlock(ByteReader& reader) noexcept;

// "{Field:value ...}" with byte arrays in hex; used by the formatters below.
fmt::appender FormatRecord(const TRDPMessageHeader& r, fmt::appender out);
fmt::appender FormatRecord(const FDUHeader& r, fmt::appender out);
fmt::appender FormatRecord(const DiagnosticBlock& r, fmt::appender out);
fmt::appender FormatRecord(const GPSBlock& r, fmt::appender out);

}  // namespace korvane::dhs::v2

namespace korvane::dhs::v2::detail {
struct RecordFormatter {
  // Consumes nothing, so only a plain {} works; fmt rejects a specification such as {:x} because
  // parsing has to stop at the closing brace.
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  template <typename R>
  auto format(const R& r, fmt::format_context& ctx) const {
    // Overload resolution on the type of r chooses the function, so a new record needs its own
    // FormatRecord as well as a specialization below.
    return FormatRecord(r, ctx.out());
  }
};
}  // namespace korvane::dhs::v2::detail

// Stands outside the project's namespaces because a template can be specialized only from a scope
// that encloses it. It has to be visible wherever a record is formatted.
template <>
struct fmt::formatter<korvane::dhs::v2::TRDPMessageHeader>
    : korvane::dhs::v2::detail::RecordFormatter {};
template <>
struct fmt::formatter<korvane::dhs::v2::FDUHeader> : korvane::dhs::v2::detail::RecordFormatter {};
template <>
struct fmt::formatter<korvane::dhs::v2::DiagnosticBlock>
    : korvane::dhs::v2::detail::RecordFormatter {};
template <>
struct fmt::formatter<korvane::dhs::v2::GPSBlock> : korvane::dhs::v2::detail::RecordFormatter {};
