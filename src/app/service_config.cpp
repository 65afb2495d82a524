#include "app/service_config.hpp"

#include <fmt/format.h>

#include <string_view>

#include "app/outputs.hpp"
#include "http/server.hpp"

namespace korvane::app {
namespace {

Status ListenHost(std::string_view key, const std::string& host) {
  if (!http::IsListenHost(host)) {
    return Fail(Errorf("{} must be empty, an IP address or a host name, got \"{}\"", key, host));
  }
  return {};
}

}  // namespace

Status Validate(const Config& config, DHSStatusVersion version) {
  const dhs::Generation& link = dhs::GenerationOf(version);
  if (config.service.port <= 0) return Fail(Error("service port required"));
  if (auto s = link.required(config); !s) return s;

  // A port that does not fit 16 bits would be cut to another one when the socket is bound.
  if (auto s = config::PortInRange("service.port", config.service.port); !s) return s;
  if (auto s = link.check_ports(config); !s) return s;
  // Port zero with Prometheus enabled is the metrics library's own finding ("cannot configure
  // metrics"), which leaves the service running without metrics.
  const bool prometheus =
      config.metrics && config.metrics->prometheus && config.metrics->prometheus->enabled;
  if (prometheus && config.metrics->prometheus->port != 0) {
    if (auto s = config::PortInRange("metrics.prometheus.port", config.metrics->prometheus->port);
        !s) {
      return s;
    }
  }
  // A malformed address would only show as a listen failure in the log, with the service
  // running on unreachable; a name that does not resolve still shows that way.
  if (auto s = ListenHost("service.address", config.service.address); !s) return s;
  if (prometheus) {
    if (auto s = ListenHost("metrics.prometheus.address", config.metrics->prometheus->address);
        !s) {
      return s;
    }
  }
  if (auto s = link.check_settings(config); !s) return s;
  // Last, each output's own keys, in the order of the outputs' table.
  for (const OutputKind& kind : OutputKinds()) {
    if (auto s = kind.check(config); !s) return s;
  }
  return {};
}

Result<http::TLSFiles> CheckTLS(const Config& config) {
  if (!config.out_tls) return http::TLSFiles{};
  return http::CheckTLSFiles(config.out_tls->Options(), "out_tls.");
}

}  // namespace korvane::app
