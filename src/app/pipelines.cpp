#include "app/pipelines.hpp"

#include "dhs/v2/dhs_v2.hpp"
#include "udp/udp_listener.hpp"

namespace korvane::app {
namespace {

// Creates, sets up and starts a UDP listener as a DHS link asks for it.
template <typename Settings>
Result<std::shared_ptr<void>> startListener(const Settings& s, udp::DatagramQueue& queue,
                                            std::stop_token stop, WaitGroup& wg) {
  auto created = udp::NewUDPListener(s.address, queue, s.receiveTimeout);
  if (!created) return fail(created.error());
  std::shared_ptr<udp::UDPListener> listener = std::move(*created);
  listener->SetHoldDownTime(s.holdDown);
  listener->ConfigureMetric(s.prefix, s.device, s.frameName);
  listener->Start(stop, wg);
  return std::shared_ptr<void>(listener);
}

class V2Pipeline final : public Pipeline {
 public:
  explicit V2Pipeline(dhs::v2::TRDPLink link) : link_(std::move(link)) {}

 private:
  dhs::v2::TRDPLink link_;
};

}  // namespace

std::unique_ptr<Pipeline> dhsV2(std::stop_token stop, WaitGroup& wg, const Config& config,
                                devicestatus::DeviceStatusQueue& statusQueue,
                                const std::string& rollingStockNumber) {
  return std::make_unique<V2Pipeline>(dhs::v2::dhsV2(stop, wg, config.DHSTRDP.Port, statusQueue,
                                                     rollingStockNumber,
                                                     startListener<dhs::v2::ListenerSettings>));
}

}  // namespace korvane::app
