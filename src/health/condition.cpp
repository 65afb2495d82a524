/*
 * Answers readiness from a map of named flags, each behind its own lock, and fetches that map or
 * the route name from a request's context. AllReady locks one condition at a time, so its answer
 * is not a snapshot of them all at a single instant.
 */
#include "health/condition.hpp"

#include <mutex>

namespace korvane::health {

void ReadinessCondition::SetConditionState(bool ready) {
  std::unique_lock lock(lock_);
  is_ready_ = ready;
}

bool ReadinessCondition::GetConditionState() const {
  std::shared_lock lock(lock_);
  return is_ready_;
}

bool ReadinessConditions::AllReady() const {
  for (const auto& [name, condition] : map_) {
    if (condition && !condition->GetConditionState()) return false;
  }
  return true;
}

bool ReadinessConditions::GetConditionState(std::string_view name) const {
  // The map's default ordering cannot search by string_view, hence the temporary string.
  auto it = map_.find(std::string(name));
  return it != map_.end() && it->second && it->second->GetConditionState();
}

void ReadinessConditions::Set(std::string name, std::shared_ptr<ReadinessCondition> condition) {
  map_[std::move(name)] = std::move(condition);
}

const ReadinessConditions& GetReadinessConditionsFromCtx(const http::Request& req) {
  // Static, so the returned reference stays valid after the call.
  static const ReadinessConditions kNone;
  if (const auto* conditions = req.context.Get<const ReadinessConditions*>(kReadinessConditionsKey);
      conditions != nullptr && *conditions != nullptr) {
    return **conditions;
  }
  return kNone;
}

std::string GetRouteNameFromCtx(const http::Request& req) {
  const auto* name = req.context.Get<std::string>(kRouteNameKey);
  return name ? *name : std::string();
}

}  // namespace korvane::health
