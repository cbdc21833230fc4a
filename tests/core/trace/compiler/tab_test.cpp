/*
 * Covers the per-tab window machinery. open_window starts a window, and bind_new_row ties it to a
 * new row. Effects reach the live window's pending list through attribute_effect, or are pushed
 * there directly. close_action_window moves pending effects and flags into the row, measures its
 * reaction from visible changes and DOM mutations, and gives back the window's observation. Closed
 * bound windows go into a ring of at most 32 entries, which find_reaction_owner searches for late
 * effects. Saturating time arithmetic and a compile over the extreme ends of the double range
 * finish the file.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compile_support.h"
#include "core/trace/compiler/tab.h"

namespace corvane::trace::compiler {
namespace {

// end, when set, also counts as a time of visible change, so one effect can supply both the first
// and the last change of a reaction.
Effect effect_at(double at, EffectKind kind, bool visible = true,
                 std::optional<double> end = std::nullopt) {
  Effect effect;
  effect.at = at;
  effect.end = end;
  effect.visible = visible;
  effect.kind = std::move(kind);
  return effect;
}

// The stock visible effect: added text "Saved" on node 1.
Effect text_at(double at, std::optional<double> end = std::nullopt) {
  return effect_at(at, TextEffect{TextOp::add, "Saved", std::nullopt, 1}, true, end);
}

// Opens a window [start, end] in `tab` bound to a new row of `detail` at
// `row_at` (t0 is 0 throughout).
std::size_t bind_new_row(TabState& tab, std::vector<Action>& rows, Detail detail, double row_at,
                         double start, double end) {
  // open_window leaves a new window pending, so the next two lines force it open and bound.
  open_window(tab, nullptr, {}, rows, 0, start, end);
  tab.window.edit().state = WindowState::open;
  // Set before push_back: rows.size() is the index the next row will get.
  tab.window.edit().action = rows.size();
  rows.push_back(make_action_row(tab, std::move(detail), 0, row_at));
  return rows.size() - 1;
}

// The row is at 1000 in a window from 900 to 3000, and reactions are measured from the row. With
// changes at 1300 and 1200 (ending 1700), react is 1200 - 1000 = 200 and settle is 1700 - 1000 =
// 700. With react_from at 1800, only the change at 1900 is timed, giving 100; the effect at 1500
// and the mutation at 1600 are ignored.
TEST(CloseActionWindow, MeasuresTheReactionFromVisibleChanges) {
  struct Case {
    std::string name;
    std::vector<Effect> effects;
    std::vector<double> mutation_times;
    std::optional<double> react_from;
    std::optional<Reaction> want;
  };
  const Case cases[] = {
      {"nothing happened", {}, {}, std::nullopt, std::nullopt},
      {"visibility never counts",
       {effect_at(1100, VisibilityEffect{true})},
       {},
       std::nullopt,
       std::nullopt},
      {"invisible effects never count",
       {effect_at(1100, RequestEffect{"/api", 200, 5.0}, false)},
       {},
       std::nullopt,
       std::nullopt},
      {"first and last, end included",
       {text_at(1300), text_at(1200, 1700)},
       {},
       std::nullopt,
       Reaction{200, 700}},
      {"a DOM change without an effect counts", {}, {1050}, std::nullopt, Reaction{50, 50}},
      {"before the row, with a press", {text_at(950)}, {}, std::nullopt, Reaction{-50, -50}},
      // Keystroke folded in at 1800: the effect at 1500 stays but is not timed.
      {"from the latest keystroke",
       {text_at(1500), text_at(1900)},
       {1600},
       1800.0,
       Reaction{100, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TabState tab;
    std::vector<Action> rows;
    const std::size_t row = bind_new_row(tab, rows, ClickDetail{}, 1000, 900, 3000);
    // Effects go straight into the pending list, bypassing attribute_effect and its window-range
    // check.
    for (const Effect& effect : c.effects) tab.window.edit().pending_effects.push_back(effect);
    tab.window.edit().observation.edit().mutation_times = c.mutation_times;
    tab.window.edit().react_from = c.react_from;
    close_action_window(tab, rows, 0);
    EXPECT_TRUE(tab.window.get().closed);
    // Every effect moves to the row, including ones excluded from timing.
    EXPECT_EQ(rows[row].effects.size(), c.effects.size());
    EXPECT_EQ(press_of(rows[row].detail)->target.reaction, c.want);
  }
}

// The row already holds error_after and the window adds error_after and thrash, yet each appears
// once. The second close must not attach the effect again.
TEST(CloseActionWindow, MovesFlagsOnceAndLeavesNonGestureRowsUntimed) {
  TabState tab;
  std::vector<Action> rows;
  const std::size_t row = bind_new_row(tab, rows, NavDetail{}, 1000, 1000, 3000);
  rows[row].flags = {SignalKind::error_after};
  tab.window.edit().pending_flags = {SignalKind::error_after, SignalKind::thrash};
  tab.window.edit().pending_effects.push_back(text_at(1200));
  close_action_window(tab, rows, 0);
  EXPECT_EQ(rows[row].flags,
            (std::vector<SignalKind>{SignalKind::error_after, SignalKind::thrash}));
  EXPECT_EQ(rows[row].effects.size(), 1u);
  EXPECT_TRUE(tab.window.get().pending_flags.empty());
  // Closing again changes nothing.
  close_action_window(tab, rows, 0);
  EXPECT_EQ(rows[row].effects.size(), 1u);
}

TEST(OpenWindow, ClipsAndClosesTheWindowBefore) {
  TabState tab;
  std::vector<Action> rows;
  const std::size_t first = bind_new_row(tab, rows, ClickDetail{}, 1000, 1000, 3000);
  // The first window was open until 3000. Opening one at 2000 clips it to end at 1999 and pushes
  // it into the ring with its row index, while the new window starts pending. windows_opened
  // counts both.
  open_window(tab, nullptr, {}, rows, 0, 2000, 3000);
  EXPECT_EQ(tab.window.get().state, WindowState::pending);
  EXPECT_FALSE(tab.window.get().closed);
  EXPECT_EQ(tab.windows_opened, 2u);
  ASSERT_EQ(tab.recent_windows.get().size(), 1u);
  EXPECT_EQ(tab.recent_windows.get().newest(0).end, 1999);
  EXPECT_EQ(tab.recent_windows.get().newest(0).action, first);
  // A pending window closes without entering the ring.
  open_window(tab, nullptr, {}, rows, 0, 2500, 3500);
  EXPECT_EQ(tab.recent_windows.get().size(), 1u);
}

TEST(ClosedWindowRing, KeepsTheNewestEntriesWhileGrowingAndWrapping) {
  // Against a plain reference: after every push, the ring holds the last
  // min(n, 32) entries, newest first, through its growth and several wraps.
  ClosedWindowRing ring;
  std::vector<ClosedWindow> pushed;
  // Pushes 100 entries, past the 32-entry capacity, so the ring both grows and wraps several
  // times. newest(0) is the latest push.
  for (std::size_t n = 1; n <= 100; ++n) {
    pushed.push_back(ClosedWindow{static_cast<double>(n), static_cast<double>(n) + 0.5, n});
    ring.push(pushed.back());
    SCOPED_TRACE("after push " + std::to_string(n));
    ASSERT_EQ(ring.size(), std::min<std::size_t>(n, ClosedWindowRing::capacity));
    for (std::size_t age = 0; age < ring.size(); ++age) {
      EXPECT_EQ(ring.newest(age).action, pushed[n - 1 - age].action) << "age " << age;
    }
  }
}

TEST(TabState, AWindowHoldsItsObservationOnlyWhileOpen) {
  // Tabs are made for every window id of a recording, so an unused tab and
  // a closed window keep no observation of the page.
  TabState tab;
  std::vector<Action> rows;
  // These members are allocated lazily. get() on an unallocated one still reads an empty default,
  // as the mutation_times check shows.
  EXPECT_FALSE(tab.window.allocated());
  EXPECT_FALSE(tab.gestures.allocated());
  EXPECT_FALSE(tab.page.allocated());
  EXPECT_FALSE(tab.window.get().observation.allocated());
  EXPECT_TRUE(tab.window.get().observation.get().mutation_times.empty());
  EXPECT_EQ(tab.pending_touch, nullptr);

  bind_new_row(tab, rows, ClickDetail{}, 1000, 1000, 3000);
  ASSERT_TRUE(tab.window.get().observation.allocated());
  // With the row at 1000, this mutation gives the react_ms of 200 checked below.
  tab.window.edit().observation.edit().mutation_times.push_back(1200);
  close_action_window(tab, rows, 0);
  EXPECT_FALSE(tab.window.get().observation.allocated());
  // A tab's one window never makes a ring of closed windows.
  EXPECT_FALSE(tab.recent_windows.allocated());
  // What it observed is measured into the row before it goes.
  const NodeTarget* target = node_target_of(rows[0].detail);
  ASSERT_NE(target, nullptr);
  ASSERT_TRUE(target->reaction.has_value());
  EXPECT_EQ(target->reaction->react_ms, 200);

  // A press window that no click binds gives its observation back too.
  open_window(tab, nullptr, {7}, rows, 0, 4000, 4500);
  EXPECT_TRUE(tab.window.get().observation.get().class_watch.contains(7));
  close_action_window(tab, rows, 0);
  EXPECT_FALSE(tab.window.get().observation.allocated());
  EXPECT_TRUE(tab.window.get().observation.get().class_watch.empty());
}

TEST(FindReactionOwner, LateEffectsFindTheNewestClosedWindow) {
  TabState tab;
  std::vector<Action> rows;
  // 33 bound windows [1000 k, 1000 k + 500]: the first leaves the ring.
  for (int k = 0; k < 33; ++k) {
    bind_new_row(tab, rows, ClickDetail{}, 1000.0 * k, 1000.0 * k, 1000.0 * k + 500);
  }
  close_action_window(tab, rows, 0);
  EXPECT_EQ(tab.recent_windows.get().size(), 32u);

  struct Case {
    std::string name;
    double t;
    bool late;
    ReactionOwner::Kind kind;
    std::size_t row;
  };
  const Case cases[] = {
      {"dropped from the ring", 100, true, ReactionOwner::Kind::nothing, 0},
      {"in the ring", 5200, true, ReactionOwner::Kind::row, 5},
      {"the last window, closed", 32100, true, ReactionOwner::Kind::row, 32},
      {"not late: closed windows own nothing", 32100, false, ReactionOwner::Kind::nothing, 0},
      {"between windows", 5700, true, ReactionOwner::Kind::nothing, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReactionOwner owner = find_reaction_owner(tab, c.late, c.t);
    EXPECT_EQ(owner.kind, c.kind);
    if (c.kind == ReactionOwner::Kind::row) {
      EXPECT_EQ(owner.row, c.row);
    }
  }

  // Overlapping ring entries: the newer window wins.
  TabState overlap;
  std::vector<Action> overlap_rows;
  // Window A covers 0 to 1000 for row 0, and window B covers 500 to 2000 for row 1. Time 800 lies
  // in both, and B is newer.
  bind_new_row(overlap, overlap_rows, ClickDetail{}, 0, 0, 1000);
  close_action_window(overlap, overlap_rows, 0);
  bind_new_row(overlap, overlap_rows, ClickDetail{}, 500, 500, 2000);
  // Opening a later window closes B so it too becomes a closed entry.
  open_window(overlap, nullptr, {}, overlap_rows, 0, 5000, 6000);
  const ReactionOwner owner = find_reaction_owner(overlap, true, 800);
  EXPECT_EQ(owner.kind, ReactionOwner::Kind::row);
  EXPECT_EQ(owner.row, 1u);
}

TEST(AttributeEffect, GoesToTheLiveWindowOrIsDropped) {
  TabState tab;
  std::vector<Action> rows;
  // With no window yet, this effect is dropped.
  attribute_effect(tab, text_at(10), false, rows, 10);  // no window at all
  bind_new_row(tab, rows, ClickDetail{}, 0, 0, 1000);
  attribute_effect(tab, text_at(500), false, rows, 500);
  // The window ends at 1000, so this effect is dropped and only the one at 500 stays pending.
  attribute_effect(tab, text_at(1500), false, rows, 1500);  // past the end
  EXPECT_EQ(tab.window.get().pending_effects.size(), 1u);
  close_action_window(tab, rows, 0);
  // After the close, a late effect goes straight to the window's row. That makes 2 effects: the
  // one from 500 plus this one.
  attribute_effect(tab, text_at(600), true, rows, 600);  // late: to the row
  EXPECT_EQ(rows[0].effects.size(), 2u);
}

TEST(FiniteArithmetic, SaturatesInsteadOfOverflowing) {
  constexpr double max = std::numeric_limits<double>::max();
  // max - (-max) would overflow to infinity, and the result is clamped to max instead. In-range
  // inputs give the plain difference.
  EXPECT_EQ(finite_difference(max, -max), max);
  EXPECT_EQ(finite_difference(-max, max), -max);
  EXPECT_EQ(finite_sum(max, max), max);
  EXPECT_EQ(finite_difference(5, 3), 2);
}

TEST(CompileTrace, TimesStayFiniteAcrossTheWholeRangeOfDoubles) {
  using testing::lines;
  using testing::meta;
  // The gap from -1.7e308 to 1.7e308 is beyond the double range. Every time, span end, reaction
  // and idle length must still come out finite.
  const CompiledTrace trace = testing::compile(
      lines({meta(-1.7e308, "/"), testing::mouse(1.7e308, testing::Mouse::click, 1),
             meta(1.7e308, "/cart")}));
  // The gap after the first row holds an idle row.
  ASSERT_EQ(trace.actions.size(), 4u);
  for (const Action& row : trace.actions) {
    EXPECT_TRUE(std::isfinite(row.t_ms));
    if (const auto* idle = std::get_if<IdleDetail>(&row.detail)) {
      EXPECT_TRUE(std::isfinite(idle->idle_ms));
    }
    for (const Effect& effect : row.effects) EXPECT_TRUE(std::isfinite(effect.at));
    if (const NodeTarget* target = node_target_of(row.detail); target && target->reaction) {
      EXPECT_TRUE(std::isfinite(target->reaction->react_ms));
      EXPECT_TRUE(std::isfinite(target->reaction->settle_ms));
    }
  }
  ASSERT_TRUE(trace.timeline.has_value());
  const Timeline& timeline = *trace.timeline;
  EXPECT_TRUE(std::isfinite(timeline.end_ms));
  for (const Span& span : timeline.presence) EXPECT_TRUE(std::isfinite(span.end_ms));
  for (const Span& span : timeline.quiet) EXPECT_TRUE(std::isfinite(span.end_ms));
  for (const FocusSpan& span : timeline.focus) EXPECT_TRUE(std::isfinite(span.span.end_ms));
  // The recording has one window, so its tab is at index 0.
  for (const FidelitySpan& span : timeline.tabs.at(0).fidelity) {
    EXPECT_TRUE(std::isfinite(span.span.end_ms));
  }
}

}  // namespace
}  // namespace corvane::trace::compiler
