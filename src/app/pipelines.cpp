#include "app/pipelines.hpp"

#include <memory>
#include <utility>

#include "app/outputs.hpp"
#include "dhs/generations.hpp"

namespace korvane::app {
namespace {

// The output and the DHS link that delivers to it. Destroying it stops and joins the link's
// loops before the output's, and both before the output goes.
class DHSPipeline final : public Pipeline {
 public:
  DHSPipeline(std::stop_token stop, std::unique_ptr<devicestatus::DocumentOutput> output)
      : stop_(std::move(stop)), output_(std::move(output)) {}
  ~DHSPipeline() override { stop_.RequestStop(); }

  std::stop_token Token() const noexcept { return stop_.Token(); }
  devicestatus::DocumentOutput& Output() noexcept { return *output_; }
  void SetLink(std::unique_ptr<dhs::Link> link) noexcept { link_ = std::move(link); }

 private:
  LinkedStop stop_;
  std::unique_ptr<devicestatus::DocumentOutput> output_;
  std::unique_ptr<dhs::Link> link_;  // last: delivers to output_
};

}  // namespace

std::expected<std::unique_ptr<Pipeline>, Fatal> StartPipeline(DHSStatusVersion version,
                                                              const Config& config,
                                                              const PipelineContext& ctx) {
  // Before the link: the output takes what the link produces.
  auto output = MakeOutput(config);
  if (!output) return std::unexpected(output.error());
  auto pipeline = std::make_unique<DHSPipeline>(ctx.stop, std::move(*output));
  const dhs::LinkSetup setup{.stop = pipeline->Token(),
                             .wg = ctx.wg,
                             .output = pipeline->Output(),
                             .rolling_stock_number = ctx.rolling_stock_number,
                             .report_fatal = ctx.report_fatal};
  auto link = dhs::GenerationOf(version).start(setup, config);
  if (!link)
    return std::unexpected(Fatal{"Failed to setup UDP listener on diag port", link.error()});
  pipeline->SetLink(std::move(*link));
  pipeline->Output().Start(pipeline->Token(), ctx.wg);
  return pipeline;
}

}  // namespace korvane::app
