/*
 * Checks a chain-monitoring section: the optional overload refuses an absent one and passes a
 * present one to the field checks, which report the first failure only.
 */
#include "chainmonitoring/config.hpp"

#include "chainmonitoring/names.hpp"
#include "common/duration.hpp"

namespace korvane::chainmonitoring {

Status Validate(const Config& config) {
  if (config.service.empty() || !IsValidName(config.service)) {
    return Fail(Errorf("empty or invalid service name '{}'", config.service));
  }
  // A periodic timer cannot run with a negative period.
  if (config.flush_interval.count() < 0) {
    // Zero passes this check, as it selects the default period.
    return Fail(Errorf("invalid flush interval '{}', must not be negative",
                       FormatDuration(config.flush_interval)));
  }
  return {};
}

Status Validate(const std::optional<Config>& config) {
  if (!config) return Fail(Error("config cannot be nil"));
  return Validate(*config);
}

}  // namespace korvane::chainmonitoring
