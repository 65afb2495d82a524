#pragma once

#include "common/error.hpp"
#include "rollingstock/rollingstock.hpp"

namespace korvane::error_example {

using rollingstock::kErrNotFound;
// Tells systemd that the service is stopping (app/notify.hpp).
Status NotifyStopping();

}  // namespace korvane::error_example
