/*
 * Declares a path, an unsigned 64-bit offset and a non-owning view of the bytes for file examples.
 */
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace korvane::outbox::files_example {

extern std::string path;
extern std::uint64_t offset;
extern std::span<const char> bytes;

}  // namespace korvane::outbox::files_example
