/*
 * Declares a text buffer, a status timestamp and a signed 64-bit seconds value for
 * document-writing examples.
 */
#pragma once

#include <cstdint>
#include <string>

#include "devicestatus/device_status.hpp"

namespace korvane::devicestatus::document_writer_example {

extern std::string buffer;
extern StatusTimestamp timestamp;
extern std::int64_t seconds;

}  // namespace korvane::devicestatus::document_writer_example
