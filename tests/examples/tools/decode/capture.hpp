#pragma once

namespace korvane::tools::decode::capture_example {

void Print(const Captured& datagram);

}  // namespace korvane::tools::decode::capture_example
