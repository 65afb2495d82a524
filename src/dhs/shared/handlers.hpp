#pragma once

// The one-operation interfaces through which the DHS worker loops call their handlers, and the
// bit helper both generations use. Thread-safety: each handler belongs to one worker loop.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/datagram.hpp"
#include "common/error.hpp"

namespace korvane::dhs {

// Handles one received datagram.
class FrameHandler {
 public:
  virtual ~FrameHandler() = default;
  virtual Status Handle(Bytes datagram) = 0;
};

// Handles the silence of the DHS.
class TimeoutHandler {
 public:
  virtual ~TimeoutHandler() = default;
  virtual void Handle() = 0;
};

// Builds and queues one request.
class RequestSenderHandler {
 public:
  virtual ~RequestSenderHandler() = default;
  virtual Status Handle(bool retransmit) = 0;
};

// "true" when the byte and the mask have a set bit in common, else "false".
constexpr std::string_view BitmaskText(std::uint8_t byte_value, std::uint8_t mask) noexcept {
  return (byte_value & mask) != 0 ? "true" : "false";
}
inline std::string ResolveBitmask(std::uint8_t byte_value, std::uint8_t mask) {
  return std::string(BitmaskText(byte_value, mask));
}

}  // namespace korvane::dhs
