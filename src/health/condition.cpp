#include "health/condition.hpp"

#include <mutex>

namespace korvane::health {

void ReadinessCondition::set_condition_state(bool ready) {
  std::unique_lock lock(lock_);
  is_ready_ = ready;
}

bool ReadinessCondition::get_condition_state() const {
  std::shared_lock lock(lock_);
  return is_ready_;
}

bool ReadinessConditions::all_ready() const {
  for (const auto& [name, condition] : map_) {
    if (condition && !condition->get_condition_state()) return false;
  }
  return true;
}

bool ReadinessConditions::get_condition_state(std::string_view name) const {
  auto it = map_.find(std::string(name));
  return it != map_.end() && it->second && it->second->get_condition_state();
}

void ReadinessConditions::set(std::string name, std::shared_ptr<ReadinessCondition> condition) {
  map_[std::move(name)] = std::move(condition);
}

std::shared_ptr<const ReadinessConditions> get_readiness_conditions_from_ctx(
    const http::Request& req) {
  if (const auto* conditions =
          req.context.get<std::shared_ptr<const ReadinessConditions>>(kReadinessConditionsKey);
      conditions != nullptr && *conditions) {
    return *conditions;
  }
  return std::make_shared<const ReadinessConditions>();
}

std::string get_route_name_from_ctx(const http::Request& req) {
  const auto* name = req.context.get<std::string>(kRouteNameKey);
  return name ? *name : std::string();
}

}  // namespace korvane::health
