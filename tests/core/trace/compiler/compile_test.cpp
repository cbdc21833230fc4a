/*
 * Tests compile_trace on recordings built line by line with the testing helpers, each compiled
 * against the shop vocabulary. The tests cover coverage counts (events, duplicates, uninterpreted
 * labels, malformed lines) and window numbering by first event. They also cover nav rows with
 * surfaces and thrash, and page changes attributed to the window of a click or press. Further
 * tests show clicks folded into double-click rows, rows sorted stably and numbered, and a decoding
 * failure that ends compilation. Rows are checked through their kind names, their press fields and
 * their effects.
 */
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "compile_support.h"
#include "core/trace/compiler/compiler.h"
#include "support/compress.h"

namespace corvane::trace::compiler {
namespace {

using testing::compile;
using testing::custom;
using testing::event;
using testing::lines;
using testing::meta;
using testing::Mouse;
using testing::mouse;
using testing::plugin;
using testing::scroll;

// Kind names in row order, so ElementsAre checks the whole sequence of rows.
std::vector<std::string> kinds_of(const CompiledTrace& trace) {
  std::vector<std::string> kinds;
  for (const Action& row : trace.actions) kinds.emplace_back(detail_kind_name(row.detail));
  return kinds;
}

// Rows without a press get a default Press, so field checks fail by comparison instead of
// dereferencing null.
const Press& press(const Action& row) {
  static const Press none;
  const Press* found = press_of(row.detail);
  return found ? *found : none;
}

// None of the three lines is an event. Each still counts toward events and as a malformed snapshot
// line, and with no events there is no timeline.
TEST(CompileTrace, RecordingWithoutEventsKeepsItsMalformedLines) {
  const CompiledTrace trace = compile("oops\n[1]\n42\n");
  EXPECT_TRUE(trace.actions.empty());
  EXPECT_FALSE(trace.timeline.has_value());
  EXPECT_EQ(trace.coverage.events, 3u);
  EXPECT_EQ(trace.coverage.malformed, (CountMap{{"snapshot_line", 3}}));
}

// Only an identical event at the same timestamp, in the same window and of the same type, counts
// as a duplicate. "A B A" shows the copy need not be adjacent. The large group (40 distinct, then
// 40 repeats) gives 40 duplicates out of 80.
TEST(CompileTrace, SkipsDuplicatesOnlyWithinOneTimestamp) {
  std::string many;  // 40 distinct events at one time, then each again
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < 40; ++i) {
      many += event(3, 100, "{\"source\":3,\"id\":" + std::to_string(i) + ",\"x\":0,\"y\":1}");
    }
  }
  struct Case {
    std::string name;
    std::string input;
    std::uint64_t events;
    std::uint64_t duplicates;
  };
  const Case cases[] = {
      {"same event twice", lines({scroll(100), scroll(100)}), 2, 1},
      {"other window", lines({scroll(100, "w1"), scroll(100, "w2")}), 2, 0},
      {"other type", lines({event(3, 100, "{\"source\":3}"), event(1, 100, "{\"source\":3}")}), 2,
       0},
      {"A B A", lines({scroll(100), custom(100, "x", "{}"), scroll(100)}), 3, 1},
      {"two timestamps", lines({scroll(100), scroll(200)}), 2, 0},
      {"large group", many, 80, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CompiledTrace trace = compile(c.input);
    EXPECT_EQ(trace.coverage.events, c.events);
    EXPECT_EQ(trace.coverage.duplicates, c.duplicates);
    // A skipped copy is never handled, so it is not counted as scroll again.
    std::uint64_t handled = 0;
    // Every event handled in these cases is uninterpreted, so the label counts sum to events minus
    // duplicates.
    for (const auto& [label, count] : trace.coverage.uninterpreted) handled += count;
    EXPECT_EQ(handled, c.events - c.duplicates);
  }
}

TEST(CompileTrace, CountsCoverageOfEveryEventKind) {
  // Fourteen lines make 14 events, including the non-event first line. The sessionIdle custom, the
  // log-level console plugin and the blank-href pageview add no labels, and only the meta and the
  // hidden custom make rows.
  const std::string input = lines({
      "not an event\n", meta(0, "https://shop.example/"), scroll(100),
      scroll(100),                       // duplicate
      scroll(200), event(1, 300, "{}"),  // load
      custom(400, "signup_clicked", "{}"),
      custom(500, "sessionIdle", "{\"eventTimestamp\":450}"),  // housekeeping
      custom(600, "window hidden", "{}"), custom(700, "$pageview", "{\"href\":\"   \"}"),
      plugin(800, "rrweb/sequential-id@1", "{}"),
      plugin(900, "rrweb/console@1", "{\"level\":\"log\",\"payload\":[]}"),
      event(4, 1000, "{\"width\":3}"),              // meta without href
      event(3, 1100, "{\"source\":2,\"type\":1}"),  // mouse without node
  });
  const CompiledTrace trace = compile(input);
  EXPECT_EQ(trace.coverage.events, 14u);
  EXPECT_EQ(trace.coverage.duplicates, 1u);
  EXPECT_EQ(trace.coverage.uninterpreted, (CountMap{{"custom:signup_clicked", 1},
                                                    {"load", 1},
                                                    {"plugin:rrweb/sequential-id@1", 1},
                                                    {"scroll", 2}}));
  EXPECT_EQ(trace.coverage.malformed,
            (CountMap{{"meta", 1}, {"mouse_interaction", 1}, {"snapshot_line", 1}}));
  EXPECT_THAT(kinds_of(trace), ::testing::ElementsAre("nav", "hidden"));
}

// The first fifty labels are tag100 to tag149, and later new labels go to "other". That is ten
// from the loop plus the tag159 repeat, 11 in all, giving 51 labels.
TEST(CompileTrace, CapsUninterpretedLabelsAtFifty) {
  std::string input;
  for (int i = 0; i < 60; ++i) input += custom(i, "tag" + std::to_string(100 + i), "{}");
  input += custom(100, "tag100", "{}");  // one of the first fifty again
  input += custom(101, "tag159", "{}");  // one that went to "other"
  const CompiledTrace trace = compile(input);
  const CountMap& labels = trace.coverage.uninterpreted;
  EXPECT_EQ(labels.size(), 51u);
  EXPECT_EQ(labels.at("custom:tag100"), 2u);
  EXPECT_EQ(labels.at("custom:tag149"), 1u);
  EXPECT_FALSE(labels.contains("custom:tag150"));
  EXPECT_EQ(labels.at("other"), 11u);
}

// Window numbers follow the earliest event time, not input order. t_ms is measured from the first
// event, so 1000 becomes 0 and 2000 becomes 1000.
TEST(CompileTrace, NumbersWindowsInOrderOfFirstEvent) {
  // w1 comes first in the input but w2 has the earlier event.
  const CompiledTrace trace =
      compile(lines({meta(2000, "/cart", "w1"), meta(1000, "/", "w2"), meta(3000, "/p/1", "w2")}));
  ASSERT_EQ(trace.actions.size(), 3u);
  EXPECT_EQ(trace.actions[0].win, 1u);  // w2 at 1000
  EXPECT_EQ(trace.actions[1].win, 2u);  // w1 at 2000
  EXPECT_EQ(trace.actions[2].win, 1u);
  EXPECT_EQ(trace.actions[0].t_ms, 0);
  EXPECT_EQ(trace.actions[1].t_ms, 1000);
}

// The fragment is dropped but the query kept, and a repeat of the same path adds no row. The
// pageview href is trimmed, and a non-string href is ignored. A path the vocabulary does not name
// gets no surface.
TEST(CompileTrace, NavigationMakesNavRowsWithSurfaces) {
  const CompiledTrace trace = compile(lines({
      meta(0, "https://shop.example/p/42?ref=mail#top"),
      meta(100, "https://shop.example/p/42?ref=mail"),  // same path: nothing
      custom(200, "$pageview", "{\"href\":\" /cart \"}"),
      custom(300, "$url_changed", "{\"href\":7}"),
      custom(400, "$url_changed", "{\"href\":\"/nowhere\"}"),
  }));
  ASSERT_EQ(trace.actions.size(), 3u);
  EXPECT_EQ(trace.actions[0].path, "/p/42?ref=mail");
  EXPECT_EQ(trace.actions[0].surface, "product");
  EXPECT_EQ(trace.actions[1].path, "/cart");
  EXPECT_EQ(trace.actions[1].surface, "cart");
  EXPECT_EQ(trace.actions[2].path, "/nowhere");
  EXPECT_EQ(trace.actions[2].surface, std::nullopt);
  EXPECT_TRUE(trace.coverage.uninterpreted.empty());
  for (const Action& row : trace.actions) EXPECT_TRUE(row.flags.empty());
}

// Leaving /cart at 3000 and returning at 9000 or 10000 is flagged as thrash, but returning at
// 12000 is not. Only the return row carries the flag.
TEST(CompileTrace, FlagsAQuickReturnToThePreviousPageAsThrash) {
  struct Case {
    double back_at;
    bool thrash;
  };
  for (const Case c : {Case{9000, true}, Case{10000, true}, Case{12000, false}}) {
    SCOPED_TRACE(c.back_at);
    const CompiledTrace trace =
        compile(lines({meta(0, "/cart"), meta(3000, "/p/1"), meta(c.back_at, "/cart")}));
    ASSERT_EQ(trace.actions.size(), 3u);
    EXPECT_TRUE(trace.actions[1].flags.empty());
    EXPECT_EQ(trace.actions[2].flags,
              c.thrash ? std::vector<SignalKind>{SignalKind::thrash} : std::vector<SignalKind>{});
  }
}

// Press at 50, page change at 100, click at 400. The reaction is 100 - 400 = -300, relative to the
// click, and the target is unresolved because no page snapshot was recorded.
TEST(CompileTrace, ClickBindsTheWindowOfItsPress) {
  // The page changes between the press and the click: with the click within
  // gesture_ms of the press the change is the click's, measured before it.
  {
    const CompiledTrace trace = compile(lines({meta(0, "/"), mouse(50, Mouse::down, 7),
                                               meta(100, "/cart"), mouse(400, Mouse::click, 7)}));
    ASSERT_THAT(kinds_of(trace), ::testing::ElementsAre("nav", "nav", "click"));
    const Action& click = trace.actions[2];
    ASSERT_EQ(click.effects.size(), 1u);
    EXPECT_EQ(click.effects[0].at, 100);
    EXPECT_EQ(std::get<NavEffect>(click.effects[0].kind).to, "/cart");
    EXPECT_EQ(press(click).target.reaction, (Reaction{-300, -300}));
    EXPECT_EQ(press(click).target.target, "UNRESOLVED node#7");
    EXPECT_EQ(press(click).target_class, TargetClass::unresolved);
    EXPECT_EQ(press(click).point, (Point{10, 20.5}));
    EXPECT_EQ(click.path, "/cart");
  }
  // Past gesture_ms the click opens its own window; the press window's
  // change is never attributed.
  {
    const CompiledTrace trace = compile(lines({meta(0, "/"), mouse(50, Mouse::down, 7),
                                               meta(100, "/cart"), mouse(1200, Mouse::click, 7)}));
    ASSERT_THAT(kinds_of(trace), ::testing::ElementsAre("nav", "nav", "click"));
    EXPECT_TRUE(trace.actions[2].effects.empty());
    EXPECT_EQ(press(trace.actions[2]).target.reaction, std::nullopt);
  }
}

// The w2 scroll at 2000 falls inside the window and does not close it. The window includes its
// end, so 3000 is attributed and 3000.5 is not.
TEST(CompileTrace, WindowStaysOpenUntilAnEventPastItsEnd) {
  struct Case {
    double nav_at;
    bool attributed;
  };
  // A click at 1000 without a press owns [1000, 3000].
  for (const Case c : {Case{3000, true}, Case{3000.5, false}}) {
    SCOPED_TRACE(c.nav_at);
    const CompiledTrace trace = compile(lines({meta(0, "/"), mouse(1000, Mouse::contextmenu, 3),
                                               scroll(2000, "w2"), meta(c.nav_at, "/cart")}));
    ASSERT_THAT(kinds_of(trace), ::testing::ElementsAre("nav", "contextmenu", "nav"));
    EXPECT_EQ(trace.actions[1].effects.size(), c.attributed ? 1u : 0u);
    EXPECT_EQ(press(trace.actions[1]).target.reaction.has_value(), c.attributed);
  }
}

// The row takes the second click's time (400) and ref 3 after two nav rows. The first click's
// change at 180 is 30 ms after it, and is given here as 180 - 400 = -220.
TEST(CompileTrace, DoubleClickFoldsTheFirstClickIntoOneRow) {
  // down, click, down, click, dblclick on node 7; the first click's window
  // saw a page change.
  const CompiledTrace trace = compile(lines({
      meta(0, "/"),
      mouse(100, Mouse::down, 7),
      mouse(150, Mouse::click, 7),
      meta(180, "/cart"),
      mouse(300, Mouse::down, 7),
      mouse(400, Mouse::click, 7),
      mouse(410, Mouse::dblclick, 7),
  }));
  ASSERT_THAT(kinds_of(trace), ::testing::ElementsAre("nav", "nav", "dblclick"));
  const Action& row = trace.actions[2];
  EXPECT_EQ(row.t_ms, 400);
  EXPECT_EQ(row.ref.number, 3u);
  ASSERT_EQ(row.effects.size(), 1u);
  EXPECT_EQ(row.effects[0].at, 180);  // effect times stay relative to t0
  // The first click's reaction (30 ms) measured from the dblclick row.
  EXPECT_EQ(press(row).target.reaction, (Reaction{-220, -220}));
}

// Clicks 1500 ms apart are not folded, so the first stays its own click row. A dblclick on node 8
// with no click on that node makes no row.
TEST(CompileTrace, DoubleClickOfClicksFarApartKeepsBothRows) {
  const CompiledTrace trace = compile(lines({
      mouse(0, Mouse::down, 7), mouse(100, Mouse::click, 7), mouse(1500, Mouse::down, 7),
      mouse(1600, Mouse::click, 7), mouse(1610, Mouse::dblclick, 7),
      mouse(1620, Mouse::dblclick, 8),  // no click on node 8: nothing
  }));
  EXPECT_THAT(kinds_of(trace), ::testing::ElementsAre("click", "dblclick"));
}

// A console plugin line at error level with a single string payload.
std::string console_error(double t, std::string_view message) {
  return plugin(t, "rrweb/console@1",
                "{\"level\":\"error\",\"payload\":[\"" + std::string(message) + "\"]}");
}

std::vector<std::string> console_messages(const Action& row) {
  std::vector<std::string> out;
  for (const Effect& effect : row.effects) {
    if (const auto* console = std::get_if<ConsoleEffect>(&effect.kind)) {
      out.push_back(console->message);
    }
  }
  return out;
}

// In the first block, the 1350 dblclick folds c1 into the row at 1300, giving reaction 1050 - 1300
// = -250. In the second block, the 1650 dblclick pairs c2 with c3 and the 1700 one pairs c1 with
// c2, so c1 follows c2 into c3. Its reaction there is 1050 - 1600 = -550. Console errors also stay
// as their own rows.
TEST(CompileTrace, LateDoubleClicksFoldEachClickOnce) {
  // Three clicks on node 7; the first one's window saw a page change (its
  // reaction) and each window a console error. Late dblclick events pair
  // the clicks twice, so a row is met by two pairs.
  const std::string c1 =
      lines({mouse(1000, Mouse::click, 7), meta(1050, "/a"), console_error(1100, "e1")});
  {
    SCOPED_TRACE("pairs (c1, c2) then (c1, c3)");
    const CompiledTrace trace = compile(lines({
        meta(0, "/"),
        c1,
        mouse(1300, Mouse::click, 7),
        mouse(1350, Mouse::dblclick, 7),
        console_error(1400, "e2"),
        mouse(1600, Mouse::click, 7),
        mouse(1650, Mouse::dblclick, 7),
        console_error(1700, "e3"),
    }));
    ASSERT_THAT(kinds_of(trace),
                ::testing::ElementsAre("nav", "nav", "console_error", "dblclick", "console_error",
                                       "dblclick", "console_error"));
    const Action& second = trace.actions[3];
    EXPECT_EQ(second.t_ms, 1300);
    EXPECT_THAT(console_messages(second), ::testing::ElementsAre("e1", "e2"));
    // Two double clicks within a second on one spot count four: rage.
    EXPECT_EQ(second.flags, (std::vector<SignalKind>{SignalKind::error_after, SignalKind::rage}));
    EXPECT_EQ(press(second).target.reaction, (Reaction{-250, -250}));
    // The first click went into the second: the third gets nothing of it.
    const Action& third = trace.actions[5];
    EXPECT_THAT(console_messages(third), ::testing::ElementsAre("e3"));
    EXPECT_EQ(press(third).target.reaction, std::nullopt);
  }
  {
    SCOPED_TRACE("pairs (c2, c3) then (c1, c2)");
    const CompiledTrace trace = compile(lines({
        meta(0, "/"),
        c1,
        mouse(1300, Mouse::click, 7),
        console_error(1400, "e2"),
        mouse(1600, Mouse::click, 7),
        mouse(1650, Mouse::dblclick, 7),
        mouse(1700, Mouse::dblclick, 7),
        console_error(1750, "e3"),
    }));
    // The first click follows the second into the third.
    ASSERT_THAT(kinds_of(trace),
                ::testing::ElementsAre("nav", "nav", "console_error", "console_error", "dblclick",
                                       "console_error"));
    const Action& row = trace.actions[4];
    EXPECT_EQ(row.t_ms, 1600);
    EXPECT_THAT(console_messages(row), ::testing::ElementsAre("e1", "e2", "e3"));
    EXPECT_EQ(row.flags, std::vector<SignalKind>{SignalKind::error_after});
    EXPECT_EQ(press(row).target.reaction, (Reaction{-550, -550}));
  }
}

// The click and the nav at 500 keep their input order. Refs number rows from 1 in sorted order.
TEST(CompileTrace, SortsRowsStablyAndNumbersThem) {
  const CompiledTrace trace = compile(lines({
      meta(0, "/"),
      mouse(500, Mouse::click, 1),
      meta(500, "/cart"),  // same time as the click: stays after it
      mouse(900, Mouse::contextmenu, 2),
  }));
  ASSERT_THAT(kinds_of(trace), ::testing::ElementsAre("nav", "click", "nav", "contextmenu"));
  for (std::size_t i = 0; i < trace.actions.size(); ++i) {
    EXPECT_EQ(trace.actions[i].ref.number, i + 1);
  }
}

TEST(CompileTrace, DecodingFailureEndsTheCompilation) {
  // A compressed snapshot that inflates past what is left of the budget.
  const std::string inflated(4000, ' ');
  const std::string packed = test_support::gzip("{\"node\":{}}" + inflated);
  std::string escaped;
  for (unsigned char byte : packed) {
    static constexpr char hex[] = "0123456789abcdef";
    escaped += "\\u00";
    escaped += hex[byte >> 4];
    escaped += hex[byte & 15];
  }
  const std::string input =
      lines({meta(0, "/"), "{\"type\":2,\"timestamp\":10,\"cv\":\"2024-10\",\"data\":\"" + escaped +
                               "\",\"windowId\":\"w1\"}\n"});
  // Loading fits the budget. Only inflating the snapshot during compilation exceeds it.
  Result<recording::LoadedRecording> loaded = recording::load_recording(input, input.size() + 100);
  ASSERT_TRUE(loaded.ok()) << loaded.error().chain_text();
  const vocab::Matcher matcher = vocab::build_matcher(testing::shop());
  Result<CompiledTrace> compiled = compile_trace(loaded.value(), matcher, "shop");
  ASSERT_FALSE(compiled.ok());
  // The too_large input error must appear somewhere in the error's cause chain, not necessarily at
  // its top.
  const InputError* cause = compiled.error().find<InputError>();
  ASSERT_NE(cause, nullptr);
  EXPECT_EQ(cause->kind, InputError::Kind::too_large);
}

}  // namespace
}  // namespace corvane::trace::compiler
