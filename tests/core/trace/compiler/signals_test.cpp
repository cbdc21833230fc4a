// The passes over the sorted rows, on hand-built rows: rage, error_shown,
// dead, unresponsive, slow and idle rows.
#include "core/trace/compiler/signals.h"

#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/vocab/matcher.h"

namespace corvane::trace::compiler {
namespace {

// Each field's default describes a plain click at t 0 on node 1 at (10, 10) in window 1 with no
// selection. Braced initialisers in the case tables fill fields in declaration order (t, node,
// point, dblclick, win, selection), so a case only spells out the fields up to the last one it
// changes.
struct PressSpec {
  double t = 0;
  std::int64_t node = 1;
  std::optional<Point> point = Point{10, 10};
  bool dblclick = false;
  std::uint64_t win = 1;
  bool selection = false;
};

// Builds a double-click row or a single-click row, depending on dblclick, whose press carries the
// node and point. With selection set, it also adds a visible SelectionEffect at the press time,
// which the rage cases use for clicks that select text.
Action press_row(const PressSpec& spec) {
  Press press;
  press.target.node = spec.node;
  press.point = spec.point;
  Action row;
  row.t_ms = spec.t;
  row.win = spec.win;
  row.detail = spec.dblclick ? Detail(DblClickDetail{press}) : Detail(ClickDetail{press});
  if (spec.selection)
    row.effects.push_back(Effect{spec.t, std::nullopt, true, SelectionEffect{"word"}});
  return row;
}

// A row with any detail and no effects or flags, used for rows that are not presses (navigation,
// console errors, visibility changes).
Action plain_row(double t, Detail detail, std::uint64_t win = 1) {
  Action row;
  row.t_ms = t;
  row.win = win;
  row.detail = std::move(detail);
  return row;
}

// Looks for the flag anywhere in flags, so neither its position nor a repeat of it changes the
// answer.
bool has_flag(const Action& row, SignalKind flag) {
  return std::find(row.flags.begin(), row.flags.end(), flag) != row.flags.end();
}

// One entry per row in input order, so expected vectors line up with the rows, and rows that are
// not presses get an entry too.
std::vector<bool> rage_of(const std::vector<Action>& rows) {
  std::vector<bool> out;
  for (const Action& row : rows) out.push_back(has_flag(row, SignalKind::rage));
  return out;
}

// From the table: three or more clicks within 1000 ms are rage, and the edge counts (0 to 1000
// flags, 0 to 1001 does not). A double-click counts as two. The presses must share a window, must
// not select text after the first one, and must lie close together: (0,0), (18,24) and (0,30) are
// at most 30 px apart and count, while 40 px does not. Without points, they must share a node.
TEST(RagePass, FlagsBurstsOfClicksOnOneSpot) {
  struct Case {
    std::string name;
    std::vector<PressSpec> presses;
    std::vector<bool> rage;
  };
  const std::vector<Case> cases = {
      {"three clicks within a second", {{0}, {400}, {800}}, {true, true, true}},
      {"window edge belongs", {{0}, {500}, {1000}}, {true, true, true}},
      {"third click too late", {{0}, {400}, {1001}}, {false, false, false}},
      {"dblclick then click count three", {{0, 1, Point{10, 10}, true}, {300}}, {true, true}},
      {"dblclick alone counts two", {{0, 1, Point{10, 10}, true}}, {false}},
      {"points 40 px apart",
       {{0, 1, Point{0, 0}}, {100, 1, Point{40, 0}}, {200, 1, Point{0, 0}}},
       {false, false, false}},
      {"points within rage_px",
       {{0, 1, Point{0, 0}}, {100, 2, Point{18, 24}}, {200, 3, Point{0, 30}}},
       {true, true, true}},
      {"no points, same node",
       {{0, 5, std::nullopt}, {100, 5, std::nullopt}, {200, 5, Point{1, 1}}},
       {true, true, true}},
      {"no points, other nodes",
       {{0, 5, std::nullopt}, {100, 6, std::nullopt}, {200, 5, std::nullopt}},
       {false, false, false}},
      {"different windows",
       {{0, 1, Point{10, 10}, false, 1},
        {100, 1, Point{10, 10}, false, 2},
        {200, 1, Point{10, 10}, false, 3}},
       {false, false, false}},
      {"later clicks selecting text",
       {{0}, {100, 1, Point{10, 10}, false, 1, true}, {200, 1, Point{10, 10}, false, 1, true}},
       {false, false, false}},
      // The start row is not tested for a selection.
      {"selecting start row",
       {{0, 1, Point{10, 10}, false, 1, true}, {100}, {200}},
       {true, true, true}},
  };
  // Names the failing case in gtest output, because every case runs in one test.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Action> rows;
    for (const PressSpec& spec : c.presses) rows.push_back(press_row(spec));
    // Default thresholds, which fix the 1000 ms span and pixel distance the cases above assume.
    mark_rage(rows, vocab::Thresholds{});
    EXPECT_EQ(rage_of(rows), c.rage);
  }
}

TEST(RagePass, JudgesEachGroupAlone) {
  // The group of the second click (400, 1001, 1300) reaches three; the
  // first click's group (0, 400) does not, so the first click is not rage.
  std::vector<Action> rows;
  for (double t : {0.0, 400.0, 1001.0, 1300.0}) rows.push_back(press_row({t}));
  // Inserted at index 1, so the pass must step over a non-pointer row inside a burst. The expected
  // vector gets false for it, and the clicks at 400, 1001 and 1300 shift to indices 2 to 4.
  rows.insert(rows.begin() + 1, plain_row(200, NavDetail{}));  // not a pointer row
  mark_rage(rows, vocab::Thresholds{});
  EXPECT_EQ(rage_of(rows), (std::vector<bool>{false, false, true, true, true}));
}

// From these cases, the default error patterns of an empty Vocabulary must match "Something went
// wrong", "Could not save", "Upload failed" and "Failed", and must not match "Saved".
TEST(ErrorShownPass, FlagsGestureRowsShowingAnErrorText) {
  const vocab::Matcher matcher = vocab::build_matcher(vocab::Vocabulary{});
  // "x error " is 8 characters, plus 193 gives 201. substr(1) drops the leading 'x' and leaves
  // exactly 200, so the two cases pin the longest text that is still searched.
  const std::string long_text = "x error " + std::string(193, 'x');  // 201 characters
  struct Case {
    std::string name;
    std::vector<Effect> effects;
    bool flagged;
  };
  // A visible added text effect at 10 ms by default. op and visible are parameters, so the removed
  // and invisible cases reuse it.
  const auto text = [](std::string s, TextOp op = TextOp::add, bool visible = true) {
    return Effect{10, std::nullopt, visible, TextEffect{op, std::move(s), std::nullopt, 3}};
  };
  // Only visible added or changed text, an overlay being opened, and a cell's new value count.
  // Removed text and a closing overlay do not, and a navigation effect on the same row suppresses
  // the flag even though the error text is visible.
  const std::vector<Case> cases = {
      {"added text", {text("Something went wrong")}, true},
      {"changed text", {text("Could not save", TextOp::change)}, true},
      {"removed text", {text("Something went wrong", TextOp::remove)}, false},
      {"invisible text", {text("Something went wrong", TextOp::add, false)}, false},
      {"harmless text", {text("Saved")}, false},
      {"201 characters", {text(long_text)}, false},
      {"200 characters", {text(long_text.substr(1))}, true},
      {"overlay title",
       {Effect{10, std::nullopt, true,
               OverlayEffect{OverlayOp::open, "alert", "Upload failed", 4, std::nullopt}}},
       true},
      {"closing overlay",
       {Effect{10, std::nullopt, true,
               OverlayEffect{OverlayOp::close, "alert", "Upload failed", 4, std::nullopt}}},
       false},
      {"cell text",
       {Effect{
           10, std::nullopt, true,
           CellEffect{RowKey{"t", "r", std::nullopt}, "Status", "ok", "Failed", 5, std::nullopt}}},
       true},
      {"with navigation",
       {Effect{5, std::nullopt, false, NavEffect{"/x"}}, text("Something went wrong")},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Row 0 is the gesture under test. The console error at 20 ms carries "error" but is not a
    // gesture, so it must stay unflagged.
    std::vector<Action> rows = {press_row({0})};
    rows[0].effects = c.effects;
    rows.push_back(plain_row(20, ConsoleErrorDetail{"error"}));  // not a gesture row
    // The pass returns a Status. A failure here would make the flag check meaningless, so the case
    // stops.
    ASSERT_TRUE(mark_error_shown(rows, matcher.error_patterns()).ok());
    EXPECT_EQ(has_flag(rows[0], SignalKind::error_shown), c.flagged);
    EXPECT_TRUE(rows[1].flags.empty());
  }
}

// An error text the vocabulary's pattern cannot decide fails the pass rather
// than counting as no error; one the second engine decides is flagged.
TEST(ErrorShownPass, UndecidedPatternFailsInsteadOfHidingTheError) {
  // Sixty 'a' with no 'x' after them make the nested (a+)+x branch backtrack heavily. The trailing
  // "yy" gives both patterns something to match.
  const std::string shown = std::string(60, 'a') + " yy";
  // Builds fresh rows each time, so the second run does not start from flags set by the first.
  const auto rows_showing = [&] {
    std::vector<Action> rows = {press_row({0})};
    rows[0].effects = {
        Effect{10, std::nullopt, true, TextEffect{TextOp::add, shown, std::nullopt, 3}}};
    return rows;
  };
  // No backreference here. The test expects this pattern to find the 'y' and flag the row.
  const support::Regex decided = support::Regex::compile("(?:(a+)+x|y)").value();
  std::vector<Action> rows = rows_showing();
  // mark_error_shown takes a span of patterns; a span over one object passes a single pattern.
  ASSERT_TRUE(mark_error_shown(rows, std::span(&decided, 1)).ok());
  EXPECT_TRUE(has_flag(rows[0], SignalKind::error_shown));

  // The backreference \2 to the captured y needs "yy" to match. The search must end in an error
  // status rather than report that no error was shown.
  const support::Regex undecided = support::Regex::compile("(?:(a+)+x|(y))\\2").value();
  rows = rows_showing();
  Status status = mark_error_shown(rows, std::span(&undecided, 1));
  ASSERT_FALSE(status.ok());
  // In the message the pattern is quoted with its backslash doubled. The C++ literal therefore
  // needs four backslashes for the two in the text.
  EXPECT_TRUE(status.error().message().starts_with(
      "searching with pattern \"(?:(a+)+x|(y))\\\\2\": match limit exceeded"))
      << status.error().message();
}

// With no reaction and no visible effect, an interactive target is unresponsive and an inert one
// is dead, while focus and unresolved targets get no flag. A context menu is never flagged, and a
// visible effect clears dead. Reaction's first value is react_ms, and with default thresholds 1000
// is slow while 999 is not. Inputs are judged slow too.
TEST(FinishRows, FlagsDeadUnresponsiveAndSlow) {
  struct Case {
    std::string name;
    Detail detail;
    TargetClass target_class;
    std::optional<Reaction> reaction;
    bool visible_effect;
    std::vector<SignalKind> flags;
  };
  const std::vector<Case> cases = {
      {"interactive, nothing",
       ClickDetail{},
       TargetClass::interactive,
       std::nullopt,
       false,
       {SignalKind::unresponsive}},
      {"inert, nothing",
       DblClickDetail{},
       TargetClass::inert,
       std::nullopt,
       false,
       {SignalKind::dead}},
      {"focus, nothing", ClickDetail{}, TargetClass::focus, std::nullopt, false, {}},
      {"unresolved, nothing", ClickDetail{}, TargetClass::unresolved, std::nullopt, false, {}},
      {"contextmenu never", ContextMenuDetail{}, TargetClass::inert, std::nullopt, false, {}},
      {"visible effect", ClickDetail{}, TargetClass::inert, std::nullopt, true, {}},
      {"slow reaction",
       ClickDetail{},
       TargetClass::inert,
       Reaction{1000, 1200},
       false,
       {SignalKind::slow}},
      {"quick reaction", ClickDetail{}, TargetClass::inert, Reaction{999, 1200}, false, {}},
      {"slow input",
       InputDetail{},
       TargetClass::inert,
       Reaction{1000, 1000},
       false,
       {SignalKind::slow}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Action row = plain_row(0, c.detail);
    // Only press details have a target class. Input rows skip this step but still get a reaction
    // through node_target_of.
    if (Press* press = press_of(row.detail)) press->target_class = c.target_class;
    if (NodeTarget* target = node_target_of(row.detail)) target->reaction = c.reaction;
    // The same request effect in every case. Only its visible flag varies, which isolates whether
    // a visible effect suppresses dead and unresponsive.
    row.effects.push_back(Effect{1, std::nullopt, c.visible_effect, RequestEffect{"/a", 200, 3}});
    const std::vector<Action> out = finish_rows({row}, vocab::Thresholds{});
    // One row leaves no gap for an idle row, so any extra row here would be a fault in the flag
    // pass's output size.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].flags, c.flags);
  }
}

// Writes each row as kind@time/wWINDOW. std::to_string gives "40000.000000", and cutting it two
// characters past the dot keeps "40000.0". idle_ms is shown times ten as an integer, so 40000 ms
// prints as 400000 and 0.7 as 7, without formatting a float.
std::vector<std::string> shape_of(const std::vector<Action>& rows) {
  std::vector<std::string> out;
  for (const Action& row : rows) {
    std::string text = std::string(detail_kind_name(row.detail)) + "@" +
                       std::to_string(row.t_ms).substr(0, std::to_string(row.t_ms).find('.') + 2) +
                       "/w" + std::to_string(row.win);
    if (const auto* idle = std::get_if<IdleDetail>(&row.detail)) {
      text += " idle " + std::to_string(static_cast<long long>(idle->idle_ms * 10));
    }
    out.push_back(text);
  }
  return out;
}

// A gap of idle_ms or more adds an idle row 1 ms after the earlier row, and its idle_ms is the
// whole gap: 10 to 40000 gives 39990 (shown as 399900). No idle row is added when the later row is
// a visible row, or after a hidden row in the same window. A hidden row in another window does not
// stop it.
TEST(FinishRows, InsertsIdleRowsAfterLongGapsInVisibleWindows) {
  struct Case {
    std::string name;
    std::vector<Action> rows;
    double idle_ms;
    std::vector<std::string> shape;
  };
  const std::vector<Case> cases = {
      {"40 s gap",
       {plain_row(0, NavDetail{}), plain_row(40000, NavDetail{})},
       30000,
       {"nav@0.0/w1", "idle@1.0/w1 idle 400000", "nav@40000.0/w1"}},
      {"gap of exactly idle_ms",
       {plain_row(0, NavDetail{}), plain_row(30000, NavDetail{})},
       30000,
       {"nav@0.0/w1", "idle@1.0/w1 idle 300000", "nav@30000.0/w1"}},
      {"short gap",
       {plain_row(0, NavDetail{}), plain_row(29999, NavDetail{})},
       30000,
       {"nav@0.0/w1", "nav@29999.0/w1"}},
      {"before a visible row",
       {plain_row(0, NavDetail{}), plain_row(40000, VisibleDetail{})},
       30000,
       {"nav@0.0/w1", "visible@40000.0/w1"}},
      {"after a hidden window",
       {plain_row(0, HiddenDetail{}), plain_row(40000, NavDetail{})},
       30000,
       {"hidden@0.0/w1", "nav@40000.0/w1"}},
      {"hidden then visible again",
       {plain_row(0, HiddenDetail{}), plain_row(10, VisibleDetail{}),
        plain_row(40000, NavDetail{})},
       30000,
       {"hidden@0.0/w1", "visible@10.0/w1", "idle@11.0/w1 idle 399900", "nav@40000.0/w1"}},
      {"another window hidden",
       {plain_row(0, HiddenDetail{}, 2), plain_row(5, NavDetail{}), plain_row(40000, NavDetail{})},
       30000,
       {"hidden@0.0/w2", "nav@5.0/w1", "idle@6.0/w1 idle 399950", "nav@40000.0/w1"}},
      // Below 1 ms the idle row would pass the next row: it stops at it.
      {"fractional idle_ms",
       {plain_row(0, NavDetail{}), plain_row(0.7, NavDetail{})},
       0.5,
       {"nav@0.0/w1", "idle@0.7/w1 idle 7", "nav@0.7/w1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vocab::Thresholds thresholds;
    thresholds.idle_ms = c.idle_ms;
    const std::vector<Action> out = finish_rows(c.rows, thresholds);
    EXPECT_EQ(shape_of(out), c.shape);
    // Rows stay in time order after insertion. The fractional case checks that the idle row is
    // capped at 0.7 rather than placed at 1.0.
    for (std::size_t i = 1; i < out.size(); ++i) EXPECT_LE(out[i - 1].t_ms, out[i].t_ms);
    for (const Action& row : out) {
      // Idle rows are bare: no path, flags or effects.
      if (!row.is_idle()) continue;
      EXPECT_FALSE(row.path.has_value());
      EXPECT_TRUE(row.flags.empty());
      EXPECT_TRUE(row.effects.empty());
    }
  }
}

}  // namespace
}  // namespace corvane::trace::compiler
