#pragma once

// Test hooks of the metrics library, in the korvane_metrics_testing library that only tests
// and benchmarks link.
// Thread-safety: ResetForTesting must not overlap Configure; recording threads may go on.

namespace korvane::metrics {

// Back to the start-up state: unconfigured, the facade's collectors no longer served (their
// names free again). Families of other subsystems (datagram_total) and the process series stay,
// as they do for the life of the process. A build-info worker still waiting keeps running until
// its stop token ends it; counters and handles that still refer to the old configuration stay
// valid and count where nobody looks.
void ResetForTesting();

}  // namespace korvane::metrics
