/*
 * Turns a row id in the page mirror into a RowContext. find_container climbs to the nearest table
 * or role=grid element, and header_labels collects that element's column headers without entering
 * a tbody. Each cell child of the row is then labelled by its header or "col N" and keyed by its
 * column number, with repeats numbered within the row. The row's label comes from its cell in the
 * column the grid rules pick, falling back to earlier sibling rows. Its key comes from the first
 * row-key rule whose attribute is set. Upward climbs stop after fixed counts, and downward walks
 * keep a visited set so an id met again is not expanded twice.
 */
#include "core/replay/grid_context.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <unordered_map>

#include "core/replay/visited_ids.h"
#include "core/text/text.h"
#include "core/utf8/utf8.h"

namespace corvane::replay {
namespace {

constexpr int ancestor_search_limit = 40;     // the node and 39 ancestors
constexpr int container_search_limit = 9999;  // nodes looked at upwards
// rows_in_subtree counts every pop, including ids skipped as missing or already visited, and
// returns whatever rows it found when it reaches this count.
constexpr std::size_t subtree_pop_limit = 2000;

// The trimmed value of the first attribute named `name`, when it is a string.
std::optional<std::string_view> trimmed_attribute(const MirrorNode& node, std::string_view name) {
  const std::string* value = node.string_attribute(name);
  if (value == nullptr) return std::nullopt;
  return text::trim_js_whitespace(*value);
}

bool trimmed_attribute_is(const MirrorNode& node, std::string_view name, std::string_view want) {
  const auto value = trimmed_attribute(node, name);
  // A missing or non-string attribute never equals `want`, whatever `want` is.
  return value && *value == want;
}

// Text nodes, other non-elements and elements inside an extension are rejected by every grid
// predicate here.
bool is_plain_element(const MirrorNode& node) { return node.is_element() && !node.in_extension(); }

// The column number of a cell: its data-col read as a JavaScript number when
// that is a non-empty string, else its position.
double cell_column(const MirrorNode& cell, std::size_t position) {
  const std::string* data_col = cell.string_attribute("data-col");
  // An empty data-col falls back to the position. A non-numeric one gives NaN, which equals no
  // column: row_label_text never picks such a cell, and grid_context keys it "NaN".
  if (data_col != nullptr && !data_col->empty()) return text::js_number_from_string(*data_col);
  return static_cast<double>(position);
}

bool is_capital_or_digit(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// "A Acme" -> "Acme", "AB ABC Corp" -> "ABC Corp": a badge of one or two
// capitals or digits repeating the start of the text after it is dropped.
std::string drop_initials(std::string text) {
  // A one-character badge is tried before a two-character one. The size check keeps text[n] in
  // range, so a text of n bytes or fewer is returned unchanged.
  for (std::size_t n = 1; n <= 2; ++n) {
    if (text.size() <= n || text[n] != ' ') continue;
    if (!std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n),
                     is_capital_or_digit)) {
      continue;
    }
    const std::string_view initials(text.data(), n);
    const std::string_view rest = std::string_view(text).substr(n + 1);
    // Only the badge and its one space are dropped. "AB XYZ" stays whole because the rest does not
    // start with "AB".
    if (rest.starts_with(initials)) return std::string(rest);
  }
  return text;
}

std::optional<std::int64_t> find_ancestor(const DomMirror& mirror, std::int64_t id,
                                          bool (*is_wanted)(const DomMirror&, const MirrorNode&)) {
  std::optional<std::int64_t> current = id;
  // The node itself is checked first, then up to 39 ancestors. A missing id, such as a dangling
  // parent, or an extension node ends the search with nothing.
  for (int looked = 0; looked < ancestor_search_limit && current; ++looked) {
    const MirrorNode* node = mirror.find(*current);
    if (node == nullptr || node->in_extension()) return std::nullopt;
    // The wanted test runs before the boundary test, so a boundary element that itself matches is
    // still returned.
    if (is_wanted(mirror, *node)) return node->id;
    // A boundary that does not match stops the climb, so the search never goes past a table, a
    // dialog or the body.
    if (is_scan_boundary(*node)) return std::nullopt;
    current = node->parent;
  }
  return std::nullopt;
}

// The nearest table or role=grid element above the row, if any.
const MirrorNode* find_container(const DomMirror& mirror, std::int64_t row) {
  const MirrorNode* node = mirror.find(row);
  // The climb starts at the parent, so the row never counts as its own container. A node with no
  // parent has no container.
  if (node == nullptr || !node->parent) return nullptr;
  std::optional<std::int64_t> current = node->parent;
  // Unlike find_ancestor, this climb ignores scan boundaries and extension nodes and stops only at
  // the first table or grid, or at a dangling parent id.
  for (int looked = 0; looked < container_search_limit && current; ++looked) {
    const MirrorNode* candidate = mirror.find(*current);
    if (candidate == nullptr) return nullptr;
    if (candidate->tag() == "table" || trimmed_attribute_is(*candidate, "role", "grid")) {
      return candidate;
    }
    current = candidate->parent;
  }
  return nullptr;
}

// The column header labels of a container in document order, never entering
// a tbody; empty labels keep their place.
std::vector<std::string> header_labels(const DomMirror& mirror, const MirrorNode& container) {
  std::vector<std::string> labels;
  // Children are pushed in reverse so they pop in document order, which makes labels line up with
  // column positions.
  std::vector<std::int64_t> stack{container.id};
  VisitedIds visited;
  while (!stack.empty()) {
    const std::int64_t id = stack.back();
    stack.pop_back();
    const MirrorNode* node = mirror.find(id);
    if (node == nullptr || !is_plain_element(*node) || !visited.insert(id)) continue;
    // Skipping tbody keeps body cells that look like headers out of the column list.
    if (node->tag() == "tbody") continue;
    if (node->tag() == "th" || trimmed_attribute_is(*node, "role", "columnheader")) {
      labels.push_back(strip_sort_indicator(node_visible_text(mirror, id)));
      // A header's subtree is not searched, so a header nested in another counts once.
      continue;
    }
    stack.insert(stack.end(), node->children.rbegin(), node->children.rend());
  }
  return labels;
}

std::size_t label_column_of(const std::vector<std::string>& headers,
                            const vocab::GridRules& rules) {
  // Column 0 is the answer when there are no headers or no group matches.
  if (headers.empty()) return 0;
  // Both sides with the full Unicode mapping, as statuses are compared with
  // the session text: "ÉTAT" is a header "état" finds.
  std::vector<std::string> lowered;
  lowered.reserve(headers.size());
  for (const std::string& header : headers) lowered.push_back(text::lower_case(header));
  // Groups are tried in rule order, and a group matches any header containing one of its labels as
  // a substring. Within a group the leftmost matching header wins. With groups [["name"],
  // ["title"]] and headers ["Job title", "Full name"], the result is 1.
  for (const auto& group : rules.label_columns) {
    std::vector<std::string> wanted;
    wanted.reserve(group.size());
    for (const std::string& label : group) wanted.push_back(text::lower_case(label));
    for (std::size_t i = 0; i < lowered.size(); ++i) {
      for (const std::string& label : wanted) {
        if (lowered[i].find(label) != std::string::npos) return i;
      }
    }
  }
  return 0;
}

std::string table_label(const MirrorNode* container, const std::vector<std::string>& headers) {
  if (container != nullptr) {
    // aria-label is preferred to data-testid, and a blank value is skipped. Without either, the
    // headers are joined, so a container with no label and no headers gets "".
    for (std::string_view name : {"aria-label", "data-testid"}) {
      const auto value = trimmed_attribute(*container, name);
      if (value && !value->empty()) return std::string(*value);
    }
  }
  std::string joined;
  for (std::size_t i = 0; i < headers.size(); ++i) {
    // Empty headers still get separators: ["Name", "", "Status"] gives "Name ·  · Status".
    if (i > 0) joined += " \u00b7 ";
    joined += headers[i];
  }
  return joined;
}

// The n-th occurrence of `base` in this row (n from 2) gets `base` + separator + n.
std::string numbered(std::unordered_map<std::string, int>& seen, const std::string& base,
                     std::string_view separator) {
  // seen counts each base within one row. Headers Status, Status give "Status" then "Status #2";
  // keys "3", "3" give "3" then "3#2".
  const int n = ++seen[base];
  if (n == 1) return base;
  return base + std::string(separator) + std::to_string(n);
}

std::string row_label_with_fallback(const DomMirror& mirror, std::int64_t row, double column) {
  std::string label = row_label_text(mirror, row, column);
  // Earlier siblings are consulted only when the row's own label cell has empty text.
  if (!label.empty()) return label;
  const MirrorNode* parent = parent_node(mirror, row);
  if (parent == nullptr) return {};
  const auto& siblings = parent->children;
  const auto own = std::find(siblings.begin(), siblings.end(), row);
  // The reverse iterator starts at the sibling just before the row and walks toward the first
  // child, so the nearest earlier row with a non-empty label wins. If the row is not among its
  // parent's children, own is end() and every sibling is searched, starting from the last.
  for (auto it = std::make_reverse_iterator(own); it != siblings.rend(); ++it) {
    const MirrorNode* sibling = mirror.find(*it);
    // Siblings that are not rows are skipped, not treated as the end of the search.
    if (sibling == nullptr || !is_table_row(mirror, *sibling)) continue;
    label = row_label_text(mirror, *it, column);
    if (!label.empty()) return label;
  }
  return {};
}

std::optional<std::string> row_key(const DomMirror& mirror, const vocab::GridRules& rules,
                                   std::int64_t row) {
  const MirrorNode* node = mirror.find(row);
  if (node == nullptr) return std::nullopt;
  // The first rule whose attribute is present and non-blank gives prefix + trimmed value. A rule
  // with prefix "id:" on data-id=" 42 " gives "id:42". With no match the key is nullopt.
  for (const vocab::RowKeyRule& rule : rules.row_keys) {
    const auto value = trimmed_attribute(*node, rule.attribute);
    if (value && !value->empty()) return rule.prefix + std::string(*value);
  }
  return std::nullopt;
}

// The start of the character that ends just before `end`; a byte that ends
// no well-formed character counts as one character.
std::size_t previous_char_start(std::string_view text, std::size_t end) {
  // Requires end > 0, which every caller checks first.
  std::size_t start = end - 1;
  // Backs over at most three continuation bytes, the most a UTF-8 character carries after its lead
  // byte.
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  const utf8::Step step = utf8::step(text, start);
  // If the candidate does not decode to exactly the bytes up to end, only the last byte is taken,
  // so stray bytes are stepped over one at a time. For "a↓" (four bytes), end=4 backs up to
  // start=1 and returns 1.
  return step.valid && start + step.length == end ? start : end - 1;
}

bool is_sort_glyph(std::string_view c) {
  return c == "\u2191" || c == "\u2193" || c == "\u25b2" || c == "\u25bc" || c == "\u21c5";
}

bool is_whitespace_char(std::string_view c) {
  // trim of a lone whitespace character leaves nothing
  return !c.empty() && text::trim_js_whitespace(c).empty();
}

}  // namespace

bool is_table_cell(const MirrorNode& node) {
  if (!is_plain_element(node)) return false;
  if (node.tag() == "td") return true;
  const auto role = trimmed_attribute(node, "role");
  if (role && (*role == "gridcell" || *role == "rowheader")) return true;
  // A th counts only with scope=row, so column header cells are never row cells.
  return node.tag() == "th" && trimmed_attribute_is(node, "scope", "row");
}

bool is_table_row(const DomMirror& mirror, const MirrorNode& node) {
  if (!is_plain_element(node)) return false;
  if (node.tag() != "tr" && !trimmed_attribute_is(node, "role", "row")) return false;
  // A tr whose children are all column headers has no cell child, so it is not a row and header
  // rows are left out of row searches.
  return std::any_of(node.children.begin(), node.children.end(), [&](std::int64_t child) {
    const MirrorNode* cell = mirror.find(child);
    return cell != nullptr && is_table_cell(*cell);
  });
}

bool is_scan_boundary(const MirrorNode& node) {
  return node.tag() == "body" || node.tag() == "table" ||
         trimmed_attribute_is(node, "role", "dialog");
}

std::vector<const MirrorNode*> row_cells(const DomMirror& mirror, std::int64_t row) {
  std::vector<const MirrorNode*> cells;
  const MirrorNode* node = mirror.find(row);
  if (node == nullptr) return cells;
  VisitedIds visited;
  // Only direct children are taken, so a cell wrapped in another element is not found.
  for (std::int64_t child : node->children) {
    const MirrorNode* cell = mirror.find(child);
    if (cell == nullptr || !is_table_cell(*cell) || !visited.insert(child)) continue;
    cells.push_back(cell);
  }
  return cells;
}

std::optional<std::int64_t> find_row_ancestor(const DomMirror& mirror, std::int64_t id) {
  return find_ancestor(mirror, id, &is_table_row);
}

std::optional<std::int64_t> find_cell_ancestor(const DomMirror& mirror, std::int64_t id) {
  // The capture-less lambda converts to the plain function pointer find_ancestor takes, adapting
  // the one-argument cell test.
  return find_ancestor(
      mirror, id, [](const DomMirror&, const MirrorNode& node) { return is_table_cell(node); });
}

std::vector<std::int64_t> rows_in_subtree(const DomMirror& mirror, std::int64_t id) {
  std::vector<std::int64_t> rows;
  std::vector<std::int64_t> stack{id};
  VisitedIds visited;
  for (std::size_t popped = 0; popped < subtree_pop_limit && !stack.empty(); ++popped) {
    const std::int64_t current = stack.back();
    stack.pop_back();
    const MirrorNode* node = mirror.find(current);
    if (node == nullptr || !is_plain_element(*node) || !visited.insert(current)) continue;
    // Cells and rows are not entered, so rows of a table nested inside a cell or row are not
    // listed.
    if (is_table_cell(*node)) continue;
    if (is_table_row(mirror, *node)) {
      rows.push_back(current);
      continue;
    }
    stack.insert(stack.end(), node->children.rbegin(), node->children.rend());
  }
  return rows;
}

std::string strip_sort_indicator(std::string_view label) {
  // Read backwards: white space, optionally digits with white space before
  // them, one glyph, then the white space before the glyph.
  std::size_t end = label.size();
  auto skip_whitespace = [&] {
    while (end > 0) {
      const std::size_t start = previous_char_start(label, end);
      if (!is_whitespace_char(label.substr(start, end - start))) break;
      end = start;
    }
  };
  // Trace of "Due date ↓ 2": no trailing space, the digits loop drops "2", the white space before
  // it goes, "↓" is a glyph, and the space before it goes, leaving "Due date".
  skip_whitespace();
  std::size_t digits_end = end;
  while (end > 0 && label[end - 1] >= '0' && label[end - 1] <= '9') --end;
  if (end != digits_end) skip_whitespace();
  // A label made only of digits and white space leaves nothing for a glyph, so it is returned
  // whole.
  if (end == 0) return std::string(label);
  const std::size_t glyph_start = previous_char_start(label, end);
  // Without a glyph the label comes back untouched, trailing digits and space included: "Page 2"
  // stays "Page 2".
  if (!is_sort_glyph(label.substr(glyph_start, end - glyph_start))) return std::string(label);
  end = glyph_start;
  skip_whitespace();
  return std::string(label.substr(0, end));
}

std::string row_label_text(const DomMirror& mirror, std::int64_t row, double column) {
  const std::vector<const MirrorNode*> cells = row_cells(mirror, row);
  if (cells.empty()) return {};
  // Whether any cell carries data-col, even an empty one, decides the fallback below.
  const bool any_data_col = std::any_of(cells.begin(), cells.end(), [](const MirrorNode* cell) {
    return cell->string_attribute("data-col") != nullptr;
  });
  const MirrorNode* chosen = nullptr;
  for (std::size_t p = 0; p < cells.size(); ++p) {
    // The first cell whose column equals the wanted one wins.
    if (cell_column(*cells[p], p) == column) {
      chosen = cells[p];
      break;
    }
  }
  if (chosen == nullptr) {
    // With data-col present, a column no cell has gives no label: data-col 1 and 2 with column 0
    // give "". Without data-col, an out-of-range column falls back to the first cell.
    if (any_data_col) return {};
    chosen = cells.front();
  }
  return drop_initials(node_visible_text(mirror, chosen->id));
}

RowContext grid_context(const DomMirror& mirror, const vocab::GridRules& rules, std::int64_t row) {
  RowContext context;
  context.row = row;
  const MirrorNode* container = find_container(mirror, row);
  // Without a container there are no headers, so every cell is labelled "col N" and the label
  // column is 0.
  const std::vector<std::string> headers =
      container != nullptr ? header_labels(mirror, *container) : std::vector<std::string>{};
  const std::size_t label_column = label_column_of(headers, rules);
  context.table = container != nullptr ? table_label(container, headers) : std::string();

  std::unordered_map<std::string, int> seen_labels;
  std::unordered_map<std::string, int> seen_keys;
  const std::vector<const MirrorNode*> cells = row_cells(mirror, row);
  for (std::size_t p = 0; p < cells.size(); ++p) {
    const double column = cell_column(*cells[p], p);
    // The key is the column in JavaScript number form: 3 gives "3", and a non-numeric data-col
    // gives "NaN".
    const std::string key_text = text::js_number_to_string(column);
    std::string base_label;
    // A header is used only for a whole, non-negative column below the header count whose header
    // is non-empty. With three headers, data-col "1.5" gives "col 1.5" and "7" gives "col 7".
    if (column >= 0 && std::trunc(column) == column &&
        column < static_cast<double>(headers.size()) &&
        !headers[static_cast<std::size_t>(column)].empty()) {
      base_label = headers[static_cast<std::size_t>(column)];
    } else {
      base_label = "col " + key_text;
    }
    GridCell cell;
    // Labels and keys are numbered separately, so two cells under the same header but with
    // different column numbers get "Status #2" yet distinct plain keys.
    cell.label = numbered(seen_labels, base_label, " #");
    cell.key = numbered(seen_keys, key_text, "#");
    cell.text = node_visible_text(mirror, cells[p]->id);
    cell.node = cells[p]->id;
    context.cells.push_back(std::move(cell));
  }
  context.label = row_label_with_fallback(mirror, row, static_cast<double>(label_column));
  context.key = row_key(mirror, rules, row);
  return context;
}

std::pair<std::string, std::string> cell_labels(const DomMirror& mirror,
                                                const vocab::GridRules& rules, std::int64_t cell) {
  // The cell's parent is taken as the row whatever it is, so a cell inside some other element gets
  // that element's context.
  const MirrorNode* parent = parent_node(mirror, cell);
  if (parent == nullptr) return {"col ?", ""};
  const RowContext context = grid_context(mirror, rules, parent->id);
  std::string column = "col ?";
  // A node that is not among the parent's cell children keeps "col ?".
  for (const GridCell& grid_cell : context.cells) {
    if (grid_cell.node == cell) {
      column = grid_cell.label;
      break;
    }
  }
  // The row label has its white space collapsed and is cut to 50 with an ellipsis, for display.
  return {std::move(column),
          text::truncate_with_ellipsis(text::collapse_whitespace(context.label), 50)};
}

std::map<std::string, std::string> cell_text_map(const RowContext& context) {
  std::map<std::string, std::string> texts;
  // std::map orders keys as strings, so "10" comes before "2".
  for (const GridCell& cell : context.cells) texts[cell.key] = cell.text;
  return texts;
}

}  // namespace corvane::replay
