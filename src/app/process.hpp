#pragma once

// What the process needs before anything else runs: the standard descriptors, the signals it
// handles itself, and room for descriptors.
// Thread-safety: PrepareProcess runs once, first thing in main, while the process has one thread.

#include <sys/resource.h>

#include "common/error.hpp"

namespace korvane::app {

// In this order:
// - opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that no file opened
//   later (a log file, a socket) takes the place of standard output and receives its lines;
// - ignores SIGPIPE: a closed pipe or socket fails its write with EPIPE, and standard output
//   going away loses its lines, not the process;
// - raises the soft limit of open descriptors to the hard limit (every probe connection, log
//   file and socket holds one);
// - keeps the allocator's threshold for blocks with a mapping of their own at 128 KiB (glibc
//   would raise it once the first such block is freed), so that the memory of a large block
//   returns to the system when the block is freed;
// - blocks SIGINT, SIGTERM, SIGHUP, SIGUSR1 and SIGUSR2 (ReceivedSignals) in the calling thread
//   and so in every thread started after it: they stay pending until the service receives them
//   (SignalQueue), and none of them ever reaches a handler or a default action that would end
//   the process.
// Fails only when /dev/null cannot be opened or the signal mask cannot be set.
Status PrepareProcess();

// The soft limit of open descriptors raised to the hard one; the limits as they are afterwards.
rlimit RaiseDescriptorLimit() noexcept;

}  // namespace korvane::app
