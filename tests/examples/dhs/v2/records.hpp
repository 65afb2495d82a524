/*
 * Declares one header record; FDUHeader must be visible before this header is included.
 */
#pragma once

namespace korvane::dhs::v2::records_example {

extern FDUHeader fdu_header;

}  // namespace korvane::dhs::v2::records_example
