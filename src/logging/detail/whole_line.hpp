#pragma once

// Writing log lines so that each one lands whole or not at all.
// Thread-safety: one WholeLineWriter per descriptor, used under its owner's lock.

#include <cstdint>
#include <string_view>

#include "common/error.hpp"

namespace korvane::logging::detail {

// Writes lines to one descriptor. A write that fails part-way (a full disk, a file size limit)
// leaves no fragment behind where the descriptor allows it: a regular file is cut back to where
// the line began. Where it cannot be cut back (a pipe, a terminal), the next line starts on a
// line of its own, so that the fragment never runs into a whole entry.
class WholeLineWriter {
 public:
  // Nothing when the whole line was written; else why not (the line is then not in the file,
  // except where it could not be cut back).
  Status Write(int fd, std::string_view line);
  // Starts over on another descriptor: a fresh file, or one whose content ends mid-line (an entry
  // cut by a crash or power loss), which then gets a line feed before the next line.
  void Reset(bool ends_mid_line = false) noexcept { fragment_ = ends_mid_line; }
  // The bytes the next Write() puts before its line: the line feed that ends a fragment.
  std::int64_t Overhead() const noexcept { return fragment_ ? 1 : 0; }

 private:
  bool fragment_ = false;  // the last line written to the descriptor was cut and left there
};

}  // namespace korvane::logging::detail
