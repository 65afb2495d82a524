#include "dhs/v2/frames.hpp"

#include <algorithm>

namespace korvane::dhs::v2 {

TRDPMessageHeader processDataHeader(std::uint32_t sequenceCounter, std::uint32_t comID) {
  TRDPMessageHeader h;
  h.SequenceCounter = sequenceCounter;
  h.ProtocolVersion = {0x01, 0x00};
  h.MsgType = kProcessDataMsgType;
  h.ComID = comID;
  return h;
}

std::array<std::uint8_t, 16> dhsIdentifier(std::string_view text) {
  std::array<std::uint8_t, 16> id{};
  std::copy_n(text.begin(), std::min(text.size(), id.size()), id.begin());
  return id;
}

DiagnosticBlock sampleDiagnosticBlock() {
  DiagnosticBlock b;
  b.FrameNumber = 1;
  b.Timestamp = 1746789061;  // 2025-05-09T11:11:01Z in seconds since 1970
  b.DHSID = dhsIdentifier("DHS00042");
  b.DHSSwMajor = 2;
  b.DHSSwMinor = 13;
  b.DHSStatusWord = {0x00, 0x00, 0xC0, 0x81};
  b.NRJID = 123456;
  b.Voltage = 15000;
  b.Current = 250;
  b.Em = 987654;
  b.Emn = 12345;
  b.EnergyQualityFlag = 1;
  b.Tract = 2;
  b.Channel = 0x02;
  b.ChannelAStatus = {0x00, 0x00};
  b.ChannelBStatus = {0x10, 0x00};
  b.CEBDID = 4711;
  b.Time = 1746789000;
  b.CEBDEm = 321;
  b.CEBDEmn = 12;
  b.CEBDEnergyQualityFlag = 1;
  b.LocationQualityFlag = 3;
  b.TimeQualityFlag = 4;
  b.CEBDTract = 2;
  b.Latitude = 52379189;
  b.Longitude = 4899431;
  return b;
}

GPSBlock sampleGPSBlock() {
  GPSBlock g;
  g.Result = 1;
  g.Timestamp = 1746789061;
  g.Latitude = {0x03, 0x1f, 0x3e, 0x35};
  g.Longitude = {0x00, 0x4a, 0xc2, 0x67};
  g.Altitude = 12;
  g.Direction = 90;
  g.DirectionOfTravel = 1;
  g.PK = 42100;
  g.Speed = 120;
  g.Power = 1500;
  return g;
}

std::uint32_t crc32(Bytes bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

TRDPDatagramBuilder::TRDPDatagramBuilder(TRDPMessageHeader header) : header_(header) {}

FDUHeader TRDPDatagramBuilder::nextFDUHeader(std::uint8_t functionID, std::uint16_t dataLength) {
  FDUHeader h;
  h.FunctionID = functionID;
  h.InstanceInfo = 1;
  h.LifeSign = lifeSign_++;
  h.DataLength = dataLength;
  return h;
}

TRDPDatagramBuilder& TRDPDatagramBuilder::diagnostic(const DiagnosticBlock& block) {
  const auto bytes = encode(block);
  return frame(nextFDUHeader(kDiagnosticFunctionID, DiagnosticBlock::kSize), bytes);
}

TRDPDatagramBuilder& TRDPDatagramBuilder::gps(const GPSBlock& block) {
  const auto bytes = encode(block);
  return frame(nextFDUHeader(kGPSFunctionID, GPSBlock::kSize), bytes);
}

TRDPDatagramBuilder& TRDPDatagramBuilder::frame(std::uint16_t dataLength, Bytes block) {
  return frame(nextFDUHeader(kDiagnosticFunctionID, dataLength), block);
}

TRDPDatagramBuilder& TRDPDatagramBuilder::frame(const FDUHeader& header, Bytes block) {
  const auto bytes = encode(header);
  raw(bytes);
  return raw(block);
}

TRDPDatagramBuilder& TRDPDatagramBuilder::raw(Bytes bytes) {
  dataset_.insert(dataset_.end(), bytes.begin(), bytes.end());
  return *this;
}

TRDPDatagramBuilder& TRDPDatagramBuilder::datasetLength(std::uint32_t length) {
  datasetLength_ = length;
  return *this;
}

Datagram TRDPDatagramBuilder::build() const {
  TRDPMessageHeader header = header_;
  header.DatasetLength = datasetLength_.value_or(static_cast<std::uint32_t>(dataset_.size()));
  header.HeaderFCS = 0;
  auto bytes = encode(header);
  // The check sequence covers the header up to itself.
  header.HeaderFCS = crc32(Bytes(bytes).first(TRDPMessageHeader::kSize - 4));
  bytes = encode(header);

  Datagram datagram(bytes.size() + dataset_.size());
  std::copy(bytes.begin(), bytes.end(), datagram.begin());
  std::copy(dataset_.begin(), dataset_.end(), datagram.begin() + bytes.size());
  return datagram;
}

}  // namespace korvane::dhs::v2
