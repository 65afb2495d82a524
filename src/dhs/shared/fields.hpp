#pragma once

// Big-endian fields at fixed offsets of a fixed-size DHS wire record (MD0C, PD0C, MD03-0A, the
// TRDP and FDU headers, the diagnostic and GPS blocks). Offsets are checked against the record
// size when compiling, so no field can be read or written outside its record.
//
//   const FieldReader<69> f(datagram.first<69>());   // after checking the datagram's length
//   std::int32_t seconds = f.I32<3>();
//   FieldWriter<30> w;  w.U16<13>(30);  send(w.bytes);
// Thread-safety: plain values over caller-owned bytes.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace korvane::dhs {

template <std::size_t N>
class FieldReader {
 public:
  explicit constexpr FieldReader(std::span<const std::uint8_t, N> bytes) noexcept : b_(bytes) {}

  template <std::size_t Off>
  constexpr std::uint8_t U8() const noexcept {
    static_assert(Off + 1 <= N);
    return b_[Off];
  }
  template <std::size_t Off>
  constexpr std::uint16_t U16() const noexcept {
    static_assert(Off + 2 <= N);
    return static_cast<std::uint16_t>((b_[Off] << 8) | b_[Off + 1]);
  }
  template <std::size_t Off>
  constexpr std::uint32_t U32() const noexcept {
    static_assert(Off + 4 <= N);
    return (std::uint32_t{b_[Off]} << 24) | (std::uint32_t{b_[Off + 1]} << 16) |
           (std::uint32_t{b_[Off + 2]} << 8) | std::uint32_t{b_[Off + 3]};
  }
  // Two's complement, as the DHS writes its signed seconds.
  template <std::size_t Off>
  constexpr std::int32_t I32() const noexcept {
    return static_cast<std::int32_t>(U32<Off>());
  }
  template <std::size_t Off, std::size_t W>
  constexpr std::array<std::uint8_t, W> Raw() const noexcept {
    static_assert(Off + W <= N);
    std::array<std::uint8_t, W> out{};
    std::copy_n(b_.begin() + Off, W, out.begin());
    return out;
  }

 private:
  std::span<const std::uint8_t, N> b_;
};

template <std::size_t N>
class FieldWriter {
 public:
  template <std::size_t Off>
  constexpr void U8(std::uint8_t v) noexcept {
    static_assert(Off + 1 <= N);
    bytes[Off] = v;
  }
  template <std::size_t Off>
  constexpr void U16(std::uint16_t v) noexcept {
    static_assert(Off + 2 <= N);
    bytes[Off] = static_cast<std::uint8_t>(v >> 8);
    bytes[Off + 1] = static_cast<std::uint8_t>(v);
  }
  template <std::size_t Off>
  constexpr void U32(std::uint32_t v) noexcept {
    static_assert(Off + 4 <= N);
    bytes[Off] = static_cast<std::uint8_t>(v >> 24);
    bytes[Off + 1] = static_cast<std::uint8_t>(v >> 16);
    bytes[Off + 2] = static_cast<std::uint8_t>(v >> 8);
    bytes[Off + 3] = static_cast<std::uint8_t>(v);
  }
  template <std::size_t Off>
  constexpr void I32(std::int32_t v) noexcept {
    U32<Off>(static_cast<std::uint32_t>(v));
  }
  template <std::size_t Off, std::size_t W>
  constexpr void Raw(const std::array<std::uint8_t, W>& v) noexcept {
    static_assert(Off + W <= N);
    std::copy_n(v.begin(), W, bytes.begin() + Off);
  }

  std::array<std::uint8_t, N> bytes{};
};

}  // namespace korvane::dhs
