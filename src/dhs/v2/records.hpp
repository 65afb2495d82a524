#pragma once

// The wire records of the second-generation DHS link: the TRDP process-data header, the FDU frame
// header, and the diagnostic and GPS blocks an FDU frame carries. All are packed big-endian
// layouts; byte arrays are kept as they stand.
//
//   ByteReader reader(datagram);
//   Result<TRDPMessageHeader> header = readTRDPMessageHeader(reader);
//   std::array<std::uint8_t, 8> wire = encode(FDUHeader{...});
// fmt prints every record with all its fields (for debug lines).
// Thread-safety: plain values and stateless functions.

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/error.hpp"
#include "dhs/v2/byte_reader.hpp"

namespace korvane::dhs::v2 {

struct TRDPMessageHeader {
  static constexpr std::size_t kSize = 40;

  std::uint32_t SequenceCounter = 0;
  std::array<std::uint8_t, 2> ProtocolVersion{};
  std::uint16_t MsgType = 0;
  std::uint32_t ComID = 0;
  std::uint32_t EtbTopoCnt = 0;
  std::uint32_t OpTrnTopoCnt = 0;
  std::uint32_t DatasetLength = 0;
  std::array<std::uint8_t, 4> Reserved{};
  std::uint32_t ReplyComID = 0;
  std::uint32_t ReplyIPAddress = 0;
  std::uint32_t HeaderFCS = 0;

  friend bool operator==(const TRDPMessageHeader&, const TRDPMessageHeader&) = default;
};

struct FDUHeader {
  static constexpr std::size_t kSize = 8;

  std::uint8_t FunctionID = 0;
  std::array<std::uint8_t, 2> FunctionSubIDAndChannelID{};
  std::uint8_t InstanceInfo = 0;
  std::uint8_t ControlInfo = 0;
  std::uint8_t LifeSign = 0;
  std::uint16_t DataLength = 0;  // bytes of the block that follows; tells its kind

  friend bool operator==(const FDUHeader&, const FDUHeader&) = default;
};

struct DiagnosticBlock {
  static constexpr std::size_t kSize = 120;

  std::uint32_t FrameNumber = 0;
  std::uint32_t Timestamp = 0;
  std::array<std::uint8_t, 16> DHSID{};
  std::uint16_t DHSSwMajor = 0;
  std::uint16_t DHSSwMinor = 0;
  std::array<std::uint8_t, 4> DHSStatusWord{};
  std::uint32_t NRJID = 0;
  std::uint32_t Voltage = 0;
  std::uint32_t Current = 0;
  std::uint32_t Em = 0;
  std::uint32_t Emn = 0;
  std::uint32_t Er = 0;
  std::uint32_t Ern = 0;
  std::uint16_t EnergyQualityFlag = 0;
  std::uint8_t Tract = 0;
  std::uint8_t Channel = 0;  // bit 0x02 chooses channel B
  std::array<std::uint8_t, 2> ChannelAStatus{};
  std::array<std::uint8_t, 2> ChannelBStatus{};
  std::uint32_t CEBDID = 0;
  std::uint32_t Time = 0;
  std::uint16_t CEBDEm = 0;
  std::uint16_t CEBDEmn = 0;
  std::uint16_t CEBDEr = 0;
  std::uint16_t CEBDErn = 0;
  std::uint8_t CEBDEnergyQualityFlag = 0;
  std::uint8_t LocationQualityFlag = 0;
  std::uint8_t TimeQualityFlag = 0;
  std::uint8_t CEBDTract = 0;
  std::uint32_t Latitude = 0;
  std::uint32_t Longitude = 0;
  std::array<std::uint8_t, 20> CPID{};
  std::uint8_t StDIG = 0;
  std::uint8_t DIG = 0;
  std::array<std::uint8_t, 2> CRC{};  // never verified

  friend bool operator==(const DiagnosticBlock&, const DiagnosticBlock&) = default;
};

struct GPSBlock {
  static constexpr std::size_t kSize = 36;

  std::uint32_t Result = 0;
  std::uint32_t Timestamp = 0;
  std::array<std::uint8_t, 4> Latitude{};
  std::array<std::uint8_t, 4> Longitude{};
  std::uint32_t Altitude = 0;
  std::uint32_t Direction = 0;
  std::uint32_t DirectionOfTravel = 0;
  std::uint32_t PK = 0;
  std::uint16_t Speed = 0;
  std::uint16_t Power = 0;

  friend bool operator==(const GPSBlock&, const GPSBlock&) = default;
};

TRDPMessageHeader decodeTRDPMessageHeader(
    std::span<const std::uint8_t, TRDPMessageHeader::kSize> b) noexcept;
FDUHeader decodeFDUHeader(std::span<const std::uint8_t, FDUHeader::kSize> b) noexcept;
DiagnosticBlock decodeDiagnosticBlock(
    std::span<const std::uint8_t, DiagnosticBlock::kSize> b) noexcept;
GPSBlock decodeGPSBlock(std::span<const std::uint8_t, GPSBlock::kSize> b) noexcept;

std::array<std::uint8_t, TRDPMessageHeader::kSize> encode(const TRDPMessageHeader& r) noexcept;
std::array<std::uint8_t, FDUHeader::kSize> encode(const FDUHeader& r) noexcept;
std::array<std::uint8_t, DiagnosticBlock::kSize> encode(const DiagnosticBlock& r) noexcept;
std::array<std::uint8_t, GPSBlock::kSize> encode(const GPSBlock& r) noexcept;

// One record from the reader, or ErrEndOfData / ErrUnexpectedEndOfData on a short read.
Result<TRDPMessageHeader> readTRDPMessageHeader(ByteReader& reader) noexcept;
Result<FDUHeader> readFDUHeader(ByteReader& reader) noexcept;
Result<DiagnosticBlock> readDiagnosticBlock(ByteReader& reader) noexcept;
Result<GPSBlock> readGPSBlock(ByteReader& reader) noexcept;

// "{Field:value ...}" with byte arrays in hex; used by the formatters below.
fmt::appender formatRecord(const TRDPMessageHeader& r, fmt::appender out);
fmt::appender formatRecord(const FDUHeader& r, fmt::appender out);
fmt::appender formatRecord(const DiagnosticBlock& r, fmt::appender out);
fmt::appender formatRecord(const GPSBlock& r, fmt::appender out);

}  // namespace korvane::dhs::v2

namespace korvane::dhs::v2::detail {
struct RecordFormatter {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  template <typename R>
  auto format(const R& r, fmt::format_context& ctx) const {
    return formatRecord(r, ctx.out());
  }
};
}  // namespace korvane::dhs::v2::detail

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
