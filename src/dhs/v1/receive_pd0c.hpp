#pragma once

// The PD0C document, one process-data datagram turned into the available device "DHS" with
// twenty properties (ReceiveFrameHandler of receive_frame.hpp queues and counts it). The offline
// document that stands in for it when none comes is receive_pd0c_timeout.hpp's.
//
//   AddPD0CProperties(DecodePD0CMessage(datagram).value(), document);
// Thread-safety: the functions are stateless.

#include <array>
#include <cstddef>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "devicestatus/document_writer.hpp"
#include "dhs/shared/handlers.hpp"
#include "dhs/v1/frames.hpp"

namespace korvane::dhs::v1 {

inline constexpr std::size_t kPD0CPropertyCount = 20;

// The names of the twenty PD0C properties, in document order.
const std::array<devicestatus::PropertyName, kPD0CPropertyCount>& PD0CPropertyNames();

// The values of the twenty PD0C properties of a datagram, in document order: numbers as the
// raw field values, flags from the status and GPS bits.
std::array<devicestatus::PropertyValue, kPD0CPropertyCount> PD0CPropertyValues(
    const PD0CMessage& message) noexcept;

// Adds the twenty properties to a document being written.
void AddPD0CProperties(const PD0CMessage& message, devicestatus::DocumentBuilder& document);

}  // namespace korvane::dhs::v1
