/*
 * Renders calendar and clock fields, already split by the caller, as one timestamp text in an
 * inline buffer, without allocating.
 */
#include "devicestatus/device_status.hpp"

#include <charconv>

namespace korvane::devicestatus {

StatusTimestamp FormatStatusTimestamp(int year, unsigned month, unsigned day, long hours,
                                      long minutes, long seconds, long millis) noexcept {
  StatusTimestamp out;
  char* p = out.text.data();
  // An int takes at most 11 characters, so with the 20 that follow the text fills at most 31 of
  // the 32 bytes.
  p = std::to_chars(p, p + 12, year).ptr;
  const auto two = [&p](char separator, long v) {
    *p++ = separator;
    *p++ = static_cast<char>('0' + v / 10 % 10);
    *p++ = static_cast<char>('0' + v % 10);
  };
  two('-', month);
  two('-', day);
  two('T', hours);
  two(':', minutes);
  two(':', seconds);
  *p++ = '.';
  *p++ = static_cast<char>('0' + millis / 100 % 10);
  *p++ = static_cast<char>('0' + millis / 10 % 10);
  *p++ = static_cast<char>('0' + millis % 10);
  *p++ = 'Z';
  out.size = static_cast<std::uint8_t>(p - out.text.data());
  return out;
}

}  // namespace korvane::devicestatus
