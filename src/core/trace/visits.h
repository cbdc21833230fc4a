// Cutting a trace's rows into visits at long pauses.
#pragma once

#include <cstddef>
#include <optional>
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

// The first and the last row in [start, end) that is not idle: the rows a
// visit's refs and times come from.
struct VisitEdges {
  std::size_t first = 0;
  std::size_t last = 0;
};

// The edges of the rows [start, end) (start <= end <= rows.size()); nothing
// when every one of them is idle.
std::optional<VisitEdges> non_idle_edges(std::span<const Action> rows, std::size_t start,
                                         std::size_t end);

}  // namespace corvane::trace
