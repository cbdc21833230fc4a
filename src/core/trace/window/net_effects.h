// The visible effects of what a window observed: the recorded before-state
// compared with the page as it stands now, with what only looks like a
// change cancelled out (a subtree re-rendered with the same text, a row
// replaced by an identical row, a text changed and changed back).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/replay/dom_mirror.h"
#include "core/replay/grid_context.h"
#include "core/replay/window_helpers.h"
#include "core/trace/model.h"
#include "core/trace/window/observation.h"

namespace corvane::trace::window {

// One removed or added subtree, seen as content.
struct ChangeBlock {
  std::string text;                 // whole visible text; empty when not taken
  std::vector<std::string> pieces;  // its white-space-free pieces
  std::optional<replay::OverlayHit> overlay;
  bool interactive = false;
  std::int64_t group = 0;  // the surviving parent the subtree hung under
  double at = 0;           // absolute ms of its removal or addition
  std::int64_t node = 0;
  bool before = false;  // removed content (the state before the window)
};

// A table row with the time it was removed or added (absolute ms).
struct TimedRow {
  replay::RowContext row;
  double at = 0;
};

// Appends the effects of everything the window observed since its last run
// to `pending` and empties the observation's per-change records, keeping
// `mutation_times`, `class_watch` and `grid_rules`. `origin` is the trace's
// t0; effect times are on the trace's clock. Reads `mirror` as it is now.
void compute_net_effects(WindowObservation& observation, double origin,
                         const replay::DomMirror& mirror, std::vector<Effect>& pending);

// `id`, or the parent it was removed from while that parent was itself
// removed in the window, and so on (1000 steps at most).
std::int64_t resolve_surviving_parent(const ScanRecord& record, std::int64_t id);

// The pieces of the blocks removed (`before`) or added, sorted byte-wise.
// The views point into the blocks.
std::vector<std::string_view> sorted_pieces(std::span<const ChangeBlock* const> blocks,
                                            bool before);

// A row appearing (`op` add) or disappearing, with its cells by column label.
Effect row_effect(const TimedRow& row, ChangeOp op, double origin);

// The trace-clock (at, end) of a changed column, by its column key.
using ColumnTimes = std::function<std::pair<double, double>(const std::string& column)>;

// One cell effect per column whose text differs between the old and the new
// row: old's columns first, then new's others.
std::vector<Effect> cell_diff(const replay::RowContext& old_row, const replay::RowContext& new_row,
                              const RowKey& key, const ColumnTimes& times);

}  // namespace corvane::trace::window
