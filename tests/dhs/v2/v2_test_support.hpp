#pragma once

// Helpers shared by the second-generation link tests: the status timestamp they stamp documents
// with, and the values of a list of properties.

#include <string>
#include <vector>

#include "devicestatus/testing.hpp"

namespace korvane::dhs::v2::testing {

inline const std::string kStamp = "2025-05-09T11:11:01.123Z";

// The properties' values, in their order.
inline std::vector<std::string> Values(const std::vector<devicestatus::DeviceProperty>& props) {
  std::vector<std::string> out;
  out.reserve(props.size());
  for (const auto& p : props) out.push_back(p.value);
  return out;
}

}  // namespace korvane::dhs::v2::testing
