#include "dhs/v2/records.hpp"

#include "dhs/shared/fields.hpp"

namespace korvane::dhs::v2 {

TRDPMessageHeader DecodeTRDPMessageHeader(
    std::span<const std::uint8_t, TRDPMessageHeader::kSize> b) noexcept {
  const FieldReader f(b);
  TRDPMessageHeader r;
  r.sequence_counter = f.U32<0>();
  r.protocol_version = f.Raw<4, 2>();
  r.msg_type = f.U16<6>();
  r.com_id = f.U32<8>();
  r.etb_topo_cnt = f.U32<12>();
  r.op_trn_topo_cnt = f.U32<16>();
  r.dataset_length = f.U32<20>();
  r.reserved = f.Raw<24, 4>();
  r.reply_com_id = f.U32<28>();
  r.reply_ip_address = f.U32<32>();
  r.header_fcs = f.U32<36>();
  return r;
}

std::array<std::uint8_t, TRDPMessageHeader::kSize> Encode(const TRDPMessageHeader& r) noexcept {
  FieldWriter<TRDPMessageHeader::kSize> f;
  f.U32<0>(r.sequence_counter);
  f.Raw<4>(r.protocol_version);
  f.U16<6>(r.msg_type);
  f.U32<8>(r.com_id);
  f.U32<12>(r.etb_topo_cnt);
  f.U32<16>(r.op_trn_topo_cnt);
  f.U32<20>(r.dataset_length);
  f.Raw<24>(r.reserved);
  f.U32<28>(r.reply_com_id);
  f.U32<32>(r.reply_ip_address);
  f.U32<36>(r.header_fcs);
  return f.bytes;
}

FDUHeader DecodeFDUHeader(std::span<const std::uint8_t, FDUHeader::kSize> b) noexcept {
  const FieldReader f(b);
  FDUHeader r;
  r.function_id = f.U8<0>();
  r.function_sub_id_and_channel_id = f.Raw<1, 2>();
  r.instance_info = f.U8<3>();
  r.control_info = f.U8<4>();
  r.life_sign = f.U8<5>();
  r.data_length = f.U16<6>();
  return r;
}

std::array<std::uint8_t, FDUHeader::kSize> Encode(const FDUHeader& r) noexcept {
  FieldWriter<FDUHeader::kSize> f;
  f.U8<0>(r.function_id);
  f.Raw<1>(r.function_sub_id_and_channel_id);
  f.U8<3>(r.instance_info);
  f.U8<4>(r.control_info);
  f.U8<5>(r.life_sign);
  f.U16<6>(r.data_length);
  return f.bytes;
}

DiagnosticBlock DecodeDiagnosticBlock(
    std::span<const std::uint8_t, DiagnosticBlock::kSize> b) noexcept {
  const FieldReader f(b);
  DiagnosticBlock r;
  r.frame_number = f.U32<0>();
  r.timestamp = f.U32<4>();
  r.dhsid = f.Raw<8, 16>();
  r.dhs_sw_major = f.U16<24>();
  r.dhs_sw_minor = f.U16<26>();
  r.dhs_status_word = f.Raw<28, 4>();
  r.nrjid = f.U32<32>();
  r.voltage = f.U32<36>();
  r.current = f.U32<40>();
  r.em = f.U32<44>();
  r.emn = f.U32<48>();
  r.er = f.U32<52>();
  r.ern = f.U32<56>();
  r.energy_quality_flag = f.U16<60>();
  r.tract = f.U8<62>();
  r.channel = f.U8<63>();
  r.channel_a_status = f.Raw<64, 2>();
  r.channel_b_status = f.Raw<66, 2>();
  r.cebdid = f.U32<68>();
  r.time = f.U32<72>();
  r.cebd_em = f.U16<76>();
  r.cebd_emn = f.U16<78>();
  r.cebd_er = f.U16<80>();
  r.cebd_ern = f.U16<82>();
  r.cebd_energy_quality_flag = f.U8<84>();
  r.location_quality_flag = f.U8<85>();
  r.time_quality_flag = f.U8<86>();
  r.cebd_tract = f.U8<87>();
  r.latitude = f.U32<88>();
  r.longitude = f.U32<92>();
  r.cpid = f.Raw<96, 20>();
  r.st_dig = f.U8<116>();
  r.dig = f.U8<117>();
  r.crc = f.Raw<118, 2>();
  return r;
}

std::array<std::uint8_t, DiagnosticBlock::kSize> Encode(const DiagnosticBlock& r) noexcept {
  FieldWriter<DiagnosticBlock::kSize> f;
  f.U32<0>(r.frame_number);
  f.U32<4>(r.timestamp);
  f.Raw<8>(r.dhsid);
  f.U16<24>(r.dhs_sw_major);
  f.U16<26>(r.dhs_sw_minor);
  f.Raw<28>(r.dhs_status_word);
  f.U32<32>(r.nrjid);
  f.U32<36>(r.voltage);
  f.U32<40>(r.current);
  f.U32<44>(r.em);
  f.U32<48>(r.emn);
  f.U32<52>(r.er);
  f.U32<56>(r.ern);
  f.U16<60>(r.energy_quality_flag);
  f.U8<62>(r.tract);
  f.U8<63>(r.channel);
  f.Raw<64>(r.channel_a_status);
  f.Raw<66>(r.channel_b_status);
  f.U32<68>(r.cebdid);
  f.U32<72>(r.time);
  f.U16<76>(r.cebd_em);
  f.U16<78>(r.cebd_emn);
  f.U16<80>(r.cebd_er);
  f.U16<82>(r.cebd_ern);
  f.U8<84>(r.cebd_energy_quality_flag);
  f.U8<85>(r.location_quality_flag);
  f.U8<86>(r.time_quality_flag);
  f.U8<87>(r.cebd_tract);
  f.U32<88>(r.latitude);
  f.U32<92>(r.longitude);
  f.Raw<96>(r.cpid);
  f.U8<116>(r.st_dig);
  f.U8<117>(r.dig);
  f.Raw<118>(r.crc);
  return f.bytes;
}

GPSBlock DecodeGPSBlock(std::span<const std::uint8_t, GPSBlock::kSize> b) noexcept {
  const FieldReader f(b);
  GPSBlock r;
  r.result = f.U32<0>();
  r.timestamp = f.U32<4>();
  r.latitude = f.Raw<8, 4>();
  r.longitude = f.Raw<12, 4>();
  r.altitude = f.U32<16>();
  r.direction = f.U32<20>();
  r.direction_of_travel = f.U32<24>();
  r.pk = f.U32<28>();
  r.speed = f.U16<32>();
  r.power = f.U16<34>();
  return r;
}

std::array<std::uint8_t, GPSBlock::kSize> Encode(const GPSBlock& r) noexcept {
  FieldWriter<GPSBlock::kSize> f;
  f.U32<0>(r.result);
  f.U32<4>(r.timestamp);
  f.Raw<8>(r.latitude);
  f.Raw<12>(r.longitude);
  f.U32<16>(r.altitude);
  f.U32<20>(r.direction);
  f.U32<24>(r.direction_of_travel);
  f.U32<28>(r.pk);
  f.U16<32>(r.speed);
  f.U16<34>(r.power);
  return f.bytes;
}

namespace {

template <typename R, typename Decode>
Result<R> ReadRecord(ByteReader& reader, Decode decode) noexcept {
  auto bytes = reader.Read<R::kSize>();
  if (!bytes) return Fail(bytes.error());
  return decode(*bytes);
}

}  // namespace

Result<TRDPMessageHeader> ReadTRDPMessageHeader(ByteReader& reader) noexcept {
  return ReadRecord<TRDPMessageHeader>(reader, DecodeTRDPMessageHeader);
}
Result<FDUHeader> ReadFDUHeader(ByteReader& reader) noexcept {
  return ReadRecord<FDUHeader>(reader, DecodeFDUHeader);
}
Result<DiagnosticBlock> ReadDiagnosticBlock(ByteReader& reader) noexcept {
  return ReadRecord<DiagnosticBlock>(reader, DecodeDiagnosticBlock);
}
Result<GPSBlock> ReadGPSBlock(ByteReader& reader) noexcept {
  return ReadRecord<GPSBlock>(reader, DecodeGPSBlock);
}

namespace {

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
  return fmt::format_to(out,
                        "{{FunctionID:{} FunctionSubIDAndChannelID:{} InstanceInfo:{} "
                        "ControlInfo:{} LifeSign:{} DataLength:{}}}",
                        r.function_id, Hex(r.function_sub_id_and_channel_id, sub), r.instance_info,
                        r.control_info, r.life_sign, r.data_length);
}

fmt::appender FormatRecord(const DiagnosticBlock& r, fmt::appender out) {
  std::array<char, 32> id;
  std::array<char, 8> status;
  std::array<char, 4> ch_a;
  std::array<char, 4> ch_b;
  std::array<char, 40> cpid;
  std::array<char, 4> crc;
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
  return fmt::format_to(out,
                        "{{Result:{} Timestamp:{} Latitude:{} Longitude:{} Altitude:{} "
                        "Direction:{} DirectionOfTravel:{} PK:{} Speed:{} Power:{}}}",
                        r.result, r.timestamp, Hex(r.latitude, lat), Hex(r.longitude, lon),
                        r.altitude, r.direction, r.direction_of_travel, r.pk, r.speed, r.power);
}

}  // namespace korvane::dhs::v2
