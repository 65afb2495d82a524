#pragma once

namespace korvane::udp::udp_sender_example {

extern OutgoingQueue outgoing;
extern ReportFatal report;

}  // namespace korvane::udp::udp_sender_example
