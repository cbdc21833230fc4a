/*
 * Tests for the grid-context functions, which read table-like structure from a DomMirror: row and
 * cell tests, column labels and keys, table labels, row labels, ancestor searches, row listing and
 * cell labels. Helpers build a page of document 1, html 2 and body 3, and a table with fixed ids
 * 10 to 13 holding a thead row and a tbody, so tests only supply header cells and rows. Text nodes
 * take ids from a shared counter that is never reset, so those ids only need to stay clear of the
 * element ids used. Several tests push extra children into a built mirror to form cycles and check
 * that each walk still ends.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/replay/replay.h"
#include "mirror_support.h"

namespace corvane::replay {
namespace {

using namespace corvane::replay::testing;

// Text nodes get ids from here so the element ids in a test stay readable.
std::int64_t next_text_id = 100000;

// Builds an element holding one text node whose id comes from next_text_id, advancing the counter
// for the next call.
SerializedNode with_text(std::int64_t id, std::string tag, std::string text,
                         std::vector<Attribute> attributes = {}) {
  return element(id, std::move(tag), std::move(attributes),
                 {text_node(next_text_id++, std::move(text))});
}

SerializedNode td(std::int64_t id, std::string text, std::vector<Attribute> attributes = {}) {
  return with_text(id, "td", std::move(text), std::move(attributes));
}

SerializedNode th(std::int64_t id, std::string text, std::vector<Attribute> attributes = {}) {
  return with_text(id, "th", std::move(text), std::move(attributes));
}

// Body children sit under body 3, so a row or cell placed here is three levels below the document.
SerializedNode page(std::vector<SerializedNode> body_children) {
  return document(1, {element(2, "html", {}, {element(3, "body", {}, std::move(body_children))})});
}

// Header cells go in tr 12 under thead 11 and body rows in tbody 13; the cycle test relies on
// these ids.
SerializedNode table(std::vector<Attribute> attributes, std::vector<SerializedNode> header_cells,
                     std::vector<SerializedNode> rows) {
  return element(10, "table", std::move(attributes),
                 {element(11, "thead", {}, {element(12, "tr", {}, std::move(header_cells))}),
                  element(13, "tbody", {}, std::move(rows))});
}

// Pulls each cell's label in order, so a whole row can be compared with a plain vector.
std::vector<std::string> labels_of(const RowContext& context) {
  std::vector<std::string> out;
  for (const GridCell& cell : context.cells) out.push_back(cell.label);
  return out;
}

std::vector<std::string> keys_of(const RowContext& context) {
  std::vector<std::string> out;
  for (const GridCell& cell : context.cells) out.push_back(cell.key);
  return out;
}

TEST(GridContext, RowsAndCells) {
  struct Case {
    std::string name;
    SerializedNode node;
    bool row;
    bool cell;
  };
  // A tr is a row only with a td or a th whose trimmed scope is row; a role row needs a gridcell
  // child and exact lower case. A td or rowheader is a cell, a th with scope col is not, and only
  // the first role attribute counts, so a non-text one hides the later gridcell.
  const Case cases[] = {
      {"tr with a td", element(20, "tr", {}, {td(21, "a")}), true, false},
      {"tr with only th, no scope", element(20, "tr", {}, {th(21, "a"), th(22, "b")}), false,
       false},
      {"tr with th scope row", element(20, "tr", {}, {th(21, "a", {attr("scope", " row\t")})}),
       true, false},
      {"empty tr", element(20, "tr"), false, false},
      {"role row with a gridcell",
       element(20, "div", {attr("role", "row")},
               {with_text(21, "div", "a", {attr("role", " gridcell ")})}),
       true, false},
      {"role Row in capitals", element(20, "div", {attr("role", "Row")}, {td(21, "a")}), false,
       false},
      {"td", td(20, "a"), false, true},
      {"rowheader", with_text(20, "span", "a", {attr("role", "rowheader")}), false, true},
      {"th scope col", th(20, "a", {attr("scope", "col")}), false, false},
      {"role not a string", element(20, "div", {null_attr("role"), attr("role", "gridcell")}),
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case node is given id 20, so the same lookup serves all cases.
    const DomMirror mirror = mirror_of(page({c.node}));
    const MirrorNode* node = mirror.find(20);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(is_table_row(mirror, *node), c.row);
    EXPECT_EQ(is_table_cell(*node), c.cell);
  }
}

TEST(GridContext, SortIndicatorIsStripped) {
  // An arrow after the label is removed together with the whitespace and digits that follow it; an
  // arrow at the start stays, only the last arrow goes, and an unfinished arrow sequence at the
  // end is left untouched.
  const std::pair<std::string, std::string> cases[] = {
      {"Due date \u2193 2", "Due date"},
      {"Name\u25b2", "Name"},
      {"\u2191 Rank", "\u2191 Rank"},
      {"Size \u21c5\u00a0", "Size"},
      {"Rank 2", "Rank 2"},
      {"Total \u25bc12 ", "Total"},
      {"\u2193", ""},
      {"Due \u2193 \u2191", "Due \u2193"},
      {"", ""},
      // Bytes that end no character are characters of their own.
      {"Name\xff\u25b2", "Name\xff"},
      {"\x80\u2193", "\x80"},
      {"Name \xe2\x86", "Name \xe2\x86"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(strip_sort_indicator(in), want);
  }
}

TEST(GridContext, ColumnLabelsAndKeys) {
  struct Case {
    std::string name;
    std::vector<SerializedNode> cells;
    std::vector<std::string> labels;
    std::vector<std::string> keys;
  };
  std::vector<Case> cases;
  // Header 15 strips to Status, so header 16 repeats it; the second occurrence within the row's
  // labels becomes Status #2.
  cases.push_back({"by position",
                   {td(30, "Ann"), td(31, "Open"), td(32, "Late")},
                   {"Name", "Status", "Status #2"},
                   {"0", "1", "2"}});
  // A trimmed data-col read as a number picks the header for that cell, whatever the cell's
  // position, and its number is the key.
  cases.push_back(
      {"by data-col",
       {td(30, "Late", {attr("data-col", "2")}), td(31, "Ann", {attr("data-col", " 0 ")}),
        td(32, "Open", {attr("data-col", "1")})},
       {"Status", "Name", "Status #2"},
       {"2", "0", "1"}});
  // 3.0 reads as 3 and repeats the first key, so key and label both take #2; x reads as NaN; 0x1
  // reads as 1 and takes the Status header; with no header the label is col and the number.
  cases.push_back({"repeated data-col and no header",
                   {td(30, "a", {attr("data-col", "3")}), td(31, "b", {attr("data-col", "3.0")}),
                    td(32, "c", {attr("data-col", "x")}), td(33, "d", {attr("data-col", "0x1")})},
                   {"col 3", "col 3 #2", "col NaN", "Status"},
                   {"3", "3#2", "NaN", "1"}});
  // An empty data-col falls back to position 2, whose label is plain Status because no earlier
  // cell in this row used it; 1.5 and -1 name no header and keep their written form.
  cases.push_back({"fraction, negative, empty data-col",
                   {td(30, "a", {attr("data-col", "1.5")}), td(31, "b", {attr("data-col", "-1")}),
                    td(32, "c", {attr("data-col", "")}), td(33, "d", {attr("data-col", "7")})},
                   {"col 1.5", "col -1", "Status", "col 7"},
                   {"1.5", "-1", "2", "7"}});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DomMirror mirror =
        mirror_of(page({table({}, {th(14, "Name"), th(15, "Status \u2193"), th(16, "Status")},
                              {element(20, "tr", {attr("data-id", "r1")}, std::move(c.cells))})}));
    const RowContext context = grid_context(mirror, {}, 20);
    EXPECT_EQ(labels_of(context), c.labels);
    EXPECT_EQ(keys_of(context), c.keys);
    // The table label joins the stripped header texts with a middle dot, duplicates kept.
    EXPECT_EQ(context.table, "Name \u00b7 Status \u00b7 Status");
    EXPECT_EQ(context.row, 20);
  }
}

TEST(GridContext, HeaderWalkSkipsBodyAndEmptyHeadersKeepTheirPlace) {
  // The th scope=row cells in the body are not column headers; the empty
  // second header leaves its column to "col 1".
  const DomMirror mirror = mirror_of(
      page({table({}, {th(14, "Id"), th(15, ""), th(16, "Name")},
                  {element(20, "tr", {},
                           {th(21, "7", {attr("scope", "row")}), td(22, "x"), td(23, "Ann")})})}));
  // The scope=row th in the body is cell 0, so it supplies the row label when no label rules are
  // given.
  const RowContext context = grid_context(mirror, {}, 20);
  EXPECT_EQ(labels_of(context), (std::vector<std::string>{"Id", "col 1", "Name"}));
  EXPECT_EQ(context.table, "Id \u00b7  \u00b7 Name");
  EXPECT_EQ(context.label, "7");
  // cell_text_map keys each cell's text by its column key.
  EXPECT_EQ(cell_text_map(context),
            (std::map<std::string, std::string>{{"0", "7"}, {"1", "x"}, {"2", "Ann"}}));
}

TEST(GridContext, TableLabel) {
  struct Case {
    std::string name;
    std::vector<Attribute> attributes;
    std::string want;
  };
  // Trimmed aria-label is tried first, then data-testid, then the joined header texts when both
  // are blank.
  const Case cases[] = {
      {"aria-label", {attr("aria-label", " Orders "), attr("data-testid", "t")}, "Orders"},
      {"blank aria-label falls to testid",
       {attr("aria-label", " "), attr("data-testid", "orders")},
       "orders"},
      {"headers joined", {attr("data-testid", "")}, "Name \u00b7 Email"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DomMirror mirror = mirror_of(page({table(c.attributes, {th(14, "Name"), th(15, "Email")},
                                                   {element(20, "tr", {}, {td(21, "a")})})}));
    EXPECT_EQ(grid_context(mirror, {}, 20).table, c.want);
  }
  // No container: no headers, no table label.
  const DomMirror bare =
      mirror_of(page({element(20, "div", {attr("role", "row")}, {td(21, "a")})}));
  const RowContext context = grid_context(bare, {}, 20);
  EXPECT_EQ(context.table, "");
  // With no container there are no headers, so the only column is labelled by index.
  EXPECT_EQ(labels_of(context), std::vector<std::string>{"col 0"});
  // A role=grid container and a missing row.
  const DomMirror grid = mirror_of(page({element(
      10, "div", {attr("role", "grid")},
      {element(11, "div", {}, {with_text(14, "div", "Who", {attr("role", "columnheader")})}),
       element(20, "div", {attr("role", "row")}, {td(21, "a")})})}));
  // In a role grid container a columnheader nested in a plain div still counts as a header.
  EXPECT_EQ(grid_context(grid, {}, 20).table, "Who");
  EXPECT_EQ(labels_of(grid_context(grid, {}, 20)), std::vector<std::string>{"Who"});
  // An unknown row id gives an empty context that keeps the requested id and has no key.
  const RowContext missing = grid_context(grid, {}, 999);
  EXPECT_TRUE(missing.cells.empty());
  EXPECT_EQ(missing.row, 999);
  EXPECT_FALSE(missing.key.has_value());
}

TEST(GridContext, RowLabelColumnAndKey) {
  // Label columns are groups tried in order, each name compared lower-cased against the header
  // text and matching when contained in it. Row keys are attribute and prefix pairs tried in
  // order; the first with non-blank text wins, its trimmed value placed after the prefix, as
  // data-id " 42 " gives "order 42".
  vocab::GridRules rules;
  rules.label_columns = {{"title"}, {"NAME"}, {"id"}};
  rules.row_keys = {{"data-key", "k:"}, {"data-id", "order "}};
  struct Case {
    std::string name;
    std::vector<std::string> headers;
    std::vector<Attribute> row_attributes;
    std::string label;
    std::optional<std::string> key;
  };
  const Case cases[] = {
      // group order first: "Full name" matches "name" before "ID" matches "id"
      {"label column from a group",
       {"ID", "Full name", "Notes"},
       {attr("data-id", " 42 ")},
       "AL Ann Lee",
       "order 42"},
      {"no match: column 0",
       {"Code", "Person", "Notes"},
       {attr("data-key", "  "), attr("data-id", "7")},
       "X9",
       "order 7"},
      {"first rule wins",
       {"Code", "Title", "Notes"},
       {attr("data-key", "a"), attr("data-id", "7")},
       "AL Ann Lee",
       "k:a"},
      {"no key",
       {"Code", "Person", "Notes"},
       {null_attr("data-id"), attr("data-id", "7")},
       "X9",
       std::nullopt},
  };
  // In the no-key case only the first data-id is read and it is not text, so the later "7" is
  // never used and there is no key.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DomMirror mirror = mirror_of(
        page({table({}, {th(14, c.headers[0]), th(15, c.headers[1]), th(16, c.headers[2])},
                    {element(20, "tr", c.row_attributes,
                             {td(21, "X9"), td(22, "AL Ann Lee"), td(23, "C")})})}));
    const RowContext context = grid_context(mirror, rules, 20);
    EXPECT_EQ(context.label, c.label);
    EXPECT_EQ(context.key, c.key);
  }
}

TEST(GridContext, LabelColumnsCompareFullyLowerCasedText) {
  // Both sides take the full Unicode lower-case mapping, final sigma
  // included: "ΟΔΟΣ" lower-cases to "οδος", not "οδοσ".
  struct Case {
    std::string name;
    std::string header;
    std::string wanted;
  };
  const Case cases[] = {
      {"accented capitals in the header", "ÉTAT", "état"},
      {"accented capitals in the rule", "état", "ÉTAT"},
      {"a final sigma", "ΟΔΟΣ", "οδος"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vocab::GridRules rules;
    rules.label_columns = {{c.wanted}};
    const DomMirror mirror = mirror_of(
        page({table({}, {th(14, "Name"), th(15, c.header), th(16, "Notes")},
                    {element(20, "tr", {}, {td(21, "Acme"), td(22, "Open"), td(23, "C")})})}));
    // The header of column 1 matches in each case, so the label is the second cell's text.
    EXPECT_EQ(grid_context(mirror, rules, 20).label, "Open");
  }
}

TEST(GridContext, RowLabelText) {
  struct Case {
    std::string name;
    std::vector<SerializedNode> cells;
    double column;
    std::string want;
  };
  // A leading badge of capitals or digits is dropped when the next word starts with it, as AB
  // before ABC; a lower-case badge or one the next word does not repeat stays.
  std::vector<Case> cases;
  cases.push_back({"one initial", {td(21, "A Acme")}, 0, "Acme"});
  cases.push_back({"two initials", {td(21, "AB ABC Corp")}, 0, "ABC Corp"});
  cases.push_back({"initials not repeated", {td(21, "JD John Doe")}, 0, "JD John Doe"});
  cases.push_back({"digits", {td(21, "4 42 Main St")}, 0, "42 Main St"});
  cases.push_back({"lower case badge", {td(21, "a acme")}, 0, "a acme"});
  cases.push_back({"by position", {td(21, "a"), td(22, "b")}, 1, "b"});
  // A column past the last cell falls back to the first cell's text.
  cases.push_back({"past the end: first cell", {td(21, "a"), td(22, "b")}, 5, "a"});
  cases.push_back({"by data-col",
                   {td(21, "a", {attr("data-col", "1")}), td(22, "b", {attr("data-col", "0")})},
                   0,
                   "b"});
  // Once a cell carries data-col the fallback to the first cell is not taken, and a data-col that
  // reads as NaN matches no column.
  cases.push_back({"empty data-col string means no fallback",
                   {td(21, "a", {attr("data-col", "")}), td(22, "b")},
                   5,
                   ""});
  cases.push_back({"NaN never matches", {td(21, "a", {attr("data-col", "x")})}, 0, ""});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DomMirror mirror = mirror_of(page({element(20, "tr", {}, std::move(c.cells))}));
    EXPECT_EQ(row_label_text(mirror, 20, c.column), c.want);
  }
}

TEST(GridContext, RowLabelFallsBackToEarlierRow) {
  const DomMirror mirror = mirror_of(page({table(
      {}, {th(14, "Group"), th(15, "Item")},
      {element(20, "tr", {}, {td(21, "Fruit"), td(22, "Apple")}),
       element(24, "tr", {}, {td(25, "Veg"), td(26, "Leek")}), element(27, "tr"),  // not a row
       element(30, "tr", {}, {td(31, ""), td(32, "Kale")}),
       element(33, "tr", {}, {td(34, " "), td(35, "Pea")})})}));
  // A row whose label cell is empty or blank borrows from the nearest earlier row that has one: 33
  // and 30 both pass over the blank rows and the cell-less tr 27 to reach Veg in 24.
  EXPECT_EQ(grid_context(mirror, {}, 33).label, "Veg");
  EXPECT_EQ(grid_context(mirror, {}, 30).label, "Veg");
  EXPECT_EQ(grid_context(mirror, {}, 20).label, "Fruit");
  // The first row has nothing above it.
  const DomMirror first =
      mirror_of(page({table({}, {th(14, "Group")}, {element(20, "tr", {}, {td(21, "")})})}));
  // The first row has no earlier row to borrow from, so its label stays empty.
  EXPECT_EQ(grid_context(first, {}, 20).label, "");
}

// tr 20 > td 21 > divs > span 500: the row sits `depth` levels above the span.
SerializedNode nested_in_row(int depth) {
  SerializedNode inner = with_text(500, "span", "deep");
  // For depth 39 there are 37 divs: span to outermost div is 37 levels, td 38 and tr 39.
  for (int i = 0; i < depth - 2; ++i) inner = element(1000 + i, "div", {}, {std::move(inner)});
  return element(20, "tr", {}, {element(21, "td", {}, {std::move(inner)})});
}

TEST(GridContext, AncestorSearches) {
  struct Case {
    std::string name;
    SerializedNode body_child;
    std::optional<std::int64_t> row;
    std::optional<std::int64_t> cell;
  };
  std::vector<Case> cases;
  // The row search reaches 39 levels but not 40, while the td, one level closer, is still found in
  // both cases.
  cases.push_back({"row 39 levels up", nested_in_row(39), 20, 21});
  cases.push_back({"row 40 levels up", nested_in_row(40), std::nullopt, 21});
  // A dialog role, even with a leading space, and a nested table each end both searches before the
  // row or cell is reached.
  cases.push_back({"dialog inside a row",
                   element(20, "tr", {},
                           {element(21, "td", {},
                                    {element(22, "div", {attr("role", " dialog")},
                                             {with_text(500, "span", "x")})})}),
                   std::nullopt, std::nullopt});
  cases.push_back(
      {"inner table stops the search",
       element(20, "tr", {},
               {element(21, "td", {}, {element(22, "table", {}, {with_text(500, "p", "x")})})}),
       std::nullopt, std::nullopt});
  cases.push_back({"span in a cell",
                   element(20, "tr", {}, {element(21, "td", {}, {with_text(500, "span", "x")})}),
                   20, 21});
  cases.push_back({"outside any table", with_text(500, "span", "x"), std::nullopt, std::nullopt});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DomMirror mirror = mirror_of(page({std::move(c.body_child)}));
    EXPECT_EQ(find_row_ancestor(mirror, 500), c.row);
    EXPECT_EQ(find_cell_ancestor(mirror, 500), c.cell);
  }
  const DomMirror mirror = mirror_of(page({}));
  // An id absent from the mirror gives nullopt rather than failing.
  EXPECT_EQ(find_row_ancestor(mirror, 404), std::nullopt);
}

TEST(GridContext, ExtensionNodesAreNotRowsOrCells) {
  DomMirror mirror = mirror_of(page({element(20, "tr", {}, {td(21, "a")})}));
  const ExtensionRef ext = mirror.intern_extension("grammar");
  // Tagging the td with an extension makes it neither a cell nor a reason for its tr to be a row,
  // since the tr has no other cell; the cell search from the tagged node finds nothing either.
  mirror.find(21)->extension = ext;
  EXPECT_FALSE(is_table_cell(*mirror.find(21)));
  EXPECT_FALSE(is_table_row(mirror, *mirror.find(20)));
  EXPECT_EQ(find_cell_ancestor(mirror, 21), std::nullopt);
}

TEST(GridContext, RowsInSubtree) {
  std::vector<SerializedNode> rows;
  // 3000 rows are built, but only the first 1999 are listed, in document order.
  for (int i = 0; i < 3000; ++i) {
    rows.push_back(element(10000 + i, "tr", {}, {element(20000 + i, "td")}));
  }
  const DomMirror big =
      mirror_of(page({element(10, "table", {}, {element(13, "tbody", {}, std::move(rows))})}));
  const std::vector<std::int64_t> listed = rows_in_subtree(big, 13);
  ASSERT_EQ(listed.size(), 1999u);
  EXPECT_EQ(listed.front(), 10000);
  EXPECT_EQ(listed.back(), 10000 + 1998);

  // Nested: rows are not entered, a cell is not entered, other elements are.
  const DomMirror nested = mirror_of(page({element(
      10, "table", {},
      {element(20, "tr", {}, {element(21, "td", {}, {element(22, "tr", {}, {td(23, "inner")})})}),
       element(30, "div", {}, {element(31, "tr", {}, {td(32, "b")}), element(33, "tr")})})}));
  // The tr nested inside td 21 is not reached because neither rows nor cells are entered; the div
  // is entered, and tr 33 is left out for having no cells.
  EXPECT_EQ(rows_in_subtree(nested, 10), (std::vector<std::int64_t>{20, 31}));
  EXPECT_EQ(rows_in_subtree(nested, 1), (std::vector<std::int64_t>{}));  // a document is dropped
  // Starting at a cell lists nothing since a cell is not entered, and an unknown id lists nothing.
  EXPECT_EQ(rows_in_subtree(nested, 21), (std::vector<std::int64_t>{}));
  EXPECT_EQ(rows_in_subtree(nested, 404), (std::vector<std::int64_t>{}));
}

TEST(GridContext, CellLabels) {
  const DomMirror mirror = mirror_of(page(
      {table({}, {th(14, "Name"), th(15, "Status")},
             {element(20, "tr", {},
                      {td(21, "  A   Acme  Corporation of the Very Long Name Incorporated Ltd"),
                       td(22, "Open")})}),
       with_text(40, "div", "loose")}));
  // The column label comes from the cell's header, the row label from cell 0 with the badge A
  // dropped, spaces collapsed and the text cut to 49 characters plus an ellipsis.
  const auto [column, row] = cell_labels(mirror, {}, 22);
  EXPECT_EQ(column, "Status");
  EXPECT_EQ(row, "Acme Corporation of the Very Long Name Incorporat\u2026");
  // A node outside any row, or an id not in the mirror, gives col ? and an empty row label.
  EXPECT_EQ(cell_labels(mirror, {}, 40), (std::pair<std::string, std::string>{"col ?", ""}));
  EXPECT_EQ(cell_labels(mirror, {}, 404), (std::pair<std::string, std::string>{"col ?", ""}));
}

TEST(GridContext, CyclicMirrorTerminates) {
  // The header row lists itself and the table as children, the tbody lists
  // the table, and a row lists its cell twice: every walk still ends.
  DomMirror mirror =
      mirror_of(page({table({}, {th(14, "Name"), th(15, "Status")},
                            {element(20, "tr", {}, {td(21, "Ann"), td(22, "Open")})})}));
  mirror.find(12)->children.push_back(12);
  mirror.find(12)->children.push_back(10);
  mirror.find(13)->children.push_back(10);
  mirror.find(20)->children.push_back(21);
  // Despite the cycles each header is read once and the duplicate cell 21 adds no column, so two
  // labels remain and the row is listed once.
  const RowContext context = grid_context(mirror, {}, 20);
  EXPECT_EQ(labels_of(context), (std::vector<std::string>{"Name", "Status"}));
  EXPECT_EQ(context.label, "Ann");
  EXPECT_EQ(rows_in_subtree(mirror, 10), std::vector<std::int64_t>{20});
  EXPECT_EQ(cell_labels(mirror, {}, 22).first, "Status");
}

}  // namespace
}  // namespace corvane::replay
