#include "core/trace/compiler/seams.h"

namespace corvane::trace::compiler {

void record_timeline_event(CompilerContext&, std::size_t, bool, const recording::EventView&,
                           const recording::DecodedRecordingEvent&) {}

void handle_input(CompilerContext&, TabState&, const recording::EventView&,
                  const recording::InputEvent&) {}

void handle_visibility(CompilerContext&, TabState&, const recording::EventView&, bool) {}

void handle_console_plugin(CompilerContext&, TabState&, const recording::EventView&,
                           const json::Value&) {}
void handle_network_plugin(CompilerContext&, TabState&, const recording::EventView&,
                           const json::Value&) {}

void compute_net_effects(ReactionWindow&, TabState&) {}

std::optional<DescribedTarget> describe_target(const TabState&, const CompileParameters&,
                                               const GridRulesHandle&, std::int64_t, bool) {
  return std::nullopt;
}

std::optional<std::int64_t> hit_test_touch(const TabState&, double, double) {
  return std::nullopt;
}

void run_signal_passes(CompilerContext&) {}

std::optional<Timeline> assemble_timeline(const CompilerContext&, std::span<const Action>) {
  return std::nullopt;
}

}  // namespace corvane::trace::compiler
