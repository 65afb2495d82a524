#include "app/pipelines.hpp"

#include <chrono>
#include <memory>
#include <string>

#include "common/thread_name.hpp"
#include "common/worker_thread.hpp"
#include "devicestatus/sender_http.hpp"
#include "dhs/v1/dhs_v1.hpp"
#include "dhs/v2/dhs_v2.hpp"
#include "logging/log.hpp"
#include "outbox/metrics.hpp"
#include "outbox/relay.hpp"

namespace korvane::app {
namespace {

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

devicestatus::SenderOptions SenderOptionsOf(const Config& config) {
  devicestatus::SenderOptions options;
  if (config.out_tls) options.tls = config.out_tls->Options();
  return options;
}

Fatal ListenerFailed(const Error& err) {
  return Fatal{"Failed to setup UDP listener on diag port", err};
}

// The device-status queue, the DHS link of this train's generation that fills it and the HTTP
// status sender that empties it. Destroying it stops and joins every loop before the queue goes.
class DHSPipeline final : public Pipeline {
 public:
  explicit DHSPipeline(std::stop_token stop) : stop_(std::move(stop)) {
    // The sender's waits end when the pipeline stops, without a callback per wait.
    status_queue_.Watch(stop_.Token());
  }
  ~DHSPipeline() override { stop_.RequestStop(); }

  devicestatus::DeviceStatusQueue& StatusQueue() noexcept { return status_queue_; }
  std::stop_token Token() const noexcept { return stop_.Token(); }

  void SetLink(std::unique_ptr<dhs::v1::V1Link> link) noexcept { v1_ = std::move(link); }
  void SetLink(std::unique_ptr<dhs::v2::V2Link> link) noexcept { v2_ = std::move(link); }

  // With an outbox configured: the relay that takes the documents, and the queue diverted to
  // it. Without one, or when no HTTP client can be made (the plain sender then reports it),
  // nothing changes. Fails only when another process holds the outbox's directory.
  std::expected<void, Fatal> PrepareOutbox(const Config& config) {
    if (config.outbox.directory.empty()) return {};
    auto sender =
        devicestatus::HTTPStatusSender::Create(config.out_endpoint, SenderOptionsOf(config));
    if (!sender) return {};
    http_sender_ = std::move(*sender);
    const auto max_bytes = static_cast<std::uint64_t>(config.outbox.max_bytes);
    relay_ = std::make_unique<outbox::Relay>(
        outbox::RelayOptions{
            .directory = config.outbox.directory,
            .max_bytes = max_bytes,
            .reopen_interval = std::chrono::seconds(config.outbox.reopen_interval_in_seconds),
            .delivery_ended = [] { logging::Info("Shutting down sender"); }},
        [sender = http_sender_.get()](std::string& body) {
          return ToDelivery(sender->SendJSON(body));
        });
    // Any other failure is logged; the relay sends best effort meanwhile and tries again.
    if (auto opened = relay_->Open(); !opened && opened.error().Is(outbox::kErrLocked)) {
      return std::unexpected(Fatal{"failed to setup service", opened.error()});
    }
    if (auto served = outbox::ServeMetrics(relay_->StatsRef(), max_bytes); !served) {
      logging::WithError(served.error()).Error("cannot serve the outbox metrics");
    }
    // The producers hand documents to the relay on their own threads: the only hop between
    // threads is the one to the delivery loop, as with the plain sender's queue.
    status_queue_.Divert([relay = relay_.get()](std::string& doc, const std::stop_token& stop) {
      return relay->Take(doc, stop);
    });
    return {};
  }

  void StartSender(WaitGroup& wg, const Config& config) {
    if (relay_) return relay_->Start(stop_.Token(), wg);
    sender_.Start(
        stop_.Token(), wg,
        [this, endpoint = config.out_endpoint, options = SenderOptionsOf(config)](std::stop_token) {
          SetCurrentThreadName("status-sender");
          devicestatus::SenderHTTP(stop_.Token(), endpoint, status_queue_, options);
        });
  }

 private:
  LinkedStop stop_;
  devicestatus::DeviceStatusQueue status_queue_{devicestatus::kDeviceStatusQueueCapacity};
  std::unique_ptr<devicestatus::HTTPStatusSender> http_sender_;
  std::unique_ptr<outbox::Relay> relay_;  // uses http_sender_: goes before it
  // After the queue and the relay, which take their documents: stopped and joined before them.
  WorkerThread sender_;
  std::unique_ptr<dhs::v1::V1Link> v1_;
  std::unique_ptr<dhs::v2::V2Link> v2_;
};

std::expected<std::unique_ptr<Pipeline>, Fatal> StartDHSV1Pipeline(const Config& config,
                                                                   const PipelineContext& ctx) {
  auto pipeline = std::make_unique<DHSPipeline>(ctx.stop);
  // Before the link: the outbox takes what the link produces.
  if (auto prepared = pipeline->PrepareOutbox(config); !prepared) {
    return std::unexpected(prepared.error());
  }
  dhs::v1::V1Settings settings;
  settings.co_ce_port = config.coce.port;
  settings.dhs_address = config.dhs.address;
  settings.dhs_port = config.dhs.port;
  settings.timeout = std::chrono::seconds(config.dhs.timeout_in_seconds);
  settings.request_interval = std::chrono::seconds(config.dhs.request_interval_in_seconds);
  auto reception = LinkReception("coce", config.coce.address, config.coce.interface);
  if (!reception) return std::unexpected(ListenerFailed(reception.error()));
  settings.reception = *reception;
  auto link = dhs::v1::DHSV1(pipeline->Token(), ctx.wg, settings, pipeline->StatusQueue(),
                             ctx.rolling_stock_number, ctx.report_fatal);
  if (!link) return std::unexpected(ListenerFailed(link.error()));
  pipeline->SetLink(std::move(*link));
  pipeline->StartSender(ctx.wg, config);
  return pipeline;
}

std::expected<std::unique_ptr<Pipeline>, Fatal> StartDHSV2Pipeline(const Config& config,
                                                                   const PipelineContext& ctx) {
  auto pipeline = std::make_unique<DHSPipeline>(ctx.stop);
  // Before the link: the outbox takes what the link produces.
  if (auto prepared = pipeline->PrepareOutbox(config); !prepared) {
    return std::unexpected(prepared.error());
  }
  auto reception = LinkReception("dhs_trdp", config.dhs_trdp.address, config.dhs_trdp.interface);
  if (!reception) return std::unexpected(ListenerFailed(reception.error()));
  auto link =
      dhs::v2::DHSV2(pipeline->Token(), ctx.wg, config.dhs_trdp.port, pipeline->StatusQueue(),
                     ctx.rolling_stock_number, SystemWallClock(), "0.0.0.0", *reception);
  if (!link) return std::unexpected(ListenerFailed(link.error()));
  pipeline->SetLink(std::move(*link));
  pipeline->StartSender(ctx.wg, config);
  return pipeline;
}

}  // namespace

std::expected<std::unique_ptr<Pipeline>, Fatal> StartPipeline(DHSStatusVersion version,
                                                              const Config& config,
                                                              const PipelineContext& ctx) {
  switch (version) {
    case DHSStatusVersion::kV1:
      return StartDHSV1Pipeline(config, ctx);
    case DHSStatusVersion::kV2:
      return StartDHSV2Pipeline(config, ctx);
  }
  return std::unexpected(Fatal{"dhs status version unknown"});
}

}  // namespace korvane::app
