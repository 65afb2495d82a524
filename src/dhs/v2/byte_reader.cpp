/*
 * Defines the two errors that tell ByteReader's short reads apart.
 */
#include "dhs/v2/byte_reader.hpp"

namespace korvane::dhs::v2 {

const Error kErrEndOfData("end of data");
const Error kErrUnexpectedEndOfData("unexpected end of data");

}  // namespace korvane::dhs::v2
