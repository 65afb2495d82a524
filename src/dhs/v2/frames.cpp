/*
 * Builds datagrams from the back: frames are appended to a dataset buffer first, and Build puts
 * the message header in front once the size is known. Diagnostic, GPS and both Frame forms all end
 * in Raw, so the order of calls is the order of bytes on the wire. Lengths are not checked against
 * the blocks, which is what lets a caller produce malformed frames.
 */
#include "dhs/v2/frames.hpp"

#include <algorithm>

#include "common/crc32.hpp"

namespace korvane::dhs::v2 {

TRDPMessageHeader ProcessDataHeader(std::uint32_t sequence_counter, std::uint32_t com_id) {
  TRDPMessageHeader h;
  h.sequence_counter = sequence_counter;
  h.protocol_version = {0x01, 0x00};
  h.msg_type = kProcessDataMsgType;
  h.com_id = com_id;
  return h;
}

// Text of 16 characters or more fills the field with no zero byte after it, and the rest is cut
// off. "DHS00042" leaves eight zeros.
std::array<std::uint8_t, 16> DHSIdentifier(std::string_view text) {
  std::array<std::uint8_t, 16> id{};
  std::copy_n(text.begin(), std::min(text.size(), id.size()), id.begin());
  return id;
}

DiagnosticBlock SampleDiagnosticBlock() {
  DiagnosticBlock b;
  b.frame_number = 1;
  b.timestamp = 1746789061;  // 2025-05-09T11:11:01Z in seconds since 1970
  b.dhsid = DHSIdentifier("DHS00042");
  b.dhs_sw_major = 2;
  b.dhs_sw_minor = 13;
  // 0xC0 and 0x81 set each status bit that DiagnosticPropertyValues tests: 0x40 and 0x80 in byte
  // 2, 0x01 and 0x80 in byte 3.
  b.dhs_status_word = {0x00, 0x00, 0xC0, 0x81};
  b.nrjid = 123456;
  b.voltage = 15000;
  b.current = 250;
  b.em = 987654;
  b.emn = 12345;
  b.energy_quality_flag = 1;
  b.tract = 2;
  // Selects channel B, whose status has bit 0x10 set while A's is zero, so reading the wrong
  // channel would change the result.
  b.channel = 0x02;
  b.channel_a_status = {0x00, 0x00};
  b.channel_b_status = {0x10, 0x00};
  b.cebdid = 4711;
  b.time = 1746789000;
  b.cebd_em = 321;
  b.cebd_emn = 12;
  b.cebd_energy_quality_flag = 1;
  b.location_quality_flag = 3;
  b.time_quality_flag = 4;
  b.cebd_tract = 2;
  b.latitude = 52379189;
  b.longitude = 4899431;
  return b;
}

GPSBlock SampleGPSBlock() {
  GPSBlock g;
  g.result = 1;
  g.timestamp = 1746789061;
  g.latitude = {0x03, 0x1f, 0x3e, 0x35};
  g.longitude = {0x00, 0x4a, 0xc2, 0x67};
  g.altitude = 12;
  g.direction = 90;
  g.direction_of_travel = 1;
  g.pk = 42100;
  g.speed = 120;
  g.power = 1500;
  return g;
}

TRDPDatagramBuilder::TRDPDatagramBuilder(TRDPMessageHeader header) : header_(header) {}

FDUHeader TRDPDatagramBuilder::NextFDUHeader(std::uint8_t function_id, std::uint16_t data_length) {
  FDUHeader h;
  h.function_id = function_id;
  h.instance_info = 1;
  // The first frame gets 0, and the 8-bit counter wraps from 255 to 0. Frames given with their own
  // header do not advance it.
  h.life_sign = life_sign_++;
  h.data_length = data_length;
  return h;
}

TRDPDatagramBuilder& TRDPDatagramBuilder::Diagnostic(const DiagnosticBlock& block) {
  const auto bytes = Encode(block);
  return Frame(NextFDUHeader(kDiagnosticFunctionID, DiagnosticBlock::kSize), bytes);
}

TRDPDatagramBuilder& TRDPDatagramBuilder::GPS(const GPSBlock& block) {
  const auto bytes = Encode(block);
  return Frame(NextFDUHeader(kGPSFunctionID, GPSBlock::kSize), bytes);
}

TRDPDatagramBuilder& TRDPDatagramBuilder::Frame(std::uint16_t data_length, Bytes block) {
  // The function ID is the diagnostic one whatever the length; the receiving walk chooses the
  // block by length, not by ID.
  return Frame(NextFDUHeader(kDiagnosticFunctionID, data_length), block);
}

TRDPDatagramBuilder& TRDPDatagramBuilder::Frame(const FDUHeader& header, Bytes block) {
  const auto bytes = Encode(header);
  Raw(bytes);
  return Raw(block);
}

TRDPDatagramBuilder& TRDPDatagramBuilder::Raw(Bytes bytes) {
  dataset_.insert(dataset_.end(), bytes.begin(), bytes.end());
  return *this;
}

TRDPDatagramBuilder& TRDPDatagramBuilder::DatasetLength(std::uint32_t length) {
  dataset_length_ = length;
  return *this;
}

Datagram TRDPDatagramBuilder::Build() const {
  // Works on a copy, so Build can be called again after more frames are added.
  TRDPMessageHeader header = header_;
  // Must be set before the checksum is taken, since the length lies within the 36 bytes covered.
  header.dataset_length = dataset_length_.value_or(static_cast<std::uint32_t>(dataset_.size()));
  header.header_fcs = 0;
  auto bytes = Encode(header);
  // The check sequence covers the header up to itself.
  header.header_fcs = CRC32(Bytes(bytes).first(TRDPMessageHeader::kSize - 4));
  // Encoded a second time to put the checksum into the last four bytes.
  bytes = Encode(header);

  Datagram datagram(bytes.size() + dataset_.size());
  std::copy(bytes.begin(), bytes.end(), datagram.begin());
  std::copy(dataset_.begin(), dataset_.end(), datagram.begin() + bytes.size());
  return datagram;
}

}  // namespace korvane::dhs::v2
