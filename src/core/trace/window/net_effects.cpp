/*
 * Turns a window's ScanRecord into visible effects and appends them to `pending`. Removed subtrees
 * are moved out of the record as rows or text blocks, and added subtrees are judged against the
 * mirror as it is now. A disconnected one can only give a toast, one holding rows gives added
 * rows, and any other gives a content block. Content groups, row pairings, in-place cell, text and
 * attribute changes then follow in that order, each walking an InsertionMap in insertion order.
 * The row step returns the removed row nodes that the in-place cell step must skip, and the record
 * is reset at the end, so each call consumes what it read.
 */
#include "core/trace/window/net_effects.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include "core/text/js_text.h"
#include "core/trace/window/clock.h"
#include "core/trace/window/rules.h"

namespace corvane::trace::window {

namespace {

// Bounds the parent walk in resolve_surviving_parent, so parent links that loop back among removed
// nodes still end; after 1000 steps the id reached so far is returned.
constexpr std::size_t max_parent_steps = 1000;

// An effect of this window: always visible; `end` only when it is later
// than `at`.
Effect make_effect(double at, std::optional<double> end, EffectKind kind) {
  Effect effect;
  effect.at = at;
  // A NaN or non-later end is dropped: at 5 with end 5 gives no end.
  if (end && *end > at) effect.end = end;
  effect.visible = true;
  effect.kind = std::move(kind);
  return effect;
}

RowKey key_of(const replay::RowContext& row) { return RowKey{row.table, row.label, row.key}; }

// What pairs a removed row with an added one: the table, then the key when
// the row has one, else its label. A key never matches a label.
struct RowIdentity {
  std::string table;
  // Keeps a key and a label with the same text apart, since the defaulted == compares all three
  // fields.
  bool keyed = false;
  std::string value;
  friend bool operator==(const RowIdentity&, const RowIdentity&) = default;
};

struct RowIdentityHash {
  std::size_t operator()(const RowIdentity& identity) const {
    // Equal identities always hash equal because every field feeds the hash; collisions are
    // settled by operator==.
    const std::hash<std::string> hash;
    return hash(identity.table) * 1000003 ^ hash(identity.value) * 31 ^
           static_cast<std::size_t>(identity.keyed);
  }
};

RowIdentity identity_of(const replay::RowContext& row) {
  // A present key is used even when its text is empty; only a missing key falls back to the label.
  if (row.key) return RowIdentity{row.table, true, *row.key};
  return RowIdentity{row.table, false, row.label};
}

// Equal cell count, and cell by cell equal column key and text.
bool same_cells(const replay::RowContext& a, const replay::RowContext& b) {
  // Order matters: the same cells in another order are not the same.
  if (a.cells.size() != b.cells.size()) return false;
  for (std::size_t i = 0; i < a.cells.size(); ++i) {
    if (a.cells[i].key != b.cells[i].key || a.cells[i].text != b.cells[i].text) return false;
  }
  return true;
}

std::uint64_t cells_hash(const replay::RowContext& row) {
  const std::hash<std::string> hash;
  // Order-dependent like same_cells, so equal cell lists always land in one bucket; a bucket hit
  // is still confirmed with same_cells.
  std::uint64_t value = row.cells.size();
  for (const replay::GridCell& cell : row.cells) {
    value = value * 0x100000001B3ull ^ hash(cell.key);
    value = value * 0x100000001B3ull ^ hash(cell.text);
  }
  return value;
}

// Cells of `removed` whose column key and text some cell of `added` shares.
std::size_t cells_in_common(const replay::RowContext& removed, const replay::RowContext& added) {
  // Each removed cell counts once, but one added cell may match several: removed (a,1),(a,1)
  // against added (a,1) gives 2.
  std::size_t common = 0;
  for (const replay::GridCell& cell : removed.cells) {
    for (const replay::GridCell& other : added.cells) {
      if (cell.key == other.key && cell.text == other.text) {
        ++common;
        break;
      }
    }
  }
  return common;
}

// The removed rows of one identity, in removal order. Rows paired with an
// added row are taken out; an index by cells finds an identical row without
// scanning the whole list.
struct IdentityRows {
  // `rows`, `taken` and the lists in `by_cells` are indexed by the same position; `live` counts
  // the positions not yet taken.
  std::vector<std::size_t> rows;  // indices into the removed rows
  std::vector<bool> taken;
  std::size_t live = 0;
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> by_cells;  // positions in `rows`

  // Callers only pass untaken positions, so `live` stays equal to the count of false entries.
  void take(std::size_t position) {
    taken[position] = true;
    live -= 1;
  }
};

void emit_transient(const AddedNode& entry, double origin, std::vector<Effect>& out) {
  // Only an added node that a later batch of the window removed again can give an effect here.
  if (!entry.overlay_at_removal || !entry.overlay_at_removal->overlay) return;
  const replay::OverlayHit& hit = *entry.overlay_at_removal->overlay;
  // A live region that announced something and went again: a toast.
  if (hit.role != "alert" && hit.role != "status") return;
  if (hit.screen_reader_only || hit.title.empty()) return;
  // The last field carries the toast's lifetime, removed_at minus added_at.
  OverlayEffect overlay{OverlayOp::open, hit.role, hit.title, hit.node,
                        trace_time(entry.removed_at, entry.added_at)};
  out.push_back(make_effect(trace_time(entry.added_at, origin),
                            trace_time(entry.removed_at, origin), std::move(overlay)));
}

// Step 3: removed and added content grouped by surviving parent, with what
// only re-rendered cancelled out.
void emit_content_groups(const std::vector<ChangeBlock>& blocks, double origin,
                         std::vector<Effect>& out) {
  // One group per surviving parent, in the order its first block appears.
  InsertionMap<std::int64_t, std::vector<const ChangeBlock*>> groups;
  for (const ChangeBlock& block : blocks) {
    groups.find_or_insert(block.group, [] { return std::vector<const ChangeBlock*>{}; })
        .push_back(&block);
  }
  for (const auto& [group, members] : groups.entries()) {
    bool same_text = false;
    std::vector<std::string_view> common_roles;
    const bool any_pieces = std::any_of(members.begin(), members.end(),
                                        [](const ChangeBlock* b) { return !b->pieces.empty(); });
    if (any_pieces) {
      // The removed and added pieces compared as sorted multisets: removed "Save","Cancel" and
      // added "Cancel","Save" match, and then no text effects of the group are emitted.
      same_text = sorted_pieces(members, true) == sorted_pieces(members, false);
      if (same_text) {
        // Overlays of one role on both sides with the same text: a dialog
        // closed and opened again as it was.
        for (const ChangeBlock* added : members) {
          if (added->before || !added->overlay) continue;
          for (const ChangeBlock* removed : members) {
            if (removed->before && removed->overlay &&
                removed->overlay->role == added->overlay->role) {
              common_roles.push_back(added->overlay->role);
              break;
            }
          }
        }
      }
    }
    // The first removed and the first added block of each node.
    struct Firsts {
      const ChangeBlock* removed = nullptr;
      const ChangeBlock* added = nullptr;
    };
    // Only the first removed and first added block per node are compared, so later blocks of that
    // node follow the same verdict.
    std::unordered_map<std::int64_t, Firsts> firsts;
    for (const ChangeBlock* block : members) {
      Firsts& entry = firsts[block->node];
      const ChangeBlock*& slot = block->before ? entry.removed : entry.added;
      if (slot == nullptr) slot = block;
    }
    for (const ChangeBlock* block : members) {
      const double at = trace_time(block->at, origin);
      if (block->overlay) {
        const replay::OverlayHit& hit = *block->overlay;
        // Overlays only announced to screen readers never give effects.
        if (hit.screen_reader_only ||
            std::find(common_roles.begin(), common_roles.end(), hit.role) != common_roles.end()) {
          continue;
        }
        out.push_back(make_effect(at, std::nullopt,
                                  OverlayEffect{block->before ? OverlayOp::close : OverlayOp::open,
                                                hit.role, hit.title, hit.node, std::nullopt}));
        continue;
      }
      // The same node taken out and put back with the same text.
      const Firsts& same_node = firsts[block->node];
      if (same_node.removed != nullptr && same_node.added != nullptr &&
          same_node.removed->text == same_node.added->text) {
        continue;
      }
      // A block with no text gives a widget effect only when interactive, otherwise nothing.
      if (!block->text.empty()) {
        if (same_text) continue;
        out.push_back(make_effect(at, std::nullopt,
                                  TextEffect{block->before ? TextOp::remove : TextOp::add,
                                             block->text, std::nullopt, block->node}));
      } else if (block->interactive) {
        out.push_back(make_effect(
            at, std::nullopt,
            WidgetEffect{block->before ? ChangeOp::remove : ChangeOp::add, block->node}));
      }
    }
  }
}

// Steps 4 and 5: removed rows paired with added rows by identity. Returns the
// nodes of all removed rows.
std::unordered_set<std::int64_t> emit_row_changes(const std::vector<TimedRow>& removed,
                                                  const std::vector<TimedRow>& added, double origin,
                                                  std::vector<Effect>& out) {
  // Collected for step 6, which must not diff a row here already reported removed or paired.
  std::unordered_set<std::int64_t> removed_nodes;
  InsertionMap<RowIdentity, IdentityRows, RowIdentityHash> by_identity;
  // Buckets the removed rows by identity, keeping removal order, and indexes each bucket by cell
  // hash.
  for (std::size_t i = 0; i < removed.size(); ++i) {
    removed_nodes.insert(removed[i].row.row);
    IdentityRows& list =
        by_identity.find_or_insert(identity_of(removed[i].row), [] { return IdentityRows{}; });
    list.by_cells[cells_hash(removed[i].row)].push_back(list.rows.size());
    list.rows.push_back(i);
    list.taken.push_back(false);
    list.live += 1;
  }
  // The earlier time is the start and the later the end: removed at 120 and added at 100 with
  // origin 100 give (0, 20).
  auto pair_times = [origin](const TimedRow& a, const TimedRow& b) {
    return std::pair<double, double>{trace_time(std::min(a.at, b.at), origin),
                                     trace_time(std::max(a.at, b.at), origin)};
  };

  // Re-renders: a removed row of the same identity with exactly these cells.
  std::vector<const TimedRow*> changed;
  // First pass: an added row with an untaken removed row of the same identity and identical cells
  // is a re-render; the earliest such row wins.
  for (const TimedRow& row : added) {
    IdentityRows* list = by_identity.find(identity_of(row.row));
    std::optional<std::size_t> match;
    if (list != nullptr && list->live > 0) {
      if (auto candidates = list->by_cells.find(cells_hash(row.row));
          candidates != list->by_cells.end()) {
        for (std::size_t position : candidates->second) {
          if (!list->taken[position] && same_cells(removed[list->rows[position]].row, row.row)) {
            match = position;
            break;
          }
        }
      }
    }
    if (!match) {
      changed.push_back(&row);
      continue;
    }
    list->take(*match);
    const TimedRow& was = removed[list->rows[*match]];
    const auto [at, end] = pair_times(was, row);
    out.push_back(make_effect(at, end, RerenderEffect{key_of(row.row), row.row.row, was.row.row}));
  }

  // Changed or new rows: the removed row sharing the most cells is diffed.
  for (const TimedRow* row : changed) {
    IdentityRows* list = nullptr;
    // In this pass a row with neither key nor label is never paired and is reported as added.
    if (row->row.key || !row->row.label.empty()) list = by_identity.find(identity_of(row->row));
    if (list == nullptr || list->live == 0) {
      out.push_back(row_effect(*row, ChangeOp::add, origin));
      continue;
    }
    std::optional<std::size_t> best;
    std::size_t best_common = 0;
    for (std::size_t position = 0; position < list->rows.size(); ++position) {
      if (list->taken[position]) continue;
      // With one live row left it is taken without counting common cells.
      if (list->live == 1) {
        best = position;
        break;
      }
      const std::size_t common = cells_in_common(removed[list->rows[position]].row, row->row);
      // Strict > keeps the earlier position on ties: common counts 2, 3, 3 pick the second row.
      if (!best || common > best_common) {
        best = position;
        best_common = common;
      }
    }
    // `best` is always set here, because `live` > 0 means some position is untaken.
    list->take(*best);
    const TimedRow& was = removed[list->rows[*best]];
    const std::pair<double, double> times = pair_times(was, *row);
    std::vector<Effect> cells =
        cell_diff(was.row, row->row, key_of(was.row), [&](const std::string&) { return times; });
    std::move(cells.begin(), cells.end(), std::back_inserter(out));
  }

  // Removed rows nothing replaced.
  for (const auto& [identity, list] : by_identity.entries()) {
    for (std::size_t position = 0; position < list.rows.size(); ++position) {
      if (!list.taken[position]) {
        out.push_back(row_effect(removed[list.rows[position]], ChangeOp::remove, origin));
      }
    }
  }
  return removed_nodes;
}

}  // namespace

std::int64_t resolve_surviving_parent(const ScanRecord& record, std::int64_t id) {
  // Follows parent links while the id is itself a removed root; the first id not removed is the
  // surviving parent.
  for (std::size_t steps = 0; steps < max_parent_steps; ++steps) {
    const RemovedNode* removed = record.removed.find(id);
    if (removed == nullptr) break;
    id = removed->parent;
  }
  return id;
}

std::vector<std::string_view> sorted_pieces(std::span<const ChangeBlock* const> blocks,
                                            bool before) {
  // The views point into the blocks' strings, so the blocks must outlive the result.
  std::vector<std::string_view> pieces;
  for (const ChangeBlock* block : blocks) {
    if (block->before != before) continue;
    pieces.insert(pieces.end(), block->pieces.begin(), block->pieces.end());
  }
  std::sort(pieces.begin(), pieces.end());
  return pieces;
}

Effect row_effect(const TimedRow& row, ChangeOp op, double origin) {
  // Cells by label: a repeated label keeps its first position and takes the last text, so labels
  // A, B, A with texts 1, 2, 3 give (A,3), (B,2).
  OrderedStrings cells;
  for (const replay::GridCell& cell : row.row.cells) {
    auto found = std::find_if(cells.begin(), cells.end(),
                              [&](const auto& entry) { return entry.first == cell.label; });
    if (found != cells.end()) {
      found->second = cell.text;
    } else {
      cells.emplace_back(cell.label, cell.text);
    }
  }
  return make_effect(trace_time(row.at, origin), std::nullopt,
                     RowEffect{op, key_of(row.row), std::move(cells), row.row.row});
}

std::vector<Effect> cell_diff(const replay::RowContext& old_row, const replay::RowContext& new_row,
                              const RowKey& key, const ColumnTimes& times) {
  // Only the first cell of a column key is compared; later cells of the same key are ignored.
  auto first_with = [](const replay::RowContext& row,
                       const std::string& column) -> const replay::GridCell* {
    for (const replay::GridCell& cell : row.cells) {
      if (cell.key == column) return &cell;
    }
    return nullptr;
  };
  // Pointers and views into the two rows' cells, valid only while both rows live.
  std::vector<const std::string*> columns;
  std::unordered_set<std::string_view> seen;
  for (const replay::RowContext* row : {&old_row, &new_row}) {
    for (const replay::GridCell& cell : row->cells) {
      if (seen.insert(cell.key).second) columns.push_back(&cell.key);
    }
  }
  std::vector<Effect> out;
  for (const std::string* column : columns) {
    const replay::GridCell* before = first_with(old_row, *column);
    const replay::GridCell* after = first_with(new_row, *column);
    const std::string_view before_text =
        before ? std::string_view(before->text) : std::string_view();
    const std::string_view after_text = after ? std::string_view(after->text) : std::string_view();
    // A missing cell counts as empty text, so a column present on one side with empty text gives
    // no effect.
    if (before_text == after_text) continue;
    // The added cell is shown when it exists; `was` records the old node only when the cell moved
    // to another node.
    const replay::GridCell& shown = after ? *after : *before;
    CellEffect cell{key,        shown.label, std::string(before_text), std::string(after_text),
                    shown.node, std::nullopt};
    if (before != nullptr && before->node != cell.node) cell.was = before->node;
    const auto [at, end] = times(*column);
    out.push_back(make_effect(at, end, std::move(cell)));
  }
  return out;
}

void compute_net_effects(WindowObservation& observation, double origin,
                         const replay::DomMirror& mirror, std::vector<Effect>& pending) {
  // No batch was observed in this window, so there is nothing to report.
  if (!observation.record) return;
  ScanRecord& record = *observation.record;
  const vocab::GridRules& rules = grid_rules_of(observation);
  std::vector<Effect> out;
  std::vector<ChangeBlock> blocks;
  std::vector<TimedRow> removed_rows;
  std::vector<TimedRow> added_rows;

  // 1. Removed content, judged by what the scan kept as it left.
  for (auto& [id, entry] : record.removed.entries()) {
    // Rows and text are moved out of the record, which is reset at the end anyway; InsideRow
    // entries give no block.
    if (auto* rows = std::get_if<RemovedRows>(&entry.content)) {
      for (replay::RowContext& row : rows->rows) {
        removed_rows.push_back(TimedRow{std::move(row), entry.removed_at});
      }
    } else if (auto* text = std::get_if<replay::VisibleText>(&entry.content)) {
      ChangeBlock block;
      block.text = std::move(text->text);
      block.pieces = std::move(text->pieces);
      block.overlay = std::move(entry.overlay.overlay);
      block.interactive = entry.overlay.interactive;
      // Groups by the nearest ancestor that was not itself removed in the window, so siblings
      // under one removed subtree share a group.
      block.group = resolve_surviving_parent(record, entry.parent);
      block.at = entry.removed_at;
      block.node = id;
      block.before = true;
      blocks.push_back(std::move(block));
    }
    // Inside a row: the row's cells tell the change.
  }

  // 2. Added content, judged by the page as it is now.
  for (const auto& [id, entry] : record.added.entries()) {
    // Added and gone again: the only effect left is a possible toast.
    if (!replay::is_node_connected(mirror, id)) {
      emit_transient(entry, origin, out);
      continue;
    }
    replay::OverlayInfo info = replay::find_overlay_within(mirror, id);
    // Rows are taken only when the subtree holds no overlay; an overlay subtree with rows stays
    // one content block.
    if (!info.overlay) {
      std::vector<std::int64_t> rows = replay::rows_in_subtree(mirror, id);
      if (!rows.empty()) {
        for (std::int64_t row : rows) {
          added_rows.push_back(TimedRow{replay::grid_context(mirror, rules, row), entry.added_at});
        }
        continue;
      }
    }
    ChangeBlock block;
    // Inside a row the text is left empty, since the row's cells report it; such a block can still
    // be a widget.
    if (!replay::find_row_ancestor(mirror, id)) {
      replay::VisibleText text = replay::collect_visible_text(mirror, id);
      block.text = std::move(text.text);
      block.pieces = std::move(text.pieces);
    }
    block.overlay = std::move(info.overlay);
    block.interactive = info.interactive;
    block.group = resolve_surviving_parent(record, entry.parent);
    block.at = entry.added_at;
    block.node = id;
    block.before = false;
    blocks.push_back(std::move(block));
  }

  // 3. Content groups.
  emit_content_groups(blocks, origin, out);

  // 4 and 5. Rows.
  const std::unordered_set<std::int64_t> removed_row_nodes =
      emit_row_changes(removed_rows, added_rows, origin, out);

  // 6. Rows changed in place, each column timed by its own changes.
  for (const auto& [row, watched_entry] : record.watched_rows.entries()) {
    // Removed rows were handled in steps 4 and 5; disconnected rows have no current state to diff.
    if (removed_row_nodes.contains(row) || !replay::is_node_connected(mirror, row)) continue;
    // A named reference: lambdas may not capture structured bindings everywhere.
    const auto& watched = watched_entry;
    const replay::RowContext now = replay::grid_context(mirror, rules, row);
    std::vector<Effect> cells =
        cell_diff(watched.row, now, key_of(watched.row), [&](const std::string& column) {
          auto first = watched.first_change.find(column);
          auto last = watched.last_change.find(column);
          // A column with no recorded change is timed at the latest batch that touched the row,
          // for both start and end.
          const double at = first != watched.first_change.end() ? first->second : watched.seen_at;
          const double end = last != watched.last_change.end() ? last->second : watched.seen_at;
          return std::pair<double, double>{trace_time(at, origin), trace_time(end, origin)};
        });
    std::move(cells.begin(), cells.end(), std::back_inserter(out));
  }

  // 7. Texts changed in place (and not changed back).
  for (const auto& [id, entry] : record.text_before.entries()) {
    const replay::MirrorNode* node = mirror.find(id);
    // Nodes added in the window, gone, or inside a row are skipped: they have no before worth
    // reporting, or the row's cells already show it.
    if (node == nullptr || record.added_ids.contains(id) ||
        !replay::is_node_connected(mirror, id) || replay::find_row_ancestor(mirror, id)) {
      continue;
    }
    // Whitespace is collapsed on both sides, so a change only in spacing gives no effect.
    std::string before = text::collapse_whitespace(entry.before);
    std::string now = text::collapse_whitespace(node->text());
    if (before == now) continue;
    out.push_back(make_effect(trace_time(entry.first_at, origin), trace_time(entry.last_at, origin),
                              TextEffect{TextOp::change, std::move(now), std::move(before), id}));
  }

  // 8. Tracked attributes whose value differs from the one before.
  for (const auto& [key, entry] : record.attr_before.entries()) {
    const replay::MirrorNode* node = mirror.find(key.node);
    if (node == nullptr || !replay::is_node_connected(mirror, key.node)) continue;
    const recording::AttributeValue* value = node->attribute(key.name);
    // A missing attribute is nullopt, so an attribute that was absent and is absent again is
    // dropped, like an unchanged value.
    std::optional<std::string> after =
        value != nullptr ? recording::value_display_text(*value) : std::nullopt;
    if (after == entry.before) continue;
    out.push_back(make_effect(trace_time(entry.first_at, origin), trace_time(entry.last_at, origin),
                              StateEffect{key.name, entry.before, std::move(after), key.node}));
  }

  // Appended only after all steps ran, in step order.
  pending.insert(pending.end(), std::make_move_iterator(out.begin()),
                 std::make_move_iterator(out.end()));
  // A later run (the close after a flush) sees only what comes after this one.
  observation.record.reset();
}

}  // namespace corvane::trace::window
