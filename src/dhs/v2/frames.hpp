#pragma once

// Building TRDP process-data datagrams as a second-generation DHS sends them: a 40-byte header,
// then a dataset of FDU frames. The inverse of the receiver, for tests and for simulators;
// frames can also be made to lie (wrong DataLength, cut blocks, stray bytes).
//
//   DiagnosticBlock diag = SampleDiagnosticBlock();
//   diag.dhsid = DHSIdentifier("DHS00042");
//   Datagram d = TRDPDatagramBuilder().Diagnostic(diag).GPS(SampleGPSBlock()).Build();
// Thread-safety: a builder belongs to one thread; the free functions are stateless.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "dhs/shared/handlers.hpp"
#include "dhs/v2/records.hpp"
#include "dhs/v2/trdp_receiver.hpp"

namespace korvane::dhs::v2 {

inline constexpr std::uint16_t kProcessDataMsgType = 0x5064;  // "Pd"
inline constexpr std::uint32_t kDiagnosticComID = 11000;
inline constexpr std::uint8_t kDiagnosticFunctionID = 0x01;
inline constexpr std::uint8_t kGPSFunctionID = 0x02;

// A process-data header of protocol version 1.0; the builder fills DatasetLength and HeaderFCS.
TRDPMessageHeader ProcessDataHeader(std::uint32_t sequence_counter = 1,
                                    std::uint32_t com_id = kDiagnosticComID);

// Blocks with plausible values of a healthy DHS.
DiagnosticBlock SampleDiagnosticBlock();
GPSBlock SampleGPSBlock();

// A DHSID field from text: at most 16 bytes, padded with zero bytes.
std::array<std::uint8_t, 16> DHSIdentifier(std::string_view text);

class TRDPDatagramBuilder {
 public:
  explicit TRDPDatagramBuilder(TRDPMessageHeader header = ProcessDataHeader());

  // An FDU frame with a diagnostic or GPS block and a DataLength that matches it.
  TRDPDatagramBuilder& Diagnostic(const DiagnosticBlock& block);
  TRDPDatagramBuilder& GPS(const GPSBlock& block);

  // An FDU frame whose header says `data_length` and that carries `block` as given; the two
  // need not agree.
  TRDPDatagramBuilder& Frame(std::uint16_t data_length, Bytes block);
  TRDPDatagramBuilder& Frame(const FDUHeader& header, Bytes block);

  // Bytes appended as they are, after everything added so far.
  TRDPDatagramBuilder& Raw(Bytes bytes);

  // DatasetLength to write in place of the real dataset size.
  TRDPDatagramBuilder& DatasetLength(std::uint32_t length);

  // The header (DatasetLength, then HeaderFCS over the first 36 bytes) and the dataset.
  Datagram Build() const;

 private:
  FDUHeader NextFDUHeader(std::uint8_t function_id, std::uint16_t data_length);

  TRDPMessageHeader header_;
  std::optional<std::uint32_t> dataset_length_;
  std::vector<std::uint8_t> dataset_;
  std::uint8_t life_sign_ = 0;
};

}  // namespace korvane::dhs::v2
