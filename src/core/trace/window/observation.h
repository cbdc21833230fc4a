// What an open reaction window records of the page: the scans around each
// mutation batch fill it, the net effects read it when the window closes or
// is flushed. Times held here are the events' absolute milliseconds, except
// `mutation_times`, which the window's row reads on the trace's clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "core/replay/grid_context.h"
#include "core/replay/visited_ids.h"
#include "core/replay/window_helpers.h"
#include "core/trace/window/insertion_map.h"
#include "core/vocab/model.h"

namespace corvane::trace::window {

// Node ids whose class changes a window watches: a pressed node and its
// ancestors. Only membership matters.
using WatchSet = std::unordered_set<std::int64_t>;

// The vocabulary's grid rules, copied once per compilation and shared
// read-only by every window.
using GridRulesHandle = std::shared_ptr<const vocab::GridRules>;

// A subtree added while the window was open, keyed by its root.
struct AddedNode {
  // The overlay the node held just before a later batch of the window
  // removed it: nullopt until such a removal is seen. Only the first removal
  // after the node's latest addition is captured.
  std::optional<replay::OverlayInfo> overlay_at_removal;
  double removed_at = 0;  // set together with overlay_at_removal
  double added_at = 0;
  std::int64_t parent = 0;
};

// The rows inside a removed subtree, as they stood before the window first
// touched them.
struct RemovedRows {
  std::vector<replay::RowContext> rows;
};

// A removed node without rows of its own whose parent lies inside a row:
// the change shows through that row's cells.
struct InsideRow {};

// A subtree removed while the window was open, keyed by its root.
struct RemovedNode {
  std::variant<replay::VisibleText, RemovedRows, InsideRow> content;
  // The subtree's overlay search; only read for text content.
  replay::OverlayInfo overlay;
  double removed_at = 0;
  std::int64_t parent = 0;
};

// A text node's text before its first change in the window.
struct TextBefore {
  std::string before;
  double first_at = 0;
  double last_at = 0;
};

// A tracked attribute's display value before its first change in the window
// (nullopt: the attribute did not exist).
struct AttrBefore {
  std::optional<std::string> before;
  double first_at = 0;
  double last_at = 0;
};

struct AttrKey {
  std::int64_t node = 0;
  std::string name;
  friend bool operator==(const AttrKey&, const AttrKey&) = default;
};

struct AttrKeyHash {
  std::size_t operator()(const AttrKey& key) const {
    return std::hash<std::int64_t>{}(key.node) * 31 ^ std::hash<std::string>{}(key.name);
  }
};

// A table row a batch touched: its state before the first touch and, per
// column, when it first and last differed from that state.
struct WatchedRow {
  replay::RowContext row;
  std::map<std::string, std::string> cells_before;  // column key -> text
  std::unordered_map<std::string, double> first_change;
  std::unordered_map<std::string, double> last_change;
  double seen_at = 0;  // the latest batch that touched the row
};

// The per-change records of a window, made by the first batch it observes:
// most windows see none, and a recording can hold a million of them.
struct ScanRecord {
  InsertionMap<std::int64_t, AddedNode> added;
  InsertionMap<std::int64_t, RemovedNode> removed;
  InsertionMap<std::int64_t, TextBefore> text_before;
  InsertionMap<AttrKey, AttrBefore, AttrKeyHash> attr_before;
  InsertionMap<std::int64_t, WatchedRow> watched_rows;
  // Every node of every subtree added in the window: changes to these have
  // no before-value worth reporting.
  replay::VisitedIds added_ids;
  // Entries of `added` whose overlay at removal is still to be captured: a
  // removal walks its subtree for them only while this is not zero.
  std::size_t uncaptured = 0;
  // The rows the batch being scanned touches (scratch of one batch).
  std::vector<std::int64_t> batch_rows;
};

struct WindowObservation {
  WatchSet class_watch;
  // One entry per observed change, in milliseconds after the trace's t0;
  // an entry equal to the previous one is not appended. Every DOM change
  // counts for the reaction time, visible or not.
  std::vector<double> mutation_times;
  GridRulesHandle grid_rules;
  std::unique_ptr<ScanRecord> record;
};

}  // namespace corvane::trace::window
