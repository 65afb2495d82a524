#include "app/outputs.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "devicestatus/sender_http.hpp"
#include "logging/log.hpp"
#include "outbox/metrics.hpp"
#include "outbox/relay.hpp"
#include "outbox/store.hpp"

namespace korvane::app {
namespace {

using devicestatus::DocumentOutput;
using devicestatus::HandOff;
using MadeOutput = std::expected<std::unique_ptr<DocumentOutput>, Fatal>;

devicestatus::SenderOptions SenderOptionsOf(const Config& config) {
  devicestatus::SenderOptions options;
  if (config.out_tls) options.tls = config.out_tls->Options();
  return options;
}

outbox::Delivery ToDelivery(const devicestatus::SendOutcome& outcome) {
  using Kind = devicestatus::SendOutcome::Kind;
  switch (outcome.kind) {
    case Kind::kAnswered:
      return outbox::ClassifyHTTP(outcome.status);
    case Kind::kNoResponse:
      return outbox::ClassifyHTTP(std::nullopt);
    case Kind::kNotSent:  // no request can ever be made for this endpoint
      break;
  }
  return outbox::Delivery::kRefused;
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

Status CheckOutbox(const Config& config) {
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

// The outbox relay in front of the HTTP sender: producers hand documents to the relay on their
// own threads, so the only hop between threads is the one to its delivery loop, as with the
// plain sender's queue.
class OutboxOutput final : public DocumentOutput {
 public:
  OutboxOutput(std::unique_ptr<devicestatus::HTTPStatusSender> sender, outbox::RelayOptions options)
      : sender_(std::move(sender)),
        relay_(std::move(options), [sender = sender_.get()](std::string& body) {
          return ToDelivery(sender->SendJSON(body));
        }) {}

  HandOff Deliver(std::string& doc, const std::stop_token& stop) override {
    return relay_.Take(doc, stop) ? HandOff::kTaken : HandOff::kDropped;
  }
  void Start(std::stop_token stop, WaitGroup& wg) override { relay_.Start(std::move(stop), wg); }

  outbox::Relay& Relay() noexcept { return relay_; }

 private:
  std::unique_ptr<devicestatus::HTTPStatusSender> sender_;
  outbox::Relay relay_;  // uses sender_: goes before it
};

// With outbox.directory set, unless no HTTP client can be made (the plain sender then reports
// it). Fails only when another process holds the outbox's directory.
MadeOutput MakeOutboxOutput(const Config& config) {
  if (config.outbox.directory.empty()) return nullptr;
  auto sender =
      devicestatus::HTTPStatusSender::Create(config.out_endpoint, SenderOptionsOf(config));
  if (!sender) return nullptr;
  const auto max_bytes = static_cast<std::uint64_t>(config.outbox.max_bytes);
  auto output = std::make_unique<OutboxOutput>(
      std::move(*sender),
      outbox::RelayOptions{
          .directory = config.outbox.directory,
          .max_bytes = max_bytes,
          .reopen_interval = std::chrono::seconds(config.outbox.reopen_interval_in_seconds),
          .delivery_ended = [] { logging::Info("Shutting down sender"); }});
  // Any other failure is logged; the relay sends best effort meanwhile and tries again.
  if (auto opened = output->Relay().Open(); !opened && opened.error().Is(outbox::kErrLocked)) {
    return std::unexpected(Fatal{"failed to setup service", opened.error()});
  }
  if (auto served = outbox::ServeMetrics(output->Relay().StatsRef(), max_bytes); !served) {
    logging::WithError(served.error()).Error("cannot serve the outbox metrics");
  }
  return output;
}

Status CheckNothing(const Config& /*config*/) { return {}; }

MadeOutput MakeHTTPOutput(const Config& config) {
  return std::make_unique<devicestatus::HTTPOutput>(config.out_endpoint, SenderOptionsOf(config));
}

constexpr std::array kOutputKinds{
    OutputKind{.name = "outbox", .check = CheckOutbox, .make = MakeOutboxOutput},
    OutputKind{.name = "http", .check = CheckNothing, .make = MakeHTTPOutput},
};

}  // namespace

std::span<const OutputKind> OutputKinds() { return kOutputKinds; }

std::expected<std::unique_ptr<DocumentOutput>, Fatal> MakeOutput(const Config& config) {
  for (const OutputKind& kind : kOutputKinds) {
    auto output = kind.make(config);
    if (!output || *output) return output;
  }
  return std::unexpected(Fatal{"no document output for this configuration"});
}

}  // namespace korvane::app
