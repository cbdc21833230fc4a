#include "core/trace/visits.h"

#include <optional>

namespace corvane::trace {

std::vector<Visit> split_visits(std::span<const Action> rows, const vocab::Thresholds& thresholds) {
  // Ranges [start, end) of the rows that are not idle, before widening.
  std::vector<Visit> visits;
  std::optional<double> previous;  // time of the last row that is not idle
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].is_idle()) continue;
    double t = rows[i].t_ms;
    // A gap that is not a number (a NaN time) also starts a new visit.
    if (previous && thresholds.visit_gap_ms > t - *previous) {
      visits.back().end = i + 1;
    } else {
      Visit visit;
      visit.start = i;
      visit.end = i + 1;
      visits.push_back(visit);
    }
    previous = t;
  }
  if (visits.empty()) return visits;
  // Widen so the visits cover every row: idle rows join the visit before them.
  visits.front().start = 0;
  for (std::size_t v = 0; v + 1 < visits.size(); ++v) visits[v].end = visits[v + 1].start;
  visits.back().end = rows.size();
  for (Visit& visit : visits) visit = *visit_over(rows, visit.start, visit.end);
  return visits;
}

std::optional<Visit> visit_over(std::span<const Action> rows, std::size_t start, std::size_t end) {
  std::size_t first = start;
  while (first < end && rows[first].is_idle()) ++first;
  if (first == end) return std::nullopt;
  std::size_t last = end - 1;
  while (rows[last].is_idle()) --last;
  Visit visit;
  visit.first_ref = rows[first].ref;
  visit.last_ref = rows[last].ref;
  visit.start_ms = rows[first].t_ms;
  visit.end_ms = rows[last].t_ms;
  visit.start = start;
  visit.end = end;
  return visit;
}

}  // namespace corvane::trace
