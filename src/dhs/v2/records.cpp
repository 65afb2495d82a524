#include "dhs/v2/records.hpp"

#include "dhs/v2/detail/fields.hpp"

namespace korvane::dhs::v2 {

using detail::FieldReader;
using detail::FieldWriter;

TRDPMessageHeader decodeTRDPMessageHeader(
    std::span<const std::uint8_t, TRDPMessageHeader::kSize> b) noexcept {
  const FieldReader f(b);
  TRDPMessageHeader r;
  r.SequenceCounter = f.u32<0>();
  r.ProtocolVersion = f.raw<4, 2>();
  r.MsgType = f.u16<6>();
  r.ComID = f.u32<8>();
  r.EtbTopoCnt = f.u32<12>();
  r.OpTrnTopoCnt = f.u32<16>();
  r.DatasetLength = f.u32<20>();
  r.Reserved = f.raw<24, 4>();
  r.ReplyComID = f.u32<28>();
  r.ReplyIPAddress = f.u32<32>();
  r.HeaderFCS = f.u32<36>();
  return r;
}

std::array<std::uint8_t, TRDPMessageHeader::kSize> encode(const TRDPMessageHeader& r) noexcept {
  FieldWriter<TRDPMessageHeader::kSize> f;
  f.u32<0>(r.SequenceCounter);
  f.raw<4>(r.ProtocolVersion);
  f.u16<6>(r.MsgType);
  f.u32<8>(r.ComID);
  f.u32<12>(r.EtbTopoCnt);
  f.u32<16>(r.OpTrnTopoCnt);
  f.u32<20>(r.DatasetLength);
  f.raw<24>(r.Reserved);
  f.u32<28>(r.ReplyComID);
  f.u32<32>(r.ReplyIPAddress);
  f.u32<36>(r.HeaderFCS);
  return f.bytes;
}

FDUHeader decodeFDUHeader(std::span<const std::uint8_t, FDUHeader::kSize> b) noexcept {
  const FieldReader f(b);
  FDUHeader r;
  r.FunctionID = f.u8<0>();
  r.FunctionSubIDAndChannelID = f.raw<1, 2>();
  r.InstanceInfo = f.u8<3>();
  r.ControlInfo = f.u8<4>();
  r.LifeSign = f.u8<5>();
  r.DataLength = f.u16<6>();
  return r;
}

std::array<std::uint8_t, FDUHeader::kSize> encode(const FDUHeader& r) noexcept {
  FieldWriter<FDUHeader::kSize> f;
  f.u8<0>(r.FunctionID);
  f.raw<1>(r.FunctionSubIDAndChannelID);
  f.u8<3>(r.InstanceInfo);
  f.u8<4>(r.ControlInfo);
  f.u8<5>(r.LifeSign);
  f.u16<6>(r.DataLength);
  return f.bytes;
}

DiagnosticBlock decodeDiagnosticBlock(
    std::span<const std::uint8_t, DiagnosticBlock::kSize> b) noexcept {
  const FieldReader f(b);
  DiagnosticBlock r;
  r.FrameNumber = f.u32<0>();
  r.Timestamp = f.u32<4>();
  r.DHSID = f.raw<8, 16>();
  r.DHSSwMajor = f.u16<24>();
  r.DHSSwMinor = f.u16<26>();
  r.DHSStatusWord = f.raw<28, 4>();
  r.NRJID = f.u32<32>();
  r.Voltage = f.u32<36>();
  r.Current = f.u32<40>();
  r.Em = f.u32<44>();
  r.Emn = f.u32<48>();
  r.Er = f.u32<52>();
  r.Ern = f.u32<56>();
  r.EnergyQualityFlag = f.u16<60>();
  r.Tract = f.u8<62>();
  r.Channel = f.u8<63>();
  r.ChannelAStatus = f.raw<64, 2>();
  r.ChannelBStatus = f.raw<66, 2>();
  r.CEBDID = f.u32<68>();
  r.Time = f.u32<72>();
  r.CEBDEm = f.u16<76>();
  r.CEBDEmn = f.u16<78>();
  r.CEBDEr = f.u16<80>();
  r.CEBDErn = f.u16<82>();
  r.CEBDEnergyQualityFlag = f.u8<84>();
  r.LocationQualityFlag = f.u8<85>();
  r.TimeQualityFlag = f.u8<86>();
  r.CEBDTract = f.u8<87>();
  r.Latitude = f.u32<88>();
  r.Longitude = f.u32<92>();
  r.CPID = f.raw<96, 20>();
  r.StDIG = f.u8<116>();
  r.DIG = f.u8<117>();
  r.CRC = f.raw<118, 2>();
  return r;
}

std::array<std::uint8_t, DiagnosticBlock::kSize> encode(const DiagnosticBlock& r) noexcept {
  FieldWriter<DiagnosticBlock::kSize> f;
  f.u32<0>(r.FrameNumber);
  f.u32<4>(r.Timestamp);
  f.raw<8>(r.DHSID);
  f.u16<24>(r.DHSSwMajor);
  f.u16<26>(r.DHSSwMinor);
  f.raw<28>(r.DHSStatusWord);
  f.u32<32>(r.NRJID);
  f.u32<36>(r.Voltage);
  f.u32<40>(r.Current);
  f.u32<44>(r.Em);
  f.u32<48>(r.Emn);
  f.u32<52>(r.Er);
  f.u32<56>(r.Ern);
  f.u16<60>(r.EnergyQualityFlag);
  f.u8<62>(r.Tract);
  f.u8<63>(r.Channel);
  f.raw<64>(r.ChannelAStatus);
  f.raw<66>(r.ChannelBStatus);
  f.u32<68>(r.CEBDID);
  f.u32<72>(r.Time);
  f.u16<76>(r.CEBDEm);
  f.u16<78>(r.CEBDEmn);
  f.u16<80>(r.CEBDEr);
  f.u16<82>(r.CEBDErn);
  f.u8<84>(r.CEBDEnergyQualityFlag);
  f.u8<85>(r.LocationQualityFlag);
  f.u8<86>(r.TimeQualityFlag);
  f.u8<87>(r.CEBDTract);
  f.u32<88>(r.Latitude);
  f.u32<92>(r.Longitude);
  f.raw<96>(r.CPID);
  f.u8<116>(r.StDIG);
  f.u8<117>(r.DIG);
  f.raw<118>(r.CRC);
  return f.bytes;
}

GPSBlock decodeGPSBlock(std::span<const std::uint8_t, GPSBlock::kSize> b) noexcept {
  const FieldReader f(b);
  GPSBlock r;
  r.Result = f.u32<0>();
  r.Timestamp = f.u32<4>();
  r.Latitude = f.raw<8, 4>();
  r.Longitude = f.raw<12, 4>();
  r.Altitude = f.u32<16>();
  r.Direction = f.u32<20>();
  r.DirectionOfTravel = f.u32<24>();
  r.PK = f.u32<28>();
  r.Speed = f.u16<32>();
  r.Power = f.u16<34>();
  return r;
}

std::array<std::uint8_t, GPSBlock::kSize> encode(const GPSBlock& r) noexcept {
  FieldWriter<GPSBlock::kSize> f;
  f.u32<0>(r.Result);
  f.u32<4>(r.Timestamp);
  f.raw<8>(r.Latitude);
  f.raw<12>(r.Longitude);
  f.u32<16>(r.Altitude);
  f.u32<20>(r.Direction);
  f.u32<24>(r.DirectionOfTravel);
  f.u32<28>(r.PK);
  f.u16<32>(r.Speed);
  f.u16<34>(r.Power);
  return f.bytes;
}

namespace {

template <typename R, typename Decode>
Result<R> readRecord(ByteReader& reader, Decode decode) noexcept {
  auto bytes = reader.read<R::kSize>();
  if (!bytes) return fail(bytes.error());
  return decode(*bytes);
}

}  // namespace

Result<TRDPMessageHeader> readTRDPMessageHeader(ByteReader& reader) noexcept {
  return readRecord<TRDPMessageHeader>(reader, decodeTRDPMessageHeader);
}
Result<FDUHeader> readFDUHeader(ByteReader& reader) noexcept {
  return readRecord<FDUHeader>(reader, decodeFDUHeader);
}
Result<DiagnosticBlock> readDiagnosticBlock(ByteReader& reader) noexcept {
  return readRecord<DiagnosticBlock>(reader, decodeDiagnosticBlock);
}
Result<GPSBlock> readGPSBlock(ByteReader& reader) noexcept {
  return readRecord<GPSBlock>(reader, decodeGPSBlock);
}

namespace {

template <std::size_t W>
std::string_view hex(const std::array<std::uint8_t, W>& bytes, std::array<char, 2 * W>& buffer) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  for (std::size_t i = 0; i < W; ++i) {
    buffer[2 * i] = kDigits[bytes[i] >> 4];
    buffer[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return {buffer.data(), buffer.size()};
}

}  // namespace

fmt::appender formatRecord(const TRDPMessageHeader& r, fmt::appender out) {
  std::array<char, 4> pv;
  std::array<char, 8> reserved;
  return fmt::format_to(out,
                        "{{SequenceCounter:{} ProtocolVersion:{} MsgType:{} ComID:{} EtbTopoCnt:{} "
                        "OpTrnTopoCnt:{} DatasetLength:{} Reserved:{} ReplyComID:{} "
                        "ReplyIPAddress:{} HeaderFCS:{}}}",
                        r.SequenceCounter, hex(r.ProtocolVersion, pv), r.MsgType, r.ComID,
                        r.EtbTopoCnt, r.OpTrnTopoCnt, r.DatasetLength, hex(r.Reserved, reserved),
                        r.ReplyComID, r.ReplyIPAddress, r.HeaderFCS);
}

fmt::appender formatRecord(const FDUHeader& r, fmt::appender out) {
  std::array<char, 4> sub;
  return fmt::format_to(out,
                        "{{FunctionID:{} FunctionSubIDAndChannelID:{} InstanceInfo:{} "
                        "ControlInfo:{} LifeSign:{} DataLength:{}}}",
                        r.FunctionID, hex(r.FunctionSubIDAndChannelID, sub), r.InstanceInfo,
                        r.ControlInfo, r.LifeSign, r.DataLength);
}

fmt::appender formatRecord(const DiagnosticBlock& r, fmt::appender out) {
  std::array<char, 32> id;
  std::array<char, 8> status;
  std::array<char, 4> chA;
  std::array<char, 4> chB;
  std::array<char, 40> cpid;
  std::array<char, 4> crc;
  out = fmt::format_to(out,
                       "{{FrameNumber:{} Timestamp:{} DHSID:{} DHSSwMajor:{} DHSSwMinor:{} "
                       "DHSStatusWord:{} NRJID:{} Voltage:{} Current:{} Em:{} Emn:{} Er:{} Ern:{} "
                       "EnergyQualityFlag:{} Tract:{} Channel:{} ChannelAStatus:{} "
                       "ChannelBStatus:{} ",
                       r.FrameNumber, r.Timestamp, hex(r.DHSID, id), r.DHSSwMajor, r.DHSSwMinor,
                       hex(r.DHSStatusWord, status), r.NRJID, r.Voltage, r.Current, r.Em, r.Emn,
                       r.Er, r.Ern, r.EnergyQualityFlag, r.Tract, r.Channel,
                       hex(r.ChannelAStatus, chA), hex(r.ChannelBStatus, chB));
  return fmt::format_to(out,
                        "CEBDID:{} Time:{} CEBDEm:{} CEBDEmn:{} CEBDEr:{} CEBDErn:{} "
                        "CEBDEnergyQualityFlag:{} LocationQualityFlag:{} TimeQualityFlag:{} "
                        "CEBDTract:{} Latitude:{} Longitude:{} CPID:{} StDIG:{} DIG:{} CRC:{}}}",
                        r.CEBDID, r.Time, r.CEBDEm, r.CEBDEmn, r.CEBDEr, r.CEBDErn,
                        r.CEBDEnergyQualityFlag, r.LocationQualityFlag, r.TimeQualityFlag,
                        r.CEBDTract, r.Latitude, r.Longitude, hex(r.CPID, cpid), r.StDIG, r.DIG,
                        hex(r.CRC, crc));
}

fmt::appender formatRecord(const GPSBlock& r, fmt::appender out) {
  std::array<char, 8> lat;
  std::array<char, 8> lon;
  return fmt::format_to(out,
                        "{{Result:{} Timestamp:{} Latitude:{} Longitude:{} Altitude:{} "
                        "Direction:{} DirectionOfTravel:{} PK:{} Speed:{} Power:{}}}",
                        r.Result, r.Timestamp, hex(r.Latitude, lat), hex(r.Longitude, lon),
                        r.Altitude, r.Direction, r.DirectionOfTravel, r.PK, r.Speed, r.Power);
}

}  // namespace korvane::dhs::v2
