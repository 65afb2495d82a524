#include "app/pipelines.hpp"

#include <chrono>
#include <memory>
#include <string>

#include "common/thread_name.hpp"
#include "common/worker_thread.hpp"
#include "devicestatus/sender_http.hpp"
#include "dhs/v1/dhs_v1.hpp"
#include "dhs/v2/dhs_v2.hpp"

namespace korvane::app {
namespace {

Fatal ListenerFailed(const Error& err) {
  return Fatal{"Failed to setup UDP listener on diag port", err};
}

// The device-status queue, the DHS link of this train's generation that fills it and the HTTP
// status sender that empties it. Destroying it stops and joins every loop before the queue goes.
class DhsPipeline final : public Pipeline {
 public:
  explicit DhsPipeline(std::stop_token stop) : stop_(std::move(stop)) {
    // The sender's waits end when the pipeline stops, without a callback per wait.
    status_queue_.Watch(stop_.Token());
  }
  ~DhsPipeline() override { stop_.RequestStop(); }

  devicestatus::DeviceStatusQueue& StatusQueue() noexcept { return status_queue_; }
  std::stop_token Token() const noexcept { return stop_.Token(); }

  void SetLink(std::unique_ptr<dhs::v1::V1Link> link) noexcept { v1_ = std::move(link); }
  void SetLink(std::unique_ptr<dhs::v2::V2Link> link) noexcept { v2_ = std::move(link); }

  void StartSender(const Config& config, WaitGroup& wg) {
    sender_.Start(stop_.Token(), wg, [this, endpoint = config.out_endpoint](std::stop_token) {
      SetCurrentThreadName("status-sender");
      devicestatus::SenderHTTP(stop_.Token(), endpoint, status_queue_);
    });
  }

 private:
  LinkedStop stop_;
  devicestatus::DeviceStatusQueue status_queue_{devicestatus::kDeviceStatusQueueCapacity};
  // After the queue: stopped and joined before it goes.
  std::unique_ptr<dhs::v1::V1Link> v1_;
  std::unique_ptr<dhs::v2::V2Link> v2_;
  WorkerThread sender_;
};

std::expected<std::unique_ptr<Pipeline>, Fatal> DhsV1(const Config& config,
                                                      const PipelineContext& ctx) {
  auto pipeline = std::make_unique<DhsPipeline>(ctx.stop);
  dhs::v1::V1Settings settings;
  settings.co_ce_port = config.coce.port;
  settings.dhs_address = config.dhs.address;
  settings.dhs_port = config.dhs.port;
  settings.timeout = std::chrono::seconds(config.dhs.timeout_in_seconds);
  settings.request_interval = std::chrono::seconds(config.dhs.request_interval_in_seconds);
  auto link = dhs::v1::DhsV1(pipeline->Token(), ctx.wg, settings, pipeline->StatusQueue(),
                             ctx.rolling_stock_number, ctx.report_fatal);
  if (!link) return std::unexpected(ListenerFailed(link.error()));
  pipeline->SetLink(std::move(*link));
  pipeline->StartSender(config, ctx.wg);
  return pipeline;
}

std::expected<std::unique_ptr<Pipeline>, Fatal> DhsV2(const Config& config,
                                                      const PipelineContext& ctx) {
  auto pipeline = std::make_unique<DhsPipeline>(ctx.stop);
  auto link = dhs::v2::DhsV2(pipeline->Token(), ctx.wg, config.dhs_trdp.port,
                             pipeline->StatusQueue(), ctx.rolling_stock_number);
  if (!link) return std::unexpected(ListenerFailed(link.error()));
  pipeline->SetLink(std::move(*link));
  pipeline->StartSender(config, ctx.wg);
  return pipeline;
}

}  // namespace

std::expected<std::unique_ptr<Pipeline>, Fatal> StartPipeline(DHSStatusVersion version,
                                                              const Config& config,
                                                              const PipelineContext& ctx) {
  switch (version) {
    case DHSStatusVersion::kV1:
      return DhsV1(config, ctx);
    case DHSStatusVersion::kV2:
      return DhsV2(config, ctx);
  }
  return std::unexpected(Fatal{"dhs status version unknown"});
}

}  // namespace korvane::app
