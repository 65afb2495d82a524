/*
 * Resets the shared spooler and store, then the clock, which Store::Reset() leaves alone.
 */
#include "chainmonitoring/testing.hpp"

#include "chainmonitoring/chainmonitoring.hpp"

namespace korvane::chainmonitoring {

void ResetForTesting() {
  SpoolerInstance().Reset();
  StoreInstance().Reset();
  StoreInstance().SetClock(SystemClock());
}

}  // namespace korvane::chainmonitoring
