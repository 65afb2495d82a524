/*
 * Converts the four wire records between bytes, structs and log text. Decoding and encoding go
 * through the shared DecodeFields and EncodeFields, so no offsets are written out here. The Read
 * functions add the length check by taking the bytes from a ByteReader first. The FormatRecord
 * overloads write the text that the debug lines show, with numbers in decimal and byte arrays in
 * hex.
 */
#include "dhs/v2/records.hpp"

namespace korvane::dhs::v2 {

// The span's fixed extent makes the size part of the type, so neither this nor the other Decode
// functions check a length at run time.
TRDPMessageHeader DecodeTRDPMessageHeader(
    std::span<const std::uint8_t, TRDPMessageHeader::kSize> b) noexcept {
  return DecodeFields<TRDPMessageHeader>(b);
}
std::array<std::uint8_t, TRDPMessageHeader::kSize> Encode(const TRDPMessageHeader& r) noexcept {
  return EncodeFields(r);
}
// Stops the build if the record's layout no longer satisfies IsPacked; each record has the same
// guard.
static_assert(IsPacked<TRDPMessageHeader>());

FDUHeader DecodeFDUHeader(std::span<const std::uint8_t, FDUHeader::kSize> b) noexcept {
  return DecodeFields<FDUHeader>(b);
}
std::array<std::uint8_t, FDUHeader::kSize> Encode(const FDUHeader& r) noexcept {
  return EncodeFields(r);
}
static_assert(IsPacked<FDUHeader>());

DiagnosticBlock DecodeDiagnosticBlock(
    std::span<const std::uint8_t, DiagnosticBlock::kSize> b) noexcept {
  return DecodeFields<DiagnosticBlock>(b);
}
std::array<std::uint8_t, DiagnosticBlock::kSize> Encode(const DiagnosticBlock& r) noexcept {
  return EncodeFields(r);
}
static_assert(IsPacked<DiagnosticBlock>());

GPSBlock DecodeGPSBlock(std::span<const std::uint8_t, GPSBlock::kSize> b) noexcept {
  return DecodeFields<GPSBlock>(b);
}
std::array<std::uint8_t, GPSBlock::kSize> Encode(const GPSBlock& r) noexcept {
  return EncodeFields(r);
}
static_assert(IsPacked<GPSBlock>());

namespace {

// Common body of the four Read functions. A short read returns the reader's own error and leaves
// its position alone: for a 120-byte diagnostic block, 119 bytes left give kErrUnexpectedEndOfData
// and none left give kErrEndOfData.
template <typename R>
Result<R> ReadRecord(ByteReader& reader) noexcept {
  auto bytes = reader.Read<R::kSize>();
  if (!bytes) return Fail(bytes.error());
  // The bytes are a view into the datagram, but the record is returned by value.
  return DecodeFields<R>(*bytes);
}

}  // namespace

Result<TRDPMessageHeader> ReadTRDPMessageHeader(ByteReader& reader) noexcept {
  return ReadRecord<TRDPMessageHeader>(reader);
}
// The walk calls this only while bytes remain, so a stray tail too short for a header shows up
// there as "unexpected end of data", not as "end of data".
Result<FDUHeader> ReadFDUHeader(ByteReader& reader) noexcept {
  return ReadRecord<FDUHeader>(reader);
}
Result<DiagnosticBlock> ReadDiagnosticBlock(ByteReader& reader) noexcept {
  return ReadRecord<DiagnosticBlock>(reader);
}
Result<GPSBlock> ReadGPSBlock(ByteReader& reader) noexcept { return ReadRecord<GPSBlock>(reader); }

namespace {

// Writes two lowercase digits per byte, high half first, so {0x01, 0x00} becomes "0100". The
// result is a view into `buffer`, without a closing zero: the buffer must live until the text is
// formatted, and each field in one format call needs its own. A buffer that is not exactly twice
// the array's size does not compile.
template <std::size_t W>
std::string_view Hex(const std::array<std::uint8_t, W>& bytes, std::array<char, 2 * W>& buffer) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  for (std::size_t i = 0; i < W; ++i) {
    buffer[2 * i] = kDigits[bytes[i] >> 4];
    buffer[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return {buffer.data(), buffer.size()};
}

}  // namespace

// Doubled braces in the format string print as single ones. The message type comes out in decimal,
// so 0x5064 reads 20580.
fmt::appender FormatRecord(const TRDPMessageHeader& r, fmt::appender out) {
  std::array<char, 4> pv;
  std::array<char, 8> reserved;
  return fmt::format_to(out,
                        "{{SequenceCounter:{} ProtocolVersion:{} MsgType:{} ComID:{} EtbTopoCnt:{} "
                        "OpTrnTopoCnt:{} DatasetLength:{} Reserved:{} ReplyComID:{} "
                        "ReplyIPAddress:{} HeaderFCS:{}}}",
                        r.sequence_counter, Hex(r.protocol_version, pv), r.msg_type, r.com_id,
                        r.etb_topo_cnt, r.op_trn_topo_cnt, r.dataset_length,
                        Hex(r.reserved, reserved), r.reply_com_id, r.reply_ip_address,
                        r.header_fcs);
}

fmt::appender FormatRecord(const FDUHeader& r, fmt::appender out) {
  std::array<char, 4> sub;
  // Single-byte fields such as the life sign are printed by fmt as numbers, not as characters.
  return fmt::format_to(out,
                        "{{FunctionID:{} FunctionSubIDAndChannelID:{} InstanceInfo:{} "
                        "ControlInfo:{} LifeSign:{} DataLength:{}}}",
                        r.function_id, Hex(r.function_sub_id_and_channel_id, sub), r.instance_info,
                        r.control_info, r.life_sign, r.data_length);
}

fmt::appender FormatRecord(const DiagnosticBlock& r, fmt::appender out) {
  // The identifier is logged as raw hex, unlike the property text: "DHS00042" starts
  // 4448533030303432, and its zero padding is shown too.
  std::array<char, 32> id;
  std::array<char, 8> status;
  std::array<char, 4> ch_a;
  std::array<char, 4> ch_b;
  std::array<char, 40> cpid;
  std::array<char, 4> crc;
  // The record is written in two calls. This one opens the brace and ends with a space, the next
  // one closes it, and `out` must be carried over so that the second part lands after the first.
  out = fmt::format_to(out,
                       "{{FrameNumber:{} Timestamp:{} DHSID:{} DHSSwMajor:{} DHSSwMinor:{} "
                       "DHSStatusWord:{} NRJID:{} Voltage:{} Current:{} Em:{} Emn:{} Er:{} Ern:{} "
                       "EnergyQualityFlag:{} Tract:{} Channel:{} ChannelAStatus:{} "
                       "ChannelBStatus:{} ",
                       r.frame_number, r.timestamp, Hex(r.dhsid, id), r.dhs_sw_major,
                       r.dhs_sw_minor, Hex(r.dhs_status_word, status), r.nrjid, r.voltage,
                       r.current, r.em, r.emn, r.er, r.ern, r.energy_quality_flag, r.tract,
                       r.channel, Hex(r.channel_a_status, ch_a), Hex(r.channel_b_status, ch_b));
  return fmt::format_to(out,
                        "CEBDID:{} Time:{} CEBDEm:{} CEBDEmn:{} CEBDEr:{} CEBDErn:{} "
                        "CEBDEnergyQualityFlag:{} LocationQualityFlag:{} TimeQualityFlag:{} "
                        "CEBDTract:{} Latitude:{} Longitude:{} CPID:{} StDIG:{} DIG:{} CRC:{}}}",
                        r.cebdid, r.time, r.cebd_em, r.cebd_emn, r.cebd_er, r.cebd_ern,
                        r.cebd_energy_quality_flag, r.location_quality_flag, r.time_quality_flag,
                        r.cebd_tract, r.latitude, r.longitude, Hex(r.cpid, cpid), r.st_dig, r.dig,
                        Hex(r.crc, crc));
}

fmt::appender FormatRecord(const GPSBlock& r, fmt::appender out) {
  std::array<char, 8> lat;
  std::array<char, 8> lon;
  // Latitude and longitude are byte arrays in this record and appear as hex, for example 031f3e35,
  // whereas the diagnostic block prints its own as decimal numbers.
  return fmt::format_to(out,
                        "{{Result:{} Timestamp:{} Latitude:{} Longitude:{} Altitude:{} "
                        "Direction:{} DirectionOfTravel:{} PK:{} Speed:{} Power:{}}}",
                        r.result, r.timestamp, Hex(r.latitude, lat), Hex(r.longitude, lon),
                        r.altitude, r.direction, r.direction_of_travel, r.pk, r.speed, r.power);
}

}  // namespace korvane::dhs::v2
