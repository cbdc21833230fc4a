// Cutting a trace's rows into visits at long pauses.
#pragma once

#include <span>
#include <vector>

#include "core/trace/model.h"
#include "core/vocab/vocab.h"

namespace corvane::trace {

// Splits the final rows of a trace into visits: consecutive rows that are not
// idle stay in one visit while each follows the previous one by less than
// `visit_gap_ms`. The visits cover every row without gap or overlap (idle
// rows join the visit before them, leading ones the first); no rows, or only
// idle rows, give no visits.
std::vector<Visit> split_visits(std::span<const Action> rows, const vocab::Thresholds& thresholds);

}  // namespace corvane::trace
