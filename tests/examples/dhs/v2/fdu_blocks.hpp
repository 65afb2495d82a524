/*
 * Declares a byte reader as the source and a document builder as the destination of block
 * examples.
 */
#pragma once

#include "devicestatus/document_writer.hpp"

namespace korvane::dhs::v2::fdu_blocks_example {

extern ByteReader reader;
extern devicestatus::DocumentBuilder document;

}  // namespace korvane::dhs::v2::fdu_blocks_example
