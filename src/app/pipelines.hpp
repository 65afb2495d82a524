#pragma once

// Assembly of the DHS pipeline of this train's generation, wired to the real UDP sockets.
// Thread-safety: called once, from start-up.

#include <memory>
#include <stop_token>
#include <string>

#include "app/service_config.hpp"
#include "app/train_type.hpp"
#include "common/fatal.hpp"
#include "common/wait_group.hpp"
#include "devicestatus/device_status.hpp"

namespace korvane::app {

// Owns the pipeline's worker loops and everything they use; destroying it stops and joins them.
class Pipeline {
 public:
  virtual ~Pipeline() = default;
};

// What start-up hands the pipeline: the shared context and wait group, the unit's number, and
// how a worker ends the service.
struct PipelineContext {
  std::stop_token stop;
  WaitGroup& wg;
  std::string rolling_stock_number;
  ReportFatal report_fatal;
};

// Creates the device-status queue, assembles the DHS link of `version` and starts the HTTP status
// sender, in this order; everything runs on ctx.wg until ctx.stop. A link that cannot be set up
// gives the fatal line to log ("Failed to setup UDP listener on diag port" with the error).
std::expected<std::unique_ptr<Pipeline>, Fatal> StartPipeline(DHSStatusVersion version,
                                                              const Config& config,
                                                              const PipelineContext& ctx);

}  // namespace korvane::app
