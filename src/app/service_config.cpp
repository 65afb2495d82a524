#include "app/service_config.hpp"

namespace korvane::app {

Status Validate(const Config& config, DHSStatusVersion version) {
  if (config.service.port <= 0) return Fail(Error("service port required"));
  if (version == DHSStatusVersion::kV1 && config.coce.port == 0)
    return Fail(Error("coce udp port required"));
  if (version == DHSStatusVersion::kV2 && config.dhs_trdp.port == 0) {
    return Fail(Error("dhs tdrp udp port required"));
  }
  // Both are periods of first-generation timers, which cannot run with zero or less.
  if (version == DHSStatusVersion::kV1 && config.dhs.timeout_in_seconds <= 0) {
    return Fail(
        Errorf("dhs.timeout_in_seconds must be greater than zero, got {}", config.dhs.timeout_in_seconds));
  }
  if (version == DHSStatusVersion::kV1 && config.dhs.request_interval_in_seconds <= 0) {
    return Fail(Errorf("dhs.request_interval_in_seconds must be greater than zero, got {}",
                       config.dhs.request_interval_in_seconds));
  }
  return {};
}

}  // namespace korvane::app
