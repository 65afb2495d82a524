#include "app/service_config.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <climits>
#include <filesystem>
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

// A place the outbox may own: it writes and removes files there. Not the root, nothing in the
// kernel's own file systems, and no directory holding files of anything else (a mount point's
// lost+found aside). A symbolic link is followed: where it leads is judged. A directory that
// does not exist yet passes; one that cannot be read is left to the outbox, which reports it.
Status ValidOutboxDirectory(const std::string& dir) {
  namespace fs = std::filesystem;
  // A relative directory would follow whatever the working directory happens to be.
  if (!dir.starts_with('/')) {
    return Fail(Errorf("outbox.directory must be an absolute path, got \"{}\"", dir));
  }
  if (dir.size() >= PATH_MAX) {
    return Fail(Errorf("outbox.directory must be shorter than {} bytes, got {} bytes", PATH_MAX,
                       dir.size()));
  }
  std::error_code ec;
  std::string target = fs::weakly_canonical(fs::path(dir), ec).string();
  if (ec) return Fail(Errorf("outbox.directory \"{}\" cannot be resolved: {}", dir, ec.message()));
  while (target.size() > 1 && target.ends_with('/')) target.pop_back();
  const std::string shown =
      target == dir ? fmt::format("\"{}\"", dir) : fmt::format("\"{}\" (which is {})", dir, target);
  if (target == "/") return Fail(Errorf("outbox.directory must not be the root, got {}", shown));
  for (const std::string_view system : {"/proc", "/sys", "/dev"}) {
    if (target == system || (target.starts_with(system) && target[system.size()] == '/')) {
      return Fail(Errorf("outbox.directory must not be under {}, got {}", system, shown));
    }
  }
  for (fs::directory_iterator it(target, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const bool regular = it->is_regular_file(ec) && !it->is_symlink(ec);
    if ((regular && outbox::IsStoreFileName(name)) || name == "lost+found") continue;
    return Fail(
        Errorf("outbox.directory must be a directory of its own, got {}, which holds \"{}\"", shown,
               name));
  }
  return {};
}

}  // namespace

Result<std::optional<udp::Reception>> LinkReception(std::string_view key,
                                                    const std::vector<std::string>& address,
                                                    const std::string& interface) {
  auto reception = udp::ParseReception(address);
  if (!reception) return Fail(Error::Wrap(fmt::format("{}.address", key), reception.error()));
  const bool bound = reception->local.s_addr != htonl(INADDR_ANY) || !reception->groups.empty();
  if (!interface.empty()) {
    auto index = udp::InterfaceIndex(interface);
    if (!index) return Fail(Error::Wrap(fmt::format("{}.interface", key), index.error()));
    reception->interface_index = *index;
  } else if (!bound) {
    return std::optional<udp::Reception>();
  }
  return std::optional<udp::Reception>(*reception);
}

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
  // A mistyped group or a missing interface would otherwise leave the link deaf, with no word.
  if (v1) {
    if (auto r = LinkReception("coce", config.coce.address, config.coce.interface); !r) {
      return Fail(r.error());
    }
  }
  if (v2) {
    if (auto r = LinkReception("dhs_trdp", config.dhs_trdp.address, config.dhs_trdp.interface);
        !r) {
      return Fail(r.error());
    }
  }
  if (!config.outbox.directory.empty()) {
    if (auto s = ValidOutboxDirectory(config.outbox.directory); !s) return s;
  }
  if (config.outbox.max_bytes < static_cast<std::int64_t>(outbox::kMinMaxBytes)) {
    return Fail(Errorf("outbox.max_bytes must be at least {}, got {}", outbox::kMinMaxBytes,
                       config.outbox.max_bytes));
  }
  if (auto s = PeriodInRange("outbox.reopen_interval_in_seconds",
                             config.outbox.reopen_interval_in_seconds);
      !s) {
    return s;
  }
  return {};
}

Result<http::TLSFiles> CheckTLS(const Config& config) {
  if (!config.out_tls) return http::TLSFiles{};
  return http::CheckTLSFiles(config.out_tls->Options(), "out_tls.");
}

}  // namespace korvane::app
