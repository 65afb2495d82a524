/*
 * Keeps a list of collectables with the names each one holds, and renders them all as one text.
 * Every change to the list, the hooks or the subsystem families happens under mu_, with the check
 * for free names and the insertion in one locked step, so two threads cannot take the same name.
 * Expose holds the lock only to copy pointers, then runs the hooks, collects, sorts and serialises
 * without it.
 */
#include "metrics/detail/registry.hpp"

#include <prometheus/text_serializer.h>

#include <algorithm>
#include <set>
#include <utility>

namespace korvane::metrics::detail {

Registry::Registry() {
  entries_.push_back({ProcessCollector::Names(), &process_});
  // Must stay the second entry: NewCounterFamily adds names through entries_[1]. Unregister cannot
  // shift it, because callers have no access to the two private collectables listed here.
  entries_.push_back({{}, &subsystems_});  // names added family by family
}

Registry& Registry::Default() {
  // Never destroyed: workers may still count while static objects are torn down at exit.
  static Registry* const kRegistry = new Registry();
  return *kRegistry;
}

Status Registry::CheckFree(const std::vector<std::string>& names) const {
  std::set<std::string_view> taken;
  // The views point into entries_, which cannot change while the caller holds mu_.
  for (const Entry& e : entries_) taken.insert(e.names.begin(), e.names.end());
  for (const std::string& name : names) {
    // New names join the same set, so {"a", "a"} fails on its second element even when "a" was
    // free.
    if (!taken.insert(name).second) {
      return Fail(Errorf("duplicate metrics collector registration attempted: {}", name));
    }
  }
  return {};
}

Status Registry::Register(const std::vector<std::string>& names,
                          const prometheus::Collectable& collectable) {
  std::lock_guard lock(mu_);
  if (auto st = CheckFree(names); !st) return st;
  entries_.push_back({names, &collectable});
  return {};
}

void Registry::Unregister(const prometheus::Collectable& collectable) {
  std::lock_guard lock(mu_);
  // Matches by address, so a collectable that was not registered is ignored.
  std::erase_if(entries_, [&](const Entry& e) { return e.collectable == &collectable; });
}

Result<LabelledFamily<prometheus::Counter>*> Registry::NewCounterFamily(
    std::string name, std::string help, std::vector<std::string> labels) {
  if (auto st = CheckMetricName(name); !st) return Fail(st.error());
  if (auto st = CheckLabelNames(name, labels, false); !st) return Fail(st.error());
  std::lock_guard lock(mu_);
  if (auto st = CheckFree({name}); !st) return Fail(st.error());
  // Nothing has been changed up to here, so a refused name or label leaves the registry as it was.
  auto& family = AddCounterFamily(subsystems_, name, help);
  auto& labelled = subsystem_families_.emplace_back(family, std::move(labels));
  // The name is moved last, after its other uses.
  entries_[1].names.push_back(std::move(name));
  // Growing a deque at its end leaves references to existing elements valid, so this pointer
  // survives later additions; a vector would break it.
  return &labelled;
}

LabelledFamily<prometheus::Counter>* Registry::DetachedCounterFamily(
    std::string name, std::string help, std::vector<std::string> labels) {
  // Needed although the family is not served, because detached_ and subsystem_families_ are shared
  // with other callers.
  std::lock_guard lock(mu_);
  // prometheus-cpp refuses invalid names; a detached family is never shown, any valid one does.
  if (!CheckMetricName(name)) name = "detached";
  // Bad label names are dropped instead of refused, so {"device", "1x"} keeps only "device".
  std::erase_if(labels, [](const std::string& l) { return !ValidLabelName(l); });
  auto& family = AddCounterFamily(detached_, name, help);
  return &subsystem_families_.emplace_back(family, std::move(labels));
}

std::uint64_t Registry::AddScrapeHook(std::shared_ptr<const std::function<void()>> hook) {
  std::lock_guard lock(mu_);
  const std::uint64_t id = next_hook_id_++;
  hooks_.emplace_back(id, std::move(hook));
  return id;
}

void Registry::RemoveScrapeHook(std::uint64_t id) {
  std::lock_guard lock(mu_);
  std::erase_if(hooks_, [id](const auto& h) { return h.first == id; });
}

std::string Registry::Expose() const {
  std::vector<const prometheus::Collectable*> collectables;
  std::vector<std::shared_ptr<const std::function<void()>>> hooks;
  {
    std::lock_guard lock(mu_);
    for (const Entry& e : entries_) collectables.push_back(e.collectable);
    // Copying the shared_ptr keeps a hook alive if it is removed meanwhile; such a hook may still
    // run once after RemoveScrapeHook has returned.
    for (const auto& h : hooks_) hooks.push_back(h.second);
  }
  // Run before anything is collected, so values a hook updates appear in this same scrape.
  for (const auto& hook : hooks) (*hook)();
  std::vector<prometheus::MetricFamily> families;
  for (const auto* c : collectables) {
    for (auto& family : c->Collect()) families.push_back(std::move(family));
  }
  // Families by name, series by their label values taken in label-name order (prometheus-cpp
  // gives each series' labels sorted by name, and its series in hash order).
  std::sort(families.begin(), families.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  for (auto& family : families) {
    std::sort(family.metric.begin(), family.metric.end(),
              [](const prometheus::ClientMetric& a, const prometheus::ClientMetric& b) {
                // Comparing values alone is enough when the series of a family share the same
                // label names.
                return std::lexicographical_compare(
                    a.label.begin(), a.label.end(), b.label.begin(), b.label.end(),
                    [](const auto& x, const auto& y) { return x.value < y.value; });
              });
  }
  return prometheus::TextSerializer().Serialize(families);
}

}  // namespace korvane::metrics::detail
