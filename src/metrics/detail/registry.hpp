#pragma once

// The process-wide registry of the metrics library, on prometheus-cpp: what is served at
// /metrics (the standard process series, the families of other subsystems, the facade's
// collectors) and its exposition (families sorted by name, series by label values).
//
//   std::string text = detail::Registry::Default().Expose();
// Only the metrics library (and its tests) include this header. The families it serves are built
// with family.hpp, named by the rules of names.hpp and addressed by labelled_family.hpp, which it
// includes for its users.
// Thread-safety: a registry may be used from any thread.

#include <prometheus/collectable.h>
#include <prometheus/counter.h>
#include <prometheus/registry.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "metrics/detail/family.hpp"
#include "metrics/detail/labelled_family.hpp"
#include "metrics/detail/names.hpp"
#include "metrics/detail/process_collector.hpp"

namespace korvane::metrics::detail {

// Every family served at /metrics, and the names they hold.
class Registry {
 public:
  Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // The process-wide registry: the process series from the start, the families of other
  // subsystems once they are made, the facade's collectors while it is configured.
  static Registry& Default();

  // Serves `collectable` under `names`. Fails with "duplicate metrics collector registration
  // attempted: <name>" when a name is taken, by another collectable or twice in `names`;
  // registers nothing then. `collectable` must outlive its registration.
  Status Register(const std::vector<std::string>& names,
                  const prometheus::Collectable& collectable);
  // Stops serving `collectable` and frees its names.
  void Unregister(const prometheus::Collectable& collectable);

  // A counter family of another subsystem, served for the life of the process; fails on an
  // invalid or taken name or label.
  Result<LabelledFamily<prometheus::Counter>*> NewCounterFamily(std::string name, std::string help,
                                                                std::vector<std::string> labels);
  // The same, never served (for a subsystem whose name was taken); never fails.
  LabelledFamily<prometheus::Counter>* DetachedCounterFamily(std::string name, std::string help,
                                                             std::vector<std::string> labels);

  // Every family with series, in the text exposition format 0.0.4. Runs the scrape hooks first.
  std::string Expose() const;

  // Calls `hook` at the start of every Expose until RemoveScrapeHook(id); returns the id.
  std::uint64_t AddScrapeHook(std::shared_ptr<const std::function<void()>> hook);
  void RemoveScrapeHook(std::uint64_t id);

 private:
  struct Entry {
    std::vector<std::string> names;
    const prometheus::Collectable* collectable;
  };
  Status CheckFree(const std::vector<std::string>& names) const;  // mu_ held

  mutable std::mutex mu_;
  std::vector<Entry> entries_;  // in registration order
  // Copied out under mu_ and run outside it, so a hook may itself take locks of its owner.
  std::vector<std::pair<std::uint64_t, std::shared_ptr<const std::function<void()>>>> hooks_;
  std::uint64_t next_hook_id_ = 1;
  ProcessCollector process_;
  prometheus::Registry subsystems_;  // families of other subsystems, never removed
  prometheus::Registry detached_;    // never served
  std::deque<LabelledFamily<prometheus::Counter>> subsystem_families_;
};

}  // namespace korvane::metrics::detail
