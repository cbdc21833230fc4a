// The timeline assembled at the end of a compilation from the bookkeeping
// kept while events were handled and from the final rows.
#pragma once

#include <span>
#include <vector>

#include "core/trace/model.h"

namespace corvane::trace::compiler {

class CompilerContext;
struct TabTimelineEntry;

// The timeline of the compilation; never absent once an event was handled.
std::optional<Timeline> assemble_timeline(const CompilerContext& context,
                                          std::span<const Action> rows);

// A tab's fidelity spans covering [first, last] without gaps: the recorded
// blind, dropped and stale spans (a later one clipped to start where an
// earlier one ended) with exact spans between them. Times relative to t0.
std::vector<FidelitySpan> sweep_fidelity(std::vector<FidelitySpan> candidates, double first,
                                         double last);

// The stretches of user activity: activities less than 1000 ms after the end
// of the current stretch extend it. Times relative to t0, in order.
std::vector<Span> presence_spans(std::span<const double> activity);

// The pauses between consecutive presence stretches less every reaction
// span (a row waiting for or showing its reaction).
std::vector<Span> quiet_spans(std::span<const Span> presence, std::vector<Span> reactions);

}  // namespace corvane::trace::compiler
