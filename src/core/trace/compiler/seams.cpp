/*
 * Defines three compiler steps with empty bodies: the input handler changes nothing, and
 * describing a target or hit-testing a touch always yields an empty optional.
 */
#include "core/trace/compiler/seams.h"

namespace corvane::trace::compiler {

void handle_input(CompilerContext&, TabState&, const recording::EventView&,
                  const recording::InputEvent&) {}

std::optional<DescribedTarget> describe_target(const TabState&, const CompileParameters&,
                                               const GridRulesHandle&, std::int64_t, bool) {
  return std::nullopt;
}

std::optional<std::int64_t> hit_test_touch(const TabState&, double, double) {
  return std::nullopt;
}

}  // namespace corvane::trace::compiler
