/*
 * Defines a type with a const read and a mutating poll, shared through two reference-counted
 * pointers.
 */
#pragma once

#include <memory>

namespace korvane::metrics::observed_example {

struct Figures {
  double Kept() const;
  void Poll();
};
extern std::shared_ptr<Figures> stats;
extern std::shared_ptr<Figures> state;

}  // namespace korvane::metrics::observed_example
