#pragma once

#include <gtest/gtest.h>

#include "support/process.hpp"

namespace korvane::testsupport::tls_server_example {

extern TempDir dir;
extern TestHTTPServer::ReplyFunc reply;

}  // namespace korvane::testsupport::tls_server_example
