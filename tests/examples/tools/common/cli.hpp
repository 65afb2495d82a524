#pragma once

namespace korvane::tools::cli_example {

extern int argc;
extern char** argv;

}  // namespace korvane::tools::cli_example
