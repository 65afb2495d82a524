#pragma once

#include <netinet/in.h>

#include <span>

namespace korvane::tools::pcap_writer_example {

extern sockaddr_in from;
extern sockaddr_in to;
extern std::span<const std::uint8_t> bytes;

}  // namespace korvane::tools::pcap_writer_example
