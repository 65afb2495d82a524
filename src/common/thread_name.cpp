#include "common/thread_name.hpp"

#include <pthread.h>

#include <algorithm>
#include <array>

namespace korvane {

void SetCurrentThreadName(std::string_view name) noexcept {
  std::array<char, 16> text{};  // what the kernel keeps, with its terminating zero
  const std::size_t n = std::min(name.size(), text.size() - 1);
  std::copy_n(name.begin(), n, text.begin());
  pthread_setname_np(pthread_self(), text.data());
}

}  // namespace korvane
