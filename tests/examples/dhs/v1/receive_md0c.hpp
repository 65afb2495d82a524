/*
 * Declares one document builder that example code can fill without constructing it first.
 */
#pragma once

#include "devicestatus/document_writer.hpp"

namespace korvane::dhs::v1::receive_md0c_example {

extern devicestatus::DocumentBuilder document;

}  // namespace korvane::dhs::v1::receive_md0c_example
