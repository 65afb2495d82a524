#pragma once

// Assembly of the DHS pipeline of this train's generation, wired to the real UDP sockets: a
// generation's row and an output's row, nothing of either named here.
// Thread-safety: called once, from start-up.

#include <memory>
#include <stop_token>
#include <string>

#include "app/service_config.hpp"
#include "app/train_type.hpp"
#include "common/fatal.hpp"
#include "common/wait_group.hpp"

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

// Makes the document output the configuration asks for (outputs.hpp), starts the DHS link of
// `version` delivering to it (dhs/generations.hpp) and then the output's own loops, in this
// order; everything runs on ctx.wg until ctx.stop. A link that cannot be set up gives the fatal
// line to log ("Failed to setup UDP listener on diag port" with the error).
std::expected<std::unique_ptr<Pipeline>, Fatal> StartPipeline(DHSStatusVersion version,
                                                              const Config& config,
                                                              const PipelineContext& ctx);

}  // namespace korvane::app
