#pragma once

// What the DHS fuzz targets require of every document and outcome they see.
// Thread-safety: stateless functions.

#include <cstddef>
#include <cstdlib>
#include <string_view>

#include "common/json.hpp"

namespace korvane::fuzz {

// Ends the run (libFuzzer records the input) when a requirement does not hold.
inline void Require(bool ok) {
  if (!ok) std::abort();
}

// A device-status document as the endpoint must be able to read it: valid UTF-8 with no byte
// below 0x20, one object with the header first and the property list last.
inline bool ValidDocument(std::string_view json) {
  for (std::size_t i = 0; i < json.size();) {
    if (static_cast<unsigned char>(json[i]) < 0x20) return false;
    const json::Rune r = json::Decode(json, i);
    if (!r.valid) return false;
    i += r.len;
  }
  return json.starts_with("{\"ZRT-Header\":") && json.ends_with("]}");
}

}  // namespace korvane::fuzz
