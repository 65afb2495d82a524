/*
 * Turns the first-generation datagrams into records and back. Decoding checks the length and then
 * reads the fields from the front; encoding returns an array of exactly the record's size. Both
 * directions go through the shared field helpers, and the assertions check the layouts at compile
 * time.
 */
#include "dhs/v1/frames.hpp"

#include <algorithm>

namespace korvane::dhs::v1 {

Error ShortDatagramError(std::size_t got, std::size_t want) {
  return Errorf("unexpected end of datagram: {} of {} bytes", got, want);
}

const Error kErrParseMessage("failed to parse message");

// "1.2" becomes three characters and 13 zero bytes; a text of 16 characters or more fills the
// field and leaves no zero byte at its end.
TextField MakeTextField(std::string_view text) noexcept {
  TextField field{};
  std::copy_n(text.begin(), std::min(text.size(), field.size()), field.begin());
  return field;
}

static_assert(IsPacked<MD0CMessage>());
static_assert(IsPacked<RequestMessage>());
// PD0C leaves bytes 15 to 29 to no field.
static_assert(CheckLayout<PD0CMessage>().in_order &&
              CheckLayout<PD0CMessage>().covered == PD0CMessage::kSize - 15);

namespace {

// The record from the front of `datagram`; bytes past it are ignored.
template <typename Record>
Result<Record> DecodeFront(Bytes datagram) {
  // Must come before first(), which requires that many bytes to be there. For MD0C, 93 bytes fail,
  // while of 100 bytes the first 94 are decoded.
  if (datagram.size() < Record::kSize) {
    return Fail(ShortDatagramError(datagram.size(), Record::kSize));
  }
  return DecodeFields<Record>(datagram.first<Record::kSize>());
}

}  // namespace

Result<MD0CMessage> DecodeMD0CMessage(Bytes datagram) { return DecodeFront<MD0CMessage>(datagram); }

Result<PD0CMessage> DecodePD0CMessage(Bytes datagram) { return DecodeFront<PD0CMessage>(datagram); }

Result<RequestMessage> DecodeRequestMessage(Bytes datagram) {
  return DecodeFront<RequestMessage>(datagram);
}

std::array<std::uint8_t, kMD0CMessageSize> EncodeMD0CMessage(const MD0CMessage& m) noexcept {
  return EncodeFields(m);
}

std::array<std::uint8_t, kPD0CMessageSize> EncodePD0CMessage(const PD0CMessage& m) noexcept {
  return EncodeFields(m);
}

std::array<std::uint8_t, kRequestMessageSize> EncodeRequestMessage(
    const RequestMessage& m) noexcept {
  return EncodeFields(m);
}

}  // namespace korvane::dhs::v1
