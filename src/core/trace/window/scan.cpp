#include "core/trace/window/scan.h"

#include <array>
#include <string_view>
#include <utility>

#include "core/trace/window/clock.h"
#include "core/trace/window/rules.h"

namespace corvane::trace::window {

namespace {

constexpr std::size_t max_removal_ancestors = 9999;

constexpr std::array<std::string_view, 8> tracked_attributes = {
    "open",         "hidden",       "disabled",      "data-state",
    "aria-checked", "aria-pressed", "aria-expanded", "aria-selected"};

bool is_tracked(const WindowObservation& observation, std::int64_t node, std::string_view name) {
  for (std::string_view tracked : tracked_attributes) {
    if (name == tracked) return true;
  }
  // Class changes matter only on the pressed node and its ancestors, where
  // they show the press's own feedback (a toggled button, an opened menu).
  return name == "class" && observation.class_watch.contains(node);
}

// Appends the batch's time unless the last entry already holds it: all
// changes of one batch share one entry.
void record_time(WindowObservation& observation, double origin, double t) {
  const double at = trace_time(t, origin);
  std::vector<double>& times = observation.mutation_times;
  if (times.empty() || times.back() != at) times.push_back(at);
}

bool time_recorded(const WindowObservation& observation, double origin, double t) {
  const std::vector<double>& times = observation.mutation_times;
  return !times.empty() && times.back() == trace_time(t, origin);
}

ScanRecord& record_of(WindowObservation& observation) {
  if (!observation.record) observation.record = std::make_unique<ScanRecord>();
  return *observation.record;
}

// Notes every row the batch touches (through a changed text, a removal's
// parent or an addition's parent) and keeps the state of a row seen for the
// first time in the window.
void watch_touched_rows(WindowObservation& observation, ScanRecord& record,
                        const replay::DomMirror& mirror, const recording::MutationBatch& batch,
                        double t) {
  record.batch_rows.clear();
  replay::VisitedIds in_batch;
  // A batch often names one parent many times; its row is the same each time.
  replay::VisitedIds seen;
  const vocab::GridRules& rules = grid_rules_of(observation);
  auto visit = [&](std::int64_t id) {
    if (!seen.insert(id)) return;
    const std::optional<std::int64_t> row = replay::find_row_ancestor(mirror, id);
    if (!row || replay::is_visually_hidden(mirror, *row)) return;
    if (!in_batch.insert(*row)) return;
    record.batch_rows.push_back(*row);
    if (record.watched_rows.contains(*row) || record.added_ids.contains(*row) ||
        !replay::is_node_connected(mirror, *row)) {
      return;
    }
    WatchedRow watched;
    watched.row = replay::grid_context(mirror, rules, *row);
    watched.cells_before = replay::cell_text_map(watched.row);
    watched.seen_at = t;
    record.watched_rows.insert_or_assign(*row, std::move(watched));
  };
  for (const recording::TextChange& change : batch.texts) visit(change.id);
  for (const recording::Remove& removal : batch.removes) visit(removal.parent_id);
  for (const recording::Add& add : batch.adds) visit(add.parent_id);
}

// Whether an ancestor of `node` is removed by the same batch (that removal
// covers this one) or never renders.
bool removal_is_covered(const replay::DomMirror& mirror, const replay::MirrorNode& node,
                        const replay::VisitedIds& removed_ids) {
  std::optional<std::int64_t> ancestor = node.parent;
  for (std::size_t looked = 0; ancestor && looked < max_removal_ancestors; ++looked) {
    if (removed_ids.contains(*ancestor)) return true;
    const replay::MirrorNode* record = mirror.find(*ancestor);
    if (record == nullptr) return false;
    if (replay::is_non_rendered_tag(record->tag())) return true;
    ancestor = record->parent;
  }
  return false;
}

// Nodes added in this window that leave again with `root`: what overlay they
// showed as they went, for the transient live regions.
void capture_overlays(ScanRecord& record, const replay::DomMirror& mirror, std::int64_t root,
                      double t) {
  for (std::int64_t id : replay::subtree_ids(mirror, root)) {
    AddedNode* added = record.added.find(id);
    if (added == nullptr || added->overlay_at_removal) continue;
    added->removed_at = t;
    added->overlay_at_removal = replay::find_overlay_within(mirror, id);
    record.uncaptured -= 1;
  }
}

void observe_removals(WindowObservation& observation, ScanRecord& record, double origin,
                      const replay::DomMirror& mirror, const recording::MutationBatch& batch,
                      double t) {
  replay::VisitedIds removed_ids;
  for (const recording::Remove& removal : batch.removes) removed_ids.insert(removal.id);
  const vocab::GridRules& rules = grid_rules_of(observation);
  for (const recording::Remove& removal : batch.removes) {
    const std::int64_t id = removal.id;
    const replay::MirrorNode* node = mirror.find(id);
    if (node == nullptr || !replay::is_node_connected(mirror, id) ||
        replay::is_visually_hidden(mirror, id)) {
      continue;
    }
    if (removal_is_covered(mirror, *node, removed_ids)) continue;
    if (record.uncaptured > 0) capture_overlays(record, mirror, id, t);
    record_time(observation, origin, t);
    if (record.added_ids.contains(id)) continue;

    RemovedNode entry;
    entry.overlay = replay::find_overlay_within(mirror, id);
    entry.removed_at = t;
    entry.parent = removal.parent_id;
    if (entry.overlay.overlay) {
      entry.content = replay::collect_visible_text(mirror, id);
    } else if (std::vector<std::int64_t> rows = replay::rows_in_subtree(mirror, id);
               !rows.empty()) {
      RemovedRows content;
      content.rows.reserve(rows.size());
      for (std::int64_t row : rows) {
        // A row the window watched is reported as it stood before the
        // window's first change to it.
        if (const WatchedRow* watched = record.watched_rows.find(row)) {
          content.rows.push_back(watched->row);
        } else {
          content.rows.push_back(replay::grid_context(mirror, rules, row));
        }
      }
      entry.content = std::move(content);
    } else if (replay::find_row_ancestor(mirror, removal.parent_id)) {
      entry.content = InsideRow{};
    } else {
      entry.content = replay::collect_visible_text(mirror, id);
    }
    record.removed.insert_or_assign(id, std::move(entry));
  }
}

void observe_text_changes(WindowObservation& observation, ScanRecord& record, double origin,
                          const replay::DomMirror& mirror, const recording::MutationBatch& batch,
                          double t) {
  for (const recording::TextChange& change : batch.texts) {
    const replay::MirrorNode* node = mirror.find(change.id);
    if (node == nullptr || !replay::is_node_connected(mirror, change.id) ||
        replay::is_visually_hidden(mirror, change.id) || change.value == node->text()) {
      continue;
    }
    record_time(observation, origin, t);
    if (record.added_ids.contains(change.id)) continue;
    if (TextBefore* known = record.text_before.find(change.id)) {
      known->last_at = t;
    } else {
      record.text_before.insert_or_assign(change.id, TextBefore{node->text(), t, t});
    }
  }
}

void observe_attribute_changes(WindowObservation& observation, ScanRecord& record, double origin,
                               const replay::DomMirror& mirror,
                               const recording::MutationBatch& batch, double t) {
  for (const recording::AttributeChange& change : batch.attributes) {
    const replay::MirrorNode* node = mirror.find(change.id);
    if (node == nullptr || change.attributes.empty() ||
        !replay::is_node_connected(mirror, change.id) ||
        replay::is_visually_hidden(mirror, change.id)) {
      continue;
    }
    for (const recording::Attribute& attribute : change.attributes) {
      if (!is_tracked(observation, change.id, attribute.name)) continue;
      const recording::AttributeValue* current = node->attribute(attribute.name);
      std::optional<std::string> before =
          current != nullptr ? recording::value_display_text(*current) : std::nullopt;
      const std::optional<std::string> after = recording::value_display_text(attribute.value);
      if (before == after) continue;
      record_time(observation, origin, t);
      if (record.added_ids.contains(change.id)) continue;
      AttrKey key{change.id, attribute.name};
      if (AttrBefore* known = record.attr_before.find(key)) {
        known->last_at = t;
      } else {
        record.attr_before.insert_or_assign(key, AttrBefore{std::move(before), t, t});
      }
    }
  }
}

// Puts every node of the subtree at `root` into `added_ids`. Nodes another
// addition of the same batch already walked are not walked again: their
// subtrees are in already, and a batch that adds a deep tree one node at a
// time would otherwise walk it once per node. `stack` is the caller's, kept
// from one subtree to the next, and empty again on return.
void mark_added_subtree(ScanRecord& record, const replay::DomMirror& mirror, std::int64_t root,
                        replay::VisitedIds& walked, std::vector<std::int64_t>& stack) {
  stack.push_back(root);
  while (!stack.empty()) {
    const std::int64_t id = stack.back();
    stack.pop_back();
    const replay::MirrorNode* node = mirror.find(id);
    if (node == nullptr || !walked.insert(id)) continue;
    record.added_ids.insert(id);
    stack.insert(stack.end(), node->children.begin(), node->children.end());
  }
}

void note_row_changes(WindowObservation& observation, ScanRecord& record,
                      const replay::DomMirror& mirror, double t) {
  const vocab::GridRules& rules = grid_rules_of(observation);
  for (std::int64_t row : record.batch_rows) {
    WatchedRow* watched = record.watched_rows.find(row);
    if (watched == nullptr || !replay::is_node_connected(mirror, row)) continue;
    watched->seen_at = t;
    const std::map<std::string, std::string> now =
        replay::cell_text_map(replay::grid_context(mirror, rules, row));
    auto mark = [&](const std::string& column) {
      watched->first_change.try_emplace(column, t);
      watched->last_change[column] = t;
    };
    // A column missing on one side counts as empty there.
    for (const auto& [column, before] : watched->cells_before) {
      auto found = now.find(column);
      const std::string_view after =
          found == now.end() ? std::string_view() : std::string_view(found->second);
      if (before != after) mark(column);
    }
    for (const auto& [column, after] : now) {
      if (!after.empty() && !watched->cells_before.contains(column)) mark(column);
    }
  }
}

}  // namespace

std::vector<AddedPair> added_pairs(const recording::MutationBatch& batch) {
  std::vector<AddedPair> pairs;
  pairs.reserve(batch.adds.size());
  for (const recording::Add& add : batch.adds)
    pairs.push_back(AddedPair{add.parent_id, add.node.id});
  return pairs;
}

void observe_mutation_before(WindowObservation& observation, double origin,
                             const replay::DomMirror& mirror, const recording::MutationBatch& batch,
                             double t) {
  ScanRecord& record = record_of(observation);
  watch_touched_rows(observation, record, mirror, batch, t);
  if (!batch.removes.empty()) observe_removals(observation, record, origin, mirror, batch, t);
  if (mirror.empty()) return;
  if (!batch.texts.empty()) observe_text_changes(observation, record, origin, mirror, batch, t);
  if (!batch.attributes.empty()) {
    observe_attribute_changes(observation, record, origin, mirror, batch, t);
  }
}

void observe_added_nodes(WindowObservation& observation, double origin,
                         const replay::DomMirror& mirror, std::span<const AddedPair> added,
                         double t) {
  ScanRecord& record = record_of(observation);
  if (!added.empty()) {
    replay::VisitedIds batch_ids;
    for (const AddedPair& pair : added) batch_ids.insert(pair.node);
    replay::VisitedIds walked;
    std::vector<std::int64_t> stack;
    for (const AddedPair& pair : added) {
      // Nested: added under a node this batch or an earlier one of the
      // window added; only the root of an added subtree gets an entry.
      const bool nested = batch_ids.contains(pair.parent) || record.added_ids.contains(pair.parent);
      const replay::MirrorNode* node = mirror.find(pair.node);
      if (node == nullptr) continue;
      mark_added_subtree(record, mirror, pair.node, walked, stack);
      // A nested addition only records the batch's time, which may be in.
      if (nested && time_recorded(observation, origin, t)) continue;
      if (!replay::is_node_connected(mirror, pair.node) ||
          replay::is_non_rendered_tag(node->tag()) ||
          replay::is_visually_hidden(mirror, pair.node)) {
        continue;
      }
      record_time(observation, origin, t);
      if (nested) continue;
      if (AddedNode* known = record.added.find(pair.node)) {
        // Added again: the first addition's time and position stay, and its
        // next removal is captured afresh.
        known->parent = pair.parent;
        if (known->overlay_at_removal) {
          known->overlay_at_removal.reset();
          record.uncaptured += 1;
        }
      } else {
        AddedNode entry;
        entry.added_at = t;
        entry.parent = pair.parent;
        record.added.insert_or_assign(pair.node, std::move(entry));
        record.uncaptured += 1;
      }
    }
  }
  note_row_changes(observation, record, mirror, t);
}

}  // namespace corvane::trace::window
