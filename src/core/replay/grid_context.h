// Tables and grids in the page mirror: rows, cells, column headers and the
// table around them, so a click in a cell or a changed row can be named in
// the page's own words (column header, the text of a row's label cell, a key
// attribute of the row).
//
// Attribute lookups take the first attribute of exactly that name and fail
// when its value is not a string. Upward walks are bounded; downward walks
// use explicit stacks and skip an id met again together with its subtree.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/replay/dom_mirror.h"
#include "core/vocab/model.h"

namespace corvane::replay {

struct GridCell {
  std::string label;  // column label for readers: "Status", "Status #2", "col 3"
  std::string key;    // column key for comparing cells over time: "3", "3#2", "NaN"
  std::string text;   // the cell's visible text
  std::int64_t node = 0;
};

struct RowContext {
  std::string table;               // the table's label, possibly empty
  std::string label;               // the row's label, possibly empty
  std::optional<std::string> key;  // the row's key from the row-key rules
  std::vector<GridCell> cells;     // one per cell child, document order
  std::int64_t row = 0;
};

// td; role gridcell or rowheader; th with scope row (values trimmed).
// False for non-elements and extension nodes.
bool is_table_cell(const MirrorNode& node);

// tr or role row, with at least one existing child that is a cell.
bool is_table_row(const DomMirror& mirror, const MirrorNode& node);

// body, table or role dialog: where upward searches for rows and cells stop.
bool is_scan_boundary(const MirrorNode& node);

// The existing cell children of a row in document order (a child listed
// twice counts once); empty when the row is missing.
std::vector<const MirrorNode*> row_cells(const DomMirror& mirror, std::int64_t row);

// The nearest row (cell) at or above the node, looking at no more than 40
// nodes, never past an extension node or a scan boundary.
std::optional<std::int64_t> find_row_ancestor(const DomMirror& mirror, std::int64_t id);
std::optional<std::int64_t> find_cell_ancestor(const DomMirror& mirror, std::int64_t id);

// The rows in a subtree, document order, without entering rows or cells;
// the walk stops after 2000 popped ids.
std::vector<std::int64_t> rows_in_subtree(const DomMirror& mirror, std::int64_t id);

// The header text without a trailing sort glyph (↑ ↓ ▲ ▼ ⇅), its optional
// priority number and the white space around them: "Due date ↓ 2" -> "Due date".
std::string strip_sort_indicator(std::string_view label);

// The table, column and row labels of a row and its cells. The id need not
// be a row (a cell's parent is passed whatever it is).
RowContext grid_context(const DomMirror& mirror, const vocab::GridRules& rules, std::int64_t row);

// The text of the row's cell in column `column` (by data-col or position),
// without a leading initials badge ("AB ABC Corp" -> "ABC Corp").
std::string row_label_text(const DomMirror& mirror, std::int64_t row, double column);

// (column label, row label) of a cell; "col ?" when it cannot be placed.
std::pair<std::string, std::string> cell_labels(const DomMirror& mirror,
                                                const vocab::GridRules& rules, std::int64_t cell);

// Column key -> cell text; a later cell with the same key replaces an earlier one.
std::map<std::string, std::string> cell_text_map(const RowContext& context);

}  // namespace corvane::replay
