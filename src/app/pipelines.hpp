#pragma once

// Assembly of the DHS pipeline of this train's generation, wired to the real UDP sockets.
// Thread-safety: called once, from start-up.

#include <memory>
#include <stop_token>
#include <string>

#include "app/service_config.hpp"
#include "common/wait_group.hpp"
#include "devicestatus/device_status.hpp"

namespace korvane::app {

// Owns everything the pipeline's worker loops use; destroy it only after the wait group drained.
class Pipeline {
 public:
  virtual ~Pipeline() = default;
};

// The first-generation link: CoCe datagrams on coce.port, MD03-0A requests to the DHS.
std::unique_ptr<Pipeline> DhsV1(std::stop_token stop, WaitGroup& wg, const Config& config,
                                devicestatus::DeviceStatusQueue& status_queue,
                                const std::string& rolling_stock_number);

// The second-generation link: TRDP frames on dhs_trdp.port.
std::unique_ptr<Pipeline> DhsV2(std::stop_token stop, WaitGroup& wg, const Config& config,
                                devicestatus::DeviceStatusQueue& status_queue,
                                const std::string& rolling_stock_number);

}  // namespace korvane::app
