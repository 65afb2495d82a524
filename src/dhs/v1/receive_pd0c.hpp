#pragma once

// The PD0C document, one process-data datagram turned into the available device "DHS" with
// twenty properties (ReceiveFrameHandler of receive_frame.hpp queues and counts it). The offline
// document that stands in for it when none comes is receive_pd0c_timeout.hpp's.
//
//   AddPD0CProperties(DecodePD0CMessage(datagram).value(), document);        // the service
//   auto doc = ParsePD0CMessageToDeviceStatus(DecodePD0CMessage(datagram).value(), "94-85", ts);
// Thread-safety: the functions are stateless.

#include <array>
#include <cstddef>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "devicestatus/device_status.hpp"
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

// The twenty PD0C properties, in their fixed order, each measured at `measurementTime`.
std::vector<devicestatus::DeviceProperty> ConvertToPD0CProperties(
    const PD0CMessage& diag_message, const std::string& measurement_time);

// The PD0C document: the available device "DHS" with the twenty properties, all stamped
// `timestamp`; logs "Generating DeviceStatus message for RSU %s at %s" at debug level.
devicestatus::DeviceStatus ParsePD0CMessageToDeviceStatus(const PD0CMessage& message,
                                                          std::string_view rolling_stock_number,
                                                          const std::string& timestamp);

}  // namespace korvane::dhs::v1
