// Cutting a trace's rows into visits at long pauses.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "core/trace/model.h"
#include "core/vocab/model.h"

namespace corvane::trace {

// Splits the final rows of a trace into visits: consecutive rows that are not
// idle stay in one visit while each follows the previous one by less than
// `visit_gap_ms`. The visits cover every row without gap or overlap (idle
// rows join the visit before them, leading ones the first); no rows, or only
// idle rows, give no visits.
std::vector<Visit> split_visits(std::span<const Action> rows, const vocab::Thresholds& thresholds);

// The visit over the rows [start, end) (start <= end <= rows.size()): its
// refs and times are those of the first and the last row that is not idle;
// nothing when every one of them is idle.
std::optional<Visit> visit_over(std::span<const Action> rows, std::size_t start, std::size_t end);

}  // namespace corvane::trace
