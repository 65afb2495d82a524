#pragma once

// Named readiness conditions: the service switches each on and off, the readiness probe answers
// ready only while all of them are.
//
//   auto service = router.NewReadinessCondition("service");  // not ready at first
//   service->SetConditionState(true);
// Thread-safety: a ReadinessCondition may be read and set from any thread (one read/write lock
// each). A ReadinessConditions map is filled before serving and only read afterwards.

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace korvane::health {

class ReadinessCondition {
 public:
  explicit ReadinessCondition(std::string name) : name_(std::move(name)) {}

  const std::string& Name() const noexcept { return name_; }
  void SetConditionState(bool ready);
  bool GetConditionState() const;

 private:
  std::string name_;
  mutable std::shared_mutex lock_;
  bool is_ready_ = false;
};

// Conditions by name, in ascending byte order of their names. An entry may hold no condition;
// such entries are skipped everywhere.
class ReadinessConditions {
 public:
  using Map = std::map<std::string, std::shared_ptr<ReadinessCondition>>;

  // True when every condition present is ready, also when there are none.
  bool AllReady() const;
  // The named condition's state; false when there is no such condition.
  bool GetConditionState(std::string_view name) const;

  // Stores `condition` under `name`, replacing any earlier entry.
  void Set(std::string name, std::shared_ptr<ReadinessCondition> condition);
  const Map& Entries() const noexcept { return map_; }

 private:
  Map map_;
};

// Request-context keys that the router's middleware fills in.
inline constexpr std::string_view kReadinessConditionsKey = "readinessConditions";
inline constexpr std::string_view kRouteNameKey = "routeName";

// The conditions a request carries (put there by the readiness middleware, which keeps them alive
// while the request is served); an empty set when it carries none or a value of another type
// under that key. The context holds a plain pointer to the router's live conditions: serving a
// probe neither copies nor counts references.
const ReadinessConditions& GetReadinessConditionsFromCtx(const http::Request& req);

// The route name a request carries (put there by the name middleware); empty when none.
std::string GetRouteNameFromCtx(const http::Request& req);

}  // namespace korvane::health
