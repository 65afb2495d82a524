#include "dhs/v2/byte_reader.hpp"

namespace korvane::dhs::v2 {

const Error ErrEndOfData("end of data");
const Error ErrUnexpectedEndOfData("unexpected end of data");

}  // namespace korvane::dhs::v2
