#pragma once

// Big-endian fields at fixed offsets of a fixed-size DHS wire record (MD0C, PD0C, MD03-0A, the
// TRDP and FDU headers, the diagnostic and GPS blocks). Offsets are checked against the record
// size when compiling, so no field can be read or written outside its record.
//
//   const FieldReader<69> f(datagram.first<69>());   // after checking the datagram's length
//   std::int32_t seconds = f.I32<3>();
//   FieldWriter<30> w;  w.U16<13>(30);  send(w.bytes);
//
// A record states its layout once, in a Describe function found by argument-dependent lookup
// that names each field with its offset; its width is that of the field's type (std::uint8_t,
// std::uint16_t, std::uint32_t, std::int32_t or a byte array). DecodeFields and EncodeFields walk
// it in the two directions, and CheckLayout tells whether the fields overlap:
//
//   template <typename V>
//   constexpr void Describe(V& v, RecordRef<FDUHeader> auto& r) {
//     v(At<0>{}, r.function_id);
//     v(At<1>{}, r.function_sub_id_and_channel_id);
//   }
//   FDUHeader h = DecodeFields<FDUHeader>(bytes);   // FDUHeader::kSize bytes
// Thread-safety: plain values over caller-owned bytes.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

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
  // The field of type T at Off.
  template <std::size_t Off, typename T>
  constexpr T Get() const noexcept {
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      return U8<Off>();
    } else if constexpr (std::is_same_v<T, std::uint16_t>) {
      return U16<Off>();
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
      return U32<Off>();
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
      return I32<Off>();
    } else {
      return Raw<Off, std::tuple_size_v<T>>();
    }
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
  // `v` as the field of its type at Off.
  template <std::size_t Off, typename T>
  constexpr void Put(const T& v) noexcept {
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      U8<Off>(v);
    } else if constexpr (std::is_same_v<T, std::uint16_t>) {
      U16<Off>(v);
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
      U32<Off>(v);
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
      I32<Off>(v);
    } else {
      Raw<Off>(v);
    }
  }

  std::array<std::uint8_t, N> bytes{};
};

// A field's byte offset in its record, as a type: every visitor checks it when compiling.
template <std::size_t Off>
using At = std::integral_constant<std::size_t, Off>;

// `T` is `Record` or a const `Record`: one Describe serves the decoder, which writes the fields,
// and the encoder and the layout check, which only read them.
template <typename T, typename Record>
concept RecordRef = std::is_same_v<std::remove_const_t<T>, Record>;

// Reads every field a Describe lists from its offset in the record's bytes.
template <std::size_t N>
class FieldDecoder {
 public:
  explicit constexpr FieldDecoder(std::span<const std::uint8_t, N> bytes) noexcept
      : reader_(bytes) {}
  template <std::size_t Off, typename T>
  constexpr void operator()(At<Off> /*offset*/, T& field) const noexcept {
    field = reader_.template Get<Off, T>();
  }

 private:
  FieldReader<N> reader_;
};

// Writes every field a Describe lists at its offset; bytes no field covers stay zero.
template <std::size_t N>
class FieldEncoder {
 public:
  template <std::size_t Off, typename T>
  constexpr void operator()(At<Off> /*offset*/, const T& field) noexcept {
    writer.template Put<Off>(field);
  }

  FieldWriter<N> writer;
};

// What a walk of a Describe found: where its last field ends, how many bytes its fields cover,
// and whether each field starts at or after the end of the one before it.
struct Layout {
  std::size_t end = 0;
  std::size_t covered = 0;
  bool in_order = true;

  template <std::size_t Off, typename T>
  constexpr void operator()(At<Off> /*offset*/, const T& /*field*/) noexcept {
    in_order = in_order && Off >= end;
    end = Off + sizeof(T);
    covered += sizeof(T);
  }
};

// Flattened: a long Describe would otherwise stay a call per record, on the datagram path.
template <typename Record>
[[gnu::flatten]] constexpr Record DecodeFields(
    std::span<const std::uint8_t, Record::kSize> bytes) noexcept {
  Record record;
  const FieldDecoder<Record::kSize> decoder(bytes);
  Describe(decoder, record);
  return record;
}

template <typename Record>
[[gnu::flatten]] constexpr std::array<std::uint8_t, Record::kSize> EncodeFields(
    const Record& record) noexcept {
  FieldEncoder<Record::kSize> encoder;
  Describe(encoder, record);
  return encoder.writer.bytes;
}

template <typename Record>
constexpr Layout CheckLayout() noexcept {
  const Record record;
  Layout layout;
  Describe(layout, record);
  return layout;
}

// Fields in order, none overlapping, covering every byte of the record.
template <typename Record>
constexpr bool IsPacked() noexcept {
  constexpr Layout kLayout = CheckLayout<Record>();
  return kLayout.in_order && kLayout.covered == Record::kSize && kLayout.end == Record::kSize;
}

}  // namespace korvane::dhs
