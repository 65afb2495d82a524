#include "app/pipelines.hpp"

#include <chrono>
#include <optional>
#include <string_view>

#include "devicestatus/sender_http.hpp"
#include "dhs/v1/dhs_v1.hpp"
#include "dhs/v2/dhs_v2.hpp"
#include "udp/udp_listener.hpp"
#include "udp/udp_sender.hpp"

namespace korvane::app {
namespace {

// Creates, sets up and starts a UDP listener as a DHS link asks for it.
Result<std::shared_ptr<udp::UDPListener>> StartListener(
    std::string_view address, DatagramQueue& queue, std::chrono::nanoseconds receive_timeout,
    std::chrono::nanoseconds hold_down, chainmonitoring::Prefix prefix, std::string device,
    std::string frame_name, std::stop_token stop, WaitGroup& wg) {
  auto created = udp::NewUDPListener(address, queue, receive_timeout);
  if (!created) return Fail(created.error());
  std::shared_ptr<udp::UDPListener> listener = std::move(*created);
  listener->SetHoldDownTime(hold_down);
  listener->ConfigureMetric(prefix, std::move(device), std::move(frame_name));
  listener->Start(std::move(stop), wg);
  return listener;
}

Result<std::shared_ptr<void>> StartV2Listener(const dhs::v2::ListenerSettings& s,
                                              DatagramQueue& queue, std::stop_token stop,
                                              WaitGroup& wg) {
  auto started = StartListener(s.address, queue, s.receive_timeout, s.hold_down, s.prefix, s.device,
                               s.frame_name, std::move(stop), wg);
  if (!started) return Fail(started.error());
  return std::shared_ptr<void>(std::move(*started));
}

class V1Pipeline final : public Pipeline {
 public:
  devicestatus::DeviceStatusQueue status_queue{devicestatus::kDeviceStatusQueueCapacity};
  // The listener writes into the hand-over queue until its loop ends: both stay here.
  std::shared_ptr<DatagramQueue> hand_over;
  std::shared_ptr<udp::UDPListener> listener;
};

class V2Pipeline final : public Pipeline {
 public:
  devicestatus::DeviceStatusQueue status_queue{devicestatus::kDeviceStatusQueueCapacity};
  std::optional<dhs::v2::TRDPLink> link;
};

template <typename P>
std::unique_ptr<Pipeline> WithSender(std::unique_ptr<P> pipeline, const Config& config,
                                     const PipelineContext& ctx) {
  ctx.wg.Go([stop = ctx.stop, endpoint = config.endpoint, queue = &pipeline->status_queue] {
    devicestatus::SenderHTTP(stop, endpoint, *queue);
  });
  return pipeline;
}

Fatal ListenerFailed(const Error& err) {
  return Fatal{"Failed to setup UDP listener on diag port", err};
}

std::expected<std::unique_ptr<Pipeline>, Fatal> DhsV1(const Config& config,
                                                      const PipelineContext& ctx) {
  auto pipeline = std::make_unique<V1Pipeline>();
  devicestatus::DeviceStatusQueue& status_queue = pipeline->status_queue;
  dhs::v1::V1Settings settings;
  settings.co_ce_port = config.co_ce.co_ce_port;
  settings.dhs_address = config.dhs.dhs_address;
  settings.dhs_port = config.dhs.dhs_port;
  settings.timeout = std::chrono::seconds(config.dhs.timeout);
  settings.request_interval = std::chrono::seconds(config.dhs.request_interval);

  dhs::v1::V1Links links;
  links.start_listener = [holder = pipeline.get()](
                             std::stop_token token, WaitGroup& group,
                             const dhs::v1::ListenerSetup& setup,
                             std::shared_ptr<DatagramQueue> hand_over) -> Status {
    auto started = StartListener(setup.address, *hand_over, setup.receive_timeout, setup.hold_down,
                                 setup.metric_prefix, setup.metric_device, setup.metric_frame_name,
                                 std::move(token), group);
    if (!started) return Fail(started.error());
    holder->hand_over = std::move(hand_over);
    holder->listener = std::move(*started);
    return {};
  };
  links.start_sender = [report = ctx.report_fatal](std::stop_token token, WaitGroup& group,
                                                   const dhs::v1::SenderSetup& setup,
                                                   std::shared_ptr<DatagramQueue> outgoing) {
    group.Go([token, outgoing, report,
              cfg = udp::SenderConfig{.frame_name = setup.frame_name,
                                      .dhs_address = setup.dhs_address,
                                      .dhs_port = setup.dhs_port,
                                      .retry_wait = setup.retry_wait}] {
      udp::Sender(token, cfg, *outgoing, report);
    });
  };
  if (Status started =
          dhs::v1::DhsV1(ctx.stop, ctx.wg, settings, status_queue, ctx.rolling_stock_number, links);
      !started) {
    return std::unexpected(ListenerFailed(started.error()));
  }
  return WithSender(std::move(pipeline), config, ctx);
}

std::expected<std::unique_ptr<Pipeline>, Fatal> DhsV2(const Config& config,
                                                      const PipelineContext& ctx) {
  auto pipeline = std::make_unique<V2Pipeline>();
  auto link = dhs::v2::DhsV2(ctx.stop, ctx.wg, config.dhstrdp.port, pipeline->status_queue,
                             ctx.rolling_stock_number, StartV2Listener);
  if (!link) return std::unexpected(ListenerFailed(link.error()));
  pipeline->link.emplace(std::move(*link));
  return WithSender(std::move(pipeline), config, ctx);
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
