#include "app/service_config.hpp"

#include <string_view>

#include "http/server.hpp"

namespace korvane::app {
namespace {

constexpr std::int64_t kMaxPort = 65535;

Status PortInRange(std::string_view key, std::int64_t port) {
  if (port < 1 || port > kMaxPort) {
    return Fail(Errorf("{} must be between 1 and {}, got {}", key, kMaxPort, port));
  }
  return {};
}

Status PeriodInRange(std::string_view key, std::int64_t seconds) {
  if (seconds <= 0) return Fail(Errorf("{} must be greater than zero, got {}", key, seconds));
  if (seconds > kMaxPeriodSeconds) {
    return Fail(Errorf("{} must be at most {}, got {}", key, kMaxPeriodSeconds, seconds));
  }
  return {};
}

Status ListenHost(std::string_view key, const std::string& host) {
  if (!http::IsListenHost(host)) {
    return Fail(Errorf("{} must be empty, an IP address or a host name, got \"{}\"", key, host));
  }
  return {};
}

}  // namespace

Status Validate(const Config& config, DHSStatusVersion version) {
  const bool v1 = version == DHSStatusVersion::kV1;
  const bool v2 = version == DHSStatusVersion::kV2;
  if (config.service.port <= 0) return Fail(Error("service port required"));
  if (v1 && config.coce.port == 0) return Fail(Error("coce udp port required"));
  if (v2 && config.dhs_trdp.port == 0) return Fail(Error("dhs tdrp udp port required"));

  // A port that does not fit 16 bits would be cut to another one when the socket is bound.
  if (auto s = PortInRange("service.port", config.service.port); !s) return s;
  if (v1) {
    if (auto s = PortInRange("coce.port", config.coce.port); !s) return s;
    // Zero stays accepted: configurations that leave requests unconfigured exist, and the unit
    // still reports what the DHS sends; each request then fails and is logged.
    if (config.dhs.port != 0) {
      if (auto s = PortInRange("dhs.port", config.dhs.port); !s) return s;
    }
  }
  if (v2) {
    if (auto s = PortInRange("dhs_trdp.port", config.dhs_trdp.port); !s) return s;
  }
  // Port zero with Prometheus enabled is the metrics library's own finding ("cannot configure
  // metrics"), which leaves the service running without metrics.
  const bool prometheus =
      config.metrics && config.metrics->prometheus && config.metrics->prometheus->enabled;
  if (prometheus && config.metrics->prometheus->port != 0) {
    if (auto s = PortInRange("metrics.prometheus.port", config.metrics->prometheus->port); !s) {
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
  // Both are periods of first-generation timers, which cannot run with zero or less.
  if (v1) {
    if (auto s = PeriodInRange("dhs.timeout_in_seconds", config.dhs.timeout_in_seconds); !s) {
      return s;
    }
    if (auto s = PeriodInRange("dhs.request_interval_in_seconds",
                               config.dhs.request_interval_in_seconds);
        !s) {
      return s;
    }
  }
  // A relative directory would follow whatever the working directory happens to be.
  if (!config.outbox.directory.empty() && !config.outbox.directory.starts_with('/')) {
    return Fail(
        Errorf("outbox.directory must be an absolute path, got \"{}\"", config.outbox.directory));
  }
  if (config.outbox.max_bytes < static_cast<std::int64_t>(outbox::kMinMaxBytes)) {
    return Fail(Errorf("outbox.max_bytes must be at least {}, got {}", outbox::kMinMaxBytes,
                       config.outbox.max_bytes));
  }
  return {};
}

Result<http::TLSFiles> CheckTLS(const Config& config) {
  if (!config.out_tls) return http::TLSFiles{};
  return http::CheckTLSFiles(config.out_tls->Options(), "out_tls.");
}

}  // namespace korvane::app
