#pragma once

// Which generation of DHS link a train type has, and how the train type is derived from the
// rolling-stock identity. Thread-safety: the table is immutable; GetTrainType may be called from
// any thread.

#include <map>
#include <string>

#include "common/error.hpp"
#include "dhs/generations.hpp"

namespace korvane::app {

// The generation of the DHS link (dhs/generations.hpp).
using DHSStatusVersion = dhs::Version;

// Train type (exact, upper-case) → generation, from every generation's row. A train type not
// listed is not served.
const std::map<std::string, DHSStatusVersion, std::less<>>& ValidTrainTypes();

// True on the hosted platform (PAAS_ENV set to one of the boolean spellings of true).
bool IsPaaSEnv();

// The train type of this rolling-stock unit, or an error naming the missing variable.
Result<std::string> GetTrainType();

}  // namespace korvane::app
