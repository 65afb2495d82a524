#include "app/service_config.hpp"

namespace korvane::app {

Status Validate(const Config& config, const DHSStatusVersion& version) {
  if (config.Service.Port <= 0) return fail(Error("service port required"));
  if (version == "v1" && config.CoCe.CoCePort == 0) return fail(Error("coce udp port required"));
  if (version == "v2" && config.DHSTRDP.Port == 0) {
    return fail(Error("dhs tdrp udp port required"));
  }
  // Both are periods of first-generation timers, which cannot run with zero or less.
  if (version == "v1" && config.DHS.Timeout <= 0) {
    return fail(errorf("dhs.timeout_in_seconds must be greater than zero, got {}",
                       config.DHS.Timeout));
  }
  if (version == "v1" && config.DHS.RequestInterval <= 0) {
    return fail(errorf("dhs.request_interval_in_seconds must be greater than zero, got {}",
                       config.DHS.RequestInterval));
  }
  return {};
}

}  // namespace korvane::app
