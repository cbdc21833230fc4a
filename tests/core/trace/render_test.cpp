/*
 * Checks the trace's text forms: render_trace_tsv turns actions into a header line followed by one
 * tab-separated line per row, and effect_text and effects_text render one effect or a list of
 * them. The press_row and cells helpers build a one-row trace, render it and split its line back
 * into cells, so each test checks a single column by index. The golden trace from golden_trace.h
 * covers every row and effect kind at once.
 */
#include <gtest/gtest.h>

#include "core/trace/trace.h"
#include "golden_trace.h"

namespace corvane::trace {
namespace {

using golden::effect;
using golden::row;

// Ten column names. The cell indexes used below follow this order: 1 is t_s, 4 surface, 5 target,
// 7 react and 8 effect.
constexpr std::string_view header =
    "ref\tt_s\twin\tkind\tsurface\ttarget\tfeature\treact\teffect\tflags";

TEST(TraceTsv, EmptyTraceIsTheHeaderAlone) {
  EXPECT_EQ(render_trace_tsv({}), header);
  // Ten names of 49 bytes plus nine tabs give 58, so the header ends with no newline.
  EXPECT_EQ(header.size(), 58u);
}

// Each row starts with a newline rather than ending with one, so the text has no trailing newline.
// Empty cells keep their tabs, so every line has ten cells. t_s is in seconds with one decimal:
// 2000000ms shows as 2000.0.
TEST(TraceTsv, GoldenTraceCoversEveryRowAndEffectKind) {
  const std::string want =
      std::string(header) +
      "\ne1\t0.0\tw1\tnav\torders\t/orders?tab=open\t\t\t\u2192 /orders?tab=open\t"
      "\ne2\t1.5\tw1\tclick\torders\tSave\tsave_order\t120\u2192480ms\t"
      "cell Status \"Order 7\": \"Open\" \u2192 \"Saved\"; +row \"Order 8\"; re-rendered 1 rows; "
      "+dialog \"Saved \"ok\"\" (gone after 250ms); +text \"Order saved\"; "
      "text \"2 items\" \u2192 \"3 items\"; aria-expanded=true; +widget; "
      "req /api/orders 200 85.5ms; req /api/log; console.error\tslow,error_after"
      "\ne3\t2.1\tw1\tdblclick\torders\tOrder 7\t\ton press\u2192300ms\t"
      "-text \"Draft\"; selected \"Order 7\"\trage"
      "\ne4\t2.3\tw1\tcontextmenu\torders\tUNRESOLVED node#-7\t\t\t\t"
      "\ne5\t2.4\tw1\tinput\torders\tEmail\temail\t0ms\ttyped \"a b\"; restyle\t"
      "\ne6\t2.5\tw1\thidden\t\t\t\t\twindow hidden\t"
      "\ne7\t2.6\tw1\tvisible\t\t\t\t\twindow visible\t"
      "\ne8\t2.7\tw1\tconsole_error\torders\tboom at line 2\t\t\t\t"
      "\ne9\t2.8\tw1\tnet_error\t/orders\t500 /api/items?page=2\t\t\t\t"
      "\ne10\t2.8\tw1\tidle\t\t\t\t\t1997s\t"
      "\ne11\t2000.0\tw2\tclick\t/help\tHelp\t\t\tnone\tdead,thrash";
  EXPECT_EQ(render_trace_tsv(golden::golden_actions()), want);
}

// Builds a click row on node 1 with target "T". Only DetailKind::dblclick changes it, into a
// double click over the same press; any other kind stays a click.
Action press_row(DetailKind kind, std::optional<Reaction> reaction = {}) {
  Press press;
  press.target.node = 1;
  press.target.target = "T";
  press.target.reaction = reaction;
  Detail detail = ClickDetail{press};
  if (kind == DetailKind::dblclick) detail = DblClickDetail{press};
  return row(1, 0, detail);
}

// The cells of the one row's line.
std::vector<std::string> cells(const Action& action) {
  const Action rows[] = {action};
  std::string tsv = render_trace_tsv(rows);
  std::string line = tsv.substr(tsv.find('\n') + 1);
  std::vector<std::string> out;
  std::size_t start = 0;
  // Splits on every tab. The last find returns npos, so substr takes the rest and the loop ends
  // after pushing it. This keeps a trailing empty cell: "a\t" gives the cells "a" and "".
  while (true) {
    std::size_t tab = line.find('\t', start);
    out.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return out;
}

TEST(TraceTsv, TimesReactionsAndEmptyEffectCells) {
  struct TimeCase {
    double t_ms;
    std::string want;
  };
  // Milliseconds become seconds with one decimal. 1250 is exactly 1.25 and shows 1.3, while 150
  // and 2050 sit just below 0.15 and 2.05 as doubles and show 0.1 and 2.0. -40 keeps its sign as
  // -0.0.
  for (const TimeCase& c : std::vector<TimeCase>{{1234.56, "1.2"},
                                                 {1250, "1.3"},
                                                 {-40, "-0.0"},
                                                 {0, "0.0"},
                                                 {150, "0.1"},
                                                 {2050, "2.0"}}) {
    SCOPED_TRACE(c.t_ms);
    Action a = row(1, c.t_ms, NavDetail{});
    EXPECT_EQ(cells(a)[1], c.want);
  }

  struct ReactCase {
    double react_ms;
    double settle_ms;
    std::string want;
  };
  // A negative reaction time reads "on press". The settle time is added after an arrow only when
  // it is positive and far enough after the reaction: 12.5 and 62.5 (50ms apart) show both, while
  // 10 and 59.5 (49.5ms apart) and 0 and 30 show the reaction alone.
  for (const ReactCase& c : std::vector<ReactCase>{{0, 30, "0ms"},
                                                   {120, 400, "120\u2192400ms"},
                                                   {-80, 300, "on press\u2192300ms"},
                                                   {-80, -10, "on press"},
                                                   {-80, 0, "on press"},
                                                   {12.5, 62.5, "12.5\u219262.5ms"},
                                                   {10, 59.5, "10ms"}}) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(cells(press_row(DetailKind::click, Reaction{c.react_ms, c.settle_ms}))[7], c.want);
  }

  // With no reaction, a click's effect cell reads "none", while a double click leaves it empty.
  EXPECT_EQ(cells(press_row(DetailKind::click))[8], "none");
  EXPECT_EQ(cells(press_row(DetailKind::dblclick))[8], "");
  // Idle effects are whole seconds rounded at the half: 44500ms gives 45s, 44499ms gives 44s.
  EXPECT_EQ(cells(row(1, 0, IdleDetail{44500}))[8], "45s");
  EXPECT_EQ(cells(row(1, 0, IdleDetail{44499}))[8], "44s");

  // Typed text in the golden row is quoted, but the value "cleared" is written without quotes.
  Action input = row(1, 0, InputDetail{NodeTarget{1, "Field", {}, {}, {}}, "cleared"});
  EXPECT_EQ(cells(input)[8], "typed cleared");
}

// Only tab, newline and carriage return become spaces. The byte 0x01 and U+2028 pass through
// unchanged.
TEST(TraceTsv, CellsReplaceTabsAndLineBreaksOnly) {
  Press press;
  press.target.target = "a\tb\nc\rd\x01\u2028e";
  Action a = row(1, 0, ClickDetail{press});
  EXPECT_EQ(cells(a)[5], "a b c d\x01\u2028e");
}

// With no surface set, the surface cell is the path without its query. A set surface wins, and
// hidden rows leave both cells empty.
TEST(TraceTsv, SurfaceAndTargetCells) {
  Action nav = row(1, 0, NavDetail{});
  nav.path = "/a/b?x=1";
  EXPECT_EQ(cells(nav)[4], "/a/b");
  EXPECT_EQ(cells(nav)[5], "/a/b?x=1");
  nav.surface = "home";
  EXPECT_EQ(cells(nav)[4], "home");
  Action hidden = row(1, 0, HiddenDetail{});
  EXPECT_EQ(cells(hidden)[4], "");
  EXPECT_EQ(cells(hidden)[5], "");
}

TEST(TraceTsv, EffectTexts) {
  struct Case {
    std::string name;
    EffectKind kind;
    std::string want;
  };
  // Added text keeps 99 of these 120 characters before the ellipsis, and a selection keeps 40 of
  // 45. A state value has runs of spaces, tabs and newlines collapsed to one space and leading
  // ones trimmed before it is clipped. A navigation target of 201 characters is never clipped.
  const std::string long_text(120, 'x');
  // A 500 status makes a request read as net with its full query. Status 200, or no status, gives
  // req with the path alone. A class change reads as restyle.
  const Case cases[] = {
      {"request failed", RequestEffect{"/api/items?page=2", 500, 120},
       "net 500 /api/items?page=2 120ms"},
      {"request ok", RequestEffect{"/api/items?page=2", 200, 120}, "req /api/items 200 120ms"},
      {"request bare", RequestEffect{"/api/items?page=2", {}, {}}, "req /api/items"},
      {"state both", StateEffect{"aria-expanded", std::string("false"), std::string("true"), 1},
       "aria-expanded:false\u2192true"},
      {"state removed", StateEffect{"open", std::string(""), {}, 1}, "open:\u2192\u2205"},
      {"state neither", StateEffect{"hidden", {}, {}, 1}, "hidden"},
      {"state class", StateEffect{"class", {}, std::string("x"), 1}, "restyle"},
      {"state clipped",
       StateEffect{"title", {}, std::string("  a   lot\nof\tspace  " + std::string(50, 'y')), 1},
       "title=a lot of space " + std::string(24, 'y') + "\u2026"},
      {"long added text", TextEffect{TextOp::add, long_text, {}, 1},
       "+text \"" + std::string(99, 'x') + "\u2026\""},
      {"changed text with empty before", TextEffect{TextOp::change, "new", std::string(""), 1},
       "text \"new\""},
      {"overlay closed without title", OverlayEffect{OverlayOp::close, "menu", "", 1, {}}, "-menu"},
      {"overlay open", OverlayEffect{OverlayOp::open, "dialog", "Edit", 1, {}}, "+dialog \"Edit\""},
      {"row removed", RowEffect{ChangeOp::remove, RowKey{"T", "Row 1", {}}, {}, 1},
       "-row \"Row 1\""},
      {"rerender alone", RerenderEffect{RowKey{"T", "Row 1", {}}, 1, 2},
       "re-rendered row \"Row 1\""},
      {"widget removed", WidgetEffect{ChangeOp::remove, 1}, "-widget"},
      {"selection clipped at 41", SelectionEffect{std::string(45, 's')},
       "selected \"" + std::string(40, 's') + "\u2026\""},
      {"console", ConsoleEffect{"warn", "hidden message"}, "console.warn"},
      {"nav not clipped", NavEffect{"/" + std::string(200, 'p')},
       "\u2192 /" + std::string(200, 'p')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(effect_text(effect(0, c.kind)), c.want);
  }
}

// Effects keep first-seen order with repeats dropped: the second +text "a" is skipped, and the
// three re-renders become one "re-rendered 3 rows" at the place of the first. Each text operation
// shows at most four entries and counts the rest at the end, so adds a to f show four and close
// with "+2 more text".
TEST(TraceTsv, EffectListDeduplicatesCountsAndCaps) {
  std::vector<Effect> effects;
  effects.push_back(effect(0, TextEffect{TextOp::add, "a", {}, 1}));
  effects.push_back(effect(1, RerenderEffect{RowKey{"T", "r1", {}}, 1, 2}));
  effects.push_back(effect(2, TextEffect{TextOp::add, "a", {}, 2}));  // same text: once
  for (const char* t : {"b", "c", "d", "e", "f"}) {
    effects.push_back(effect(3, TextEffect{TextOp::add, t, {}, 3}));
  }
  effects.push_back(effect(4, RerenderEffect{RowKey{"T", "r2", {}}, 1, 2}));
  effects.push_back(effect(5, TextEffect{TextOp::remove, "x", {}, 4}));
  effects.push_back(effect(6, TextEffect{TextOp::remove, "y", {}, 4}));
  effects.push_back(effect(7, RerenderEffect{RowKey{"T", "r3", {}}, 1, 2}));
  effects.push_back(effect(8, TextEffect{TextOp::change, "z", {}, 4}));
  EXPECT_EQ(effects_text(effects),
            "+text \"a\"; re-rendered 3 rows; +text \"b\"; +text \"c\"; +text \"d\"; "
            "-text \"x\"; -text \"y\"; text \"z\"; +2 more text");

  // Seven removals show four and end with "-3 more text"; the add still appears where it occurs.
  std::vector<Effect> removed;
  for (const char* t : {"1", "2", "3", "4", "5", "6", "7"}) {
    removed.push_back(effect(0, TextEffect{TextOp::remove, t, {}, 1}));
  }
  removed.push_back(effect(0, TextEffect{TextOp::add, "n", {}, 1}));
  EXPECT_EQ(effects_text(removed),
            "-text \"1\"; -text \"2\"; -text \"3\"; -text \"4\"; +text \"n\"; -3 more text");
}

}  // namespace
}  // namespace corvane::trace
