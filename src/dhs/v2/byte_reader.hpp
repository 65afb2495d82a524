#pragma once

// Front-to-back reading of one received datagram, never past its end.
//
//   ByteReader reader(datagram);
//   auto bytes = reader.read<40>();   // Result<std::span<const std::uint8_t, 40>>
// Thread-safety: a reader belongs to the one thread that handles its datagram.

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/error.hpp"
#include "dhs/shared/handlers.hpp"

namespace korvane::dhs::v2 {

// Short reads, compared with Error::is: nothing left at all, or fewer bytes than a record needs.
extern const Error ErrEndOfData;            // "end of data"
extern const Error ErrUnexpectedEndOfData;  // "unexpected end of data"

class ByteReader {
 public:
  explicit ByteReader(Bytes data) noexcept : data_(data) {}

  std::size_t remaining() const noexcept { return data_.size() - pos_; }

  // The next N bytes, viewed in place. On a short read the position stays where it was.
  template <std::size_t N>
  Result<std::span<const std::uint8_t, N>> read() noexcept {
    const std::size_t left = remaining();
    if (left == 0) return fail(ErrEndOfData);
    if (left < N) return fail(ErrUnexpectedEndOfData);
    std::span<const std::uint8_t, N> out(data_.data() + pos_, N);
    pos_ += N;
    return out;
  }

 private:
  Bytes data_;
  std::size_t pos_ = 0;
};

}  // namespace korvane::dhs::v2
