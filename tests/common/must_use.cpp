// Compiled alone by the suite, never linked: a call whose Result or Status nobody looks at must
// not compile, and one that drops it on purpose must. KORVANE_DROP names what the call drops.

#include "common/error.hpp"

namespace korvane {

Status Check();
Result<int> Count();

void Caller() {
#if defined(KORVANE_DROP_STATUS)
  Check();
#elif defined(KORVANE_DROP_RESULT)
  Count();
#else
  Check().IgnoreError();
  Count().IgnoreError();
  if (auto counted = Count(); counted) Check().IgnoreError();
#endif
}

}  // namespace korvane
