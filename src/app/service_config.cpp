#include "app/service_config.hpp"

#include <fmt/format.h>

#include <climits>
#include <filesystem>
#include <string_view>

#include "http/server.hpp"

namespace korvane::app {
namespace {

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
  if (!config.outbox.directory.empty()) {
    if (auto s = ValidOutboxDirectory(config.outbox.directory); !s) return s;
  }
  if (config.outbox.max_bytes < static_cast<std::int64_t>(outbox::kMinMaxBytes)) {
    return Fail(Errorf("outbox.max_bytes must be at least {}, got {}", outbox::kMinMaxBytes,
                       config.outbox.max_bytes));
  }
  if (auto s = config::PeriodInRange("outbox.reopen_interval_in_seconds",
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
