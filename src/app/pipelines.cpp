#include "app/pipelines.hpp"

#include <chrono>
#include <string_view>

#include "dhs/v1/dhs_v1.hpp"
#include "dhs/v2/dhs_v2.hpp"
#include "udp/udp_sender.hpp"
#include "udp/udp_listener.hpp"

namespace korvane::app {
namespace {

// Creates, sets up and starts a UDP listener as a DHS link asks for it.
Result<std::shared_ptr<udp::UDPListener>> startListener(
    std::string_view address, udp::DatagramQueue& queue, std::chrono::nanoseconds receiveTimeout,
    std::chrono::nanoseconds holdDown, chainmonitoring::Prefix prefix, std::string device,
    std::string frameName, std::stop_token stop, WaitGroup& wg) {
  auto created = udp::NewUDPListener(address, queue, receiveTimeout);
  if (!created) return fail(created.error());
  std::shared_ptr<udp::UDPListener> listener = std::move(*created);
  listener->SetHoldDownTime(holdDown);
  listener->ConfigureMetric(prefix, std::move(device), std::move(frameName));
  listener->Start(std::move(stop), wg);
  return listener;
}

Result<std::shared_ptr<void>> startV2Listener(const dhs::v2::ListenerSettings& s,
                                              udp::DatagramQueue& queue, std::stop_token stop,
                                              WaitGroup& wg) {
  auto started = startListener(s.address, queue, s.receiveTimeout, s.holdDown, s.prefix, s.device,
                               s.frameName, std::move(stop), wg);
  if (!started) return fail(started.error());
  return std::shared_ptr<void>(std::move(*started));
}

class V1Pipeline final : public Pipeline {
 public:
  // The listener writes into the hand-over queue until its loop ends: both stay here.
  std::shared_ptr<dhs::v1::DatagramQueue> handOver;
  std::shared_ptr<udp::UDPListener> listener;
};

class V2Pipeline final : public Pipeline {
 public:
  explicit V2Pipeline(dhs::v2::TRDPLink link) : link_(std::move(link)) {}

 private:
  dhs::v2::TRDPLink link_;
};

}  // namespace

std::unique_ptr<Pipeline> dhsV1(std::stop_token stop, WaitGroup& wg, const Config& config,
                                devicestatus::DeviceStatusQueue& statusQueue,
                                const std::string& rollingStockNumber) {
  auto pipeline = std::make_unique<V1Pipeline>();
  dhs::v1::V1Settings settings;
  settings.CoCePort = config.CoCe.CoCePort;
  settings.DhsAddress = config.DHS.DhsAddress;
  settings.DhsPort = config.DHS.DhsPort;
  settings.Timeout = std::chrono::seconds(config.DHS.Timeout);
  settings.RequestInterval = std::chrono::seconds(config.DHS.RequestInterval);

  dhs::v1::V1Links links;
  links.startListener = [holder = pipeline.get()](std::stop_token token, WaitGroup& group,
                                                  const dhs::v1::ListenerSetup& setup,
                                                  std::shared_ptr<dhs::v1::DatagramQueue> handOver)
      -> Status {
    auto started = startListener(setup.Address, *handOver, setup.ReceiveTimeout, setup.HoldDown,
                                 setup.MetricPrefix, setup.MetricDevice, setup.MetricFrameName,
                                 std::move(token), group);
    if (!started) return fail(started.error());
    holder->handOver = std::move(handOver);
    holder->listener = std::move(*started);
    return {};
  };
  links.startSender = [](std::stop_token token, WaitGroup& group,
                         const dhs::v1::SenderSetup& setup,
                         std::shared_ptr<dhs::v1::DatagramQueue> outgoing) {
    group.go([token, outgoing, cfg = udp::SenderConfig{setup.FrameName, setup.DhsAddress,
                                                       setup.DhsPort, setup.RetryWait}] {
      udp::Sender(token, cfg, *outgoing);
    });
  };
  dhs::v1::dhsV1(stop, wg, settings, statusQueue, rollingStockNumber, links);
  return pipeline;
}

std::unique_ptr<Pipeline> dhsV2(std::stop_token stop, WaitGroup& wg, const Config& config,
                                devicestatus::DeviceStatusQueue& statusQueue,
                                const std::string& rollingStockNumber) {
  return std::make_unique<V2Pipeline>(dhs::v2::dhsV2(stop, wg, config.DHSTRDP.Port, statusQueue,
                                                     rollingStockNumber, startV2Listener));
}

}  // namespace korvane::app
