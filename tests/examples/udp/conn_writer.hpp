#pragma once

namespace korvane::udp::conn_writer_example {

extern int fd;

}  // namespace korvane::udp::conn_writer_example
