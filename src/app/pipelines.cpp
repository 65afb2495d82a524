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
#include "metrics/observed.hpp"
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

// The outbox's figures at /metrics, read at each scrape.
void ServeOutboxMetrics(const std::shared_ptr<const outbox::Stats>& stats, std::uint64_t cap) {
  using metrics::ObservedKind;
  const auto read = [stats](const std::atomic<std::uint64_t> outbox::Stats::* field) {
    return [stats, field] { return static_cast<double>((*stats.*field).load()); };
  };
  const auto dropped = [&](const char* reason,
                           const std::atomic<std::uint64_t> outbox::Stats::* f) {
    return metrics::ObservedSeries{.labels = {{"reason", reason}}, .read = read(f)};
  };
  const auto age = [stats] {
    const std::int64_t oldest = stats->oldest_unix_ms.load();
    if (oldest == 0) return 0.0;
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    return static_cast<double>(std::max<std::int64_t>(now - oldest, 0)) / 1000.0;
  };
  auto served = metrics::ServeObserved({
      {.name = "outbox_documents",
       .help = "Documents kept in the outbox, not yet delivered.",
       .kind = ObservedKind::kGauge,
       .series = {{.labels = {}, .read = read(&outbox::Stats::documents)}}},
      {.name = "outbox_bytes",
       .help = "Bytes the outbox takes on disk.",
       .kind = ObservedKind::kGauge,
       .series = {{.labels = {}, .read = read(&outbox::Stats::bytes)}}},
      {.name = "outbox_max_bytes",
       .help = "The outbox's cap on disk use (outbox.max_bytes).",
       .kind = ObservedKind::kGauge,
       .series = {{.labels = {}, .read = [cap] { return static_cast<double>(cap); }}}},
      {.name = "outbox_oldest_document_age_seconds",
       .help = "Age of the oldest document in the outbox; 0 when it is empty.",
       .kind = ObservedKind::kGauge,
       .series = {{.labels = {}, .read = age}}},
      {.name = "outbox_sent_total",
       .help = "Documents delivered out of the outbox.",
       .kind = ObservedKind::kCounter,
       .series = {{.labels = {}, .read = read(&outbox::Stats::sent)}}},
      {.name = "outbox_dropped_total",
       .help = "Documents the outbox lost: to its cap, to damaged files, to disk errors.",
       .kind = ObservedKind::kCounter,
       .series = {dropped("cap", &outbox::Stats::dropped_cap),
                  dropped("corrupt", &outbox::Stats::dropped_corrupt),
                  dropped("io", &outbox::Stats::dropped_io)}},
  });
  if (!served) logging::WithError(served.error()).Error("cannot serve the outbox metrics");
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
  // nothing changes.
  void PrepareOutbox(const Config& config) {
    if (config.outbox.directory.empty()) return;
    auto sender =
        devicestatus::HTTPStatusSender::Create(config.out_endpoint, SenderOptionsOf(config));
    if (!sender) return;
    http_sender_ = std::move(*sender);
    relay_ = std::make_unique<outbox::Relay>(
        outbox::RelayOptions{.directory = config.outbox.directory,
                             .max_bytes = static_cast<std::uint64_t>(config.outbox.max_bytes),
                             .delivery_ended = [] { logging::Info("Shutting down sender"); }},
        [sender = http_sender_.get()](std::string& body) {
          return ToDelivery(sender->SendJSON(body));
        });
    (void)relay_->Open();  // a failure is logged; the relay sends best effort meanwhile
    ServeOutboxMetrics(relay_->StatsRef(), static_cast<std::uint64_t>(config.outbox.max_bytes));
    // The producers hand documents to the relay on their own threads: the only hop between
    // threads is the one to the delivery loop, as with the plain sender's queue.
    status_queue_.Divert([relay = relay_.get()](std::string& doc, const std::stop_token& stop) {
      return relay->Take(doc, stop);
    });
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

std::expected<std::unique_ptr<Pipeline>, Fatal> DHSV1(const Config& config,
                                                      const PipelineContext& ctx) {
  auto pipeline = std::make_unique<DHSPipeline>(ctx.stop);
  pipeline->PrepareOutbox(config);  // before the link: the outbox takes what the link produces
  dhs::v1::V1Settings settings;
  settings.co_ce_port = config.coce.port;
  settings.dhs_address = config.dhs.address;
  settings.dhs_port = config.dhs.port;
  settings.timeout = std::chrono::seconds(config.dhs.timeout_in_seconds);
  settings.request_interval = std::chrono::seconds(config.dhs.request_interval_in_seconds);
  auto link = dhs::v1::DHSV1(pipeline->Token(), ctx.wg, settings, pipeline->StatusQueue(),
                             ctx.rolling_stock_number, ctx.report_fatal);
  if (!link) return std::unexpected(ListenerFailed(link.error()));
  pipeline->SetLink(std::move(*link));
  pipeline->StartSender(ctx.wg, config);
  return pipeline;
}

std::expected<std::unique_ptr<Pipeline>, Fatal> DHSV2(const Config& config,
                                                      const PipelineContext& ctx) {
  auto pipeline = std::make_unique<DHSPipeline>(ctx.stop);
  pipeline->PrepareOutbox(config);  // before the link: the outbox takes what the link produces
  auto link = dhs::v2::DHSV2(pipeline->Token(), ctx.wg, config.dhs_trdp.port,
                             pipeline->StatusQueue(), ctx.rolling_stock_number);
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
      return DHSV1(config, ctx);
    case DHSStatusVersion::kV2:
      return DHSV2(config, ctx);
  }
  return std::unexpected(Fatal{"dhs status version unknown"});
}

}  // namespace korvane::app
