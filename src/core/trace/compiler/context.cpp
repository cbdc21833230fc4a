/*
 * Keeps per-window state for one compilation: each recording window index maps to a slot that
 * indexes both the tab list and the timeline entries, so the two always grow together. The click
 * index groups click rows by window number and target node so that later steps can find earlier
 * clicks on the same node. The constructor ties the compile parameters to the context's own
 * search-failure member, so the context cannot be copied and must outlive anything holding those
 * parameters.
 */
#include "core/trace/compiler/context.h"

#include <memory>

namespace corvane::trace::compiler {

// Appends, so each list keeps its rows in the order they were added; the same row added twice
// appears twice.
void ClickIndex::add(std::uint64_t win, std::int64_t node, std::size_t row) {
  rows_[Key{win, node}].push_back(row);
}

// Treats an emptied list like a missing one, so callers need only test for nullptr; the pointer
// lets callers remove rows from the list in place.
std::vector<std::size_t>* ClickIndex::rows(std::uint64_t win, std::int64_t node) {
  auto found = rows_.find(Key{win, node});
  if (found == rows_.end() || found->second.empty()) return nullptr;
  return &found->second;
}

// max_t starts at the recording's first time, and the grid rules are copied once into a shared,
// immutable handle.
CompilerContext::CompilerContext(const vocab::Matcher& matcher, std::string_view app, double t0)
    : max_t(t0),
      parameters_{&matcher, &search_failure, &matcher.thresholds(), app, t0},
      grid_rules_(std::make_shared<const vocab::GridRules>(matcher.grid_rules())) {}

// A window index never seen before grows the table with no_slot markers and takes the next slot.
// For example, the first window seen gets slot 0 and win 1, and the next gets slot 1 and win 2.
CompilerContext::Slot CompilerContext::slot_of(const recording::EventView& view) {
  if (view.window >= slot_by_window_.size()) slot_by_window_.resize(view.window + 1, no_slot);
  std::uint32_t& slot = slot_by_window_[view.window];
  if (slot != no_slot) return Slot{slot, false};
  slot = static_cast<std::uint32_t>(tabs_.size());
  TabState& tab = tabs_.emplace_back();
  tab.window_id = view.window_id;
  tab.win = tabs_.size();
  TabTimelineEntry& entry = timeline_entries_.emplace_back();
  entry.first_ms = view.timestamp;
  entry.last_ms = view.timestamp;
  return Slot{slot, true};
}

}  // namespace corvane::trace::compiler
