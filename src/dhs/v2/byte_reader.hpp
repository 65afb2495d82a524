#pragma once

// Front-to-back reading of one received datagram, never past its end.
//
//   ByteReader reader(datagram);
//   auto bytes = reader.Read<40>();   // Result<std::span<const std::uint8_t, 40>>
// Thread-safety: a reader belongs to the one thread that handles its datagram.

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/error.hpp"
#include "dhs/shared/handlers.hpp"

namespace korvane::dhs::v2 {

// Short reads, compared with Error::Is: nothing left at all, or fewer bytes than a record needs.
extern const Error kErrEndOfData;            // "end of data"
extern const Error kErrUnexpectedEndOfData;  // "unexpected end of data"

class ByteReader {
 public:
  explicit ByteReader(Bytes data) noexcept : data_(data) {}

  std::size_t Remaining() const noexcept { return data_.size() - pos_; }

  // The next N bytes, viewed in place. On a short read the position stays where it was.
  template <std::size_t N>
  Result<std::span<const std::uint8_t, N>> Read() noexcept {
    const std::size_t left = Remaining();
    if (left == 0) return Fail(kErrEndOfData);
    if (left < N) return Fail(kErrUnexpectedEndOfData);
    std::span<const std::uint8_t, N> out(data_.data() + pos_, N);
    pos_ += N;
    return out;
  }

 private:
  Bytes data_;
  std::size_t pos_ = 0;
};

}  // namespace korvane::dhs::v2
