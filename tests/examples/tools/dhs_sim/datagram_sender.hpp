#pragma once

#include <netinet/in.h>

#include <span>

namespace korvane::tools::datagram_sender_example {

extern sockaddr_in target;
extern DatagramSender::Report report;
extern std::span<const std::uint8_t> bytes;

}  // namespace korvane::tools::datagram_sender_example
