// The visible effects of gestures through a whole compilation: what a click
// window observed of the page becomes the click row's effects and reaction.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "compile_support.h"
#include "core/text/js_number.h"
#include "core/trace/trace.h"
#include "support/files.h"

namespace corvane::trace::compiler {
namespace {

using namespace testing;

// body 3 > [p 4 > "Hello" 5, ul 6 > [li 7 > "one" 8, li 9 > "two" 10],
//           button 11 > "Save" 12]
const std::string page = page_document(page_element(
    2, "html", "{}",
    page_element(3, "body", "{}",
                 page_element(4, "p", "{}", page_text(5, "Hello")) + "," +
                     page_element(6, "ul", "{}",
                                  page_element(7, "li", "{}", page_text(8, "one")) + "," +
                                      page_element(9, "li", "{}", page_text(10, "two"))) +
                     "," + page_element(11, "button", "{}", page_text(12, "Save")))));

std::string add(int parent, const std::string& node) {
  return "{\"parentId\":" + std::to_string(parent) + ",\"nextId\":null,\"node\":" + node + "}";
}

std::string removal(int parent, int id) {
  return "{\"parentId\":" + std::to_string(parent) + ",\"id\":" + std::to_string(id) + "}";
}

std::string text_change(int id, std::string_view value) {
  return "{\"id\":" + std::to_string(id) + ",\"value\":\"" + std::string(value) + "\"}";
}

std::string attribute_change(int id, std::string_view name, std::string_view value) {
  return "{\"id\":" + std::to_string(id) + ",\"attributes\":{\"" + std::string(name) +
         "\":" + std::string(value) + "}}";
}

std::string live_region(int id, std::string_view role, std::string_view text) {
  return page_element(id, "div", "{\"role\":\"" + std::string(role) + "\"}",
                      page_text(id + 1, text));
}

// The first click row of the trace.
const Action* first_click(const CompiledTrace& trace) {
  for (const Action& row : trace.actions) {
    if (std::holds_alternative<ClickDetail>(row.detail)) return &row;
  }
  return nullptr;
}

std::string react_of(const Action& row) {
  const NodeTarget* target = node_target_of(row.detail);
  if (target == nullptr || !target->reaction) return "none";
  return text::js_number_to_string(target->reaction->react_ms) + ".." +
         text::js_number_to_string(target->reaction->settle_ms);
}

TEST(GestureEffects, ClickRowsShowWhatTheirWindowSaw) {
  struct Case {
    std::string name;
    std::vector<std::string> events;  // after the page at 10 and a click on Save at 1000
    std::string effects;
    std::string react;
  };
  const Case cases[] = {
      {"a status toast shown and gone",
       {dom_mutation(1200, add(3, live_region(20, "status", "Saved"))),
        dom_mutation(2000, "", removal(3, 20))},
       "+status \"Saved\" (gone after 800ms)",
       "200..1000"},
      {"a dialog shown and gone: only the reaction",
       {dom_mutation(1200, add(3, live_region(20, "dialog", "Saved"))),
        dom_mutation(2000, "", removal(3, 20))},
       "none",
       "200..1000"},
      {"a dialog that opens and stays",
       {dom_mutation(1300, add(3, live_region(20, "dialog", "Edit order")))},
       "+dialog \"Edit order\"",
       "300..300"},
      {"the button's own text and state",
       {dom_mutation(1100, "", "", text_change(12, "Saving"),
                     attribute_change(11, "disabled", "\"\"")),
        dom_mutation(1600, "", "", text_change(12, "Saved"),
                     attribute_change(11, "disabled", "null"))},
       "text \"Save\" \u2192 \"Saved\"",
       "100..600"},
      {"a list re-rendered with the same texts",
       {dom_mutation(1100,
                     add(6, page_element(17, "li", "{}", page_text(18, "one"))) + "," +
                         add(6, page_element(19, "li", "{}", page_text(21, "two"))),
                     removal(6, 7) + "," + removal(6, 9))},
       "none",
       "100..100"},
      {"a change after the window",
       {dom_mutation(3500, "", "", text_change(5, "Bye"))},
       "none",
       "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = lines(
        {meta(0, "https://shop.test/cart"), dom_snapshot(10, page), mouse(1000, Mouse::click, 11)});
    for (const std::string& e : c.events) text += e;
    const CompiledTrace trace = compile(text);
    const Action* click = first_click(trace);
    ASSERT_NE(click, nullptr);
    EXPECT_EQ(row_effect_cell(*click), c.effects);
    EXPECT_EQ(react_of(*click), c.react);
  }
}

// A full snapshot inside the window replaces the page: what the window saw
// of the old page is taken first, against the old page.
TEST(GestureEffects, SnapshotFlushesTheWindowFirst) {
  const std::string other_page = page_document(page_element(
      2, "html", "{}",
      page_element(3, "body", "{}", page_element(40, "h1", "{}", page_text(41, "Cart")))));
  const CompiledTrace trace = compile(lines({
      meta(0, "https://shop.test/cart"),
      dom_snapshot(10, page),
      mouse(1000, Mouse::click, 11),
      dom_mutation(1100, "", "", text_change(5, "Bye")),
      dom_snapshot(1500, other_page),
      dom_mutation(1700, "", "", text_change(41, "Your cart")),
  }));
  const Action* click = first_click(trace);
  ASSERT_NE(click, nullptr);
  EXPECT_EQ(row_effect_cell(*click),
            "text \"Hello\" \u2192 \"Bye\"; text \"Cart\" \u2192 \"Your cart\"");
  EXPECT_EQ(react_of(*click), "100..700");
}

// A move that puts the list under its own item makes a cycle in the page;
// the window's scans and effects still end.
TEST(GestureEffects, CyclicPageInsideAWindowTerminates) {
  const CompiledTrace trace = compile(lines({
      meta(0, "https://shop.test/cart"),
      dom_snapshot(10, page),
      mouse(1000, Mouse::click, 11),
      dom_mutation(1100, add(7, page_element(6, "ul")), "", text_change(5, "Hi")),
      dom_mutation(1200, add(9, page_element(30, "b", "{}", page_text(31, "x"))), "",
                   text_change(8, "uno")),
      dom_mutation(1300, "", removal(7, 6)),
  }));
  const Action* click = first_click(trace);
  ASSERT_NE(click, nullptr);
  EXPECT_EQ(row_effect_cell(*click), "text \"Hello\" \u2192 \"Hi\"");
}

// A hidden tab's page changes are not watched; hiding flushes what the
// window saw until then.
TEST(GestureEffects, AHiddenTabIsNotScanned) {
  const CompiledTrace trace = compile(lines({
      meta(0, "https://shop.test/cart"),
      dom_snapshot(10, page),
      mouse(1000, Mouse::click, 11),
      dom_mutation(1100, "", "", text_change(5, "Bye")),
      custom(1200, "window hidden", "{}"),
      dom_mutation(1300, "", "", text_change(8, "uno")),
  }));
  const Action* click = first_click(trace);
  ASSERT_NE(click, nullptr);
  EXPECT_EQ(row_effect_cell(*click), "text \"Hello\" \u2192 \"Bye\"; window hidden");
  EXPECT_EQ(react_of(*click), "100..100");
}

// The clicks of the rrweb demo recording with their effect cells, pinned by
// a golden; a few are stated from reading the recording.
TEST(GestureEffects, DemoRecordingClickEffects) {
  const CompiledTrace trace = compile(
      test_support::read_file(std::string(CORVANE_FIXTURES) + "/realdata/rrweb-player-demo.json"));
  std::string table;
  std::map<std::pair<double, std::int64_t>, std::string> cells;
  for (const Action& row : trace.actions) {
    if (!std::holds_alternative<ClickDetail>(row.detail)) continue;
    const std::int64_t node = node_target_of(row.detail)->node;
    cells[{row.t_ms, node}] = row_effect_cell(row);
    table += text::js_number_to_string(row.t_ms) + "\t" + std::to_string(node) + "\t" +
             row_effect_cell(row) + "\t" + react_of(row) + "\n";
  }
  // 1.725 s, a click in the code editor (node 213): the editor moves its
  // caret (style changes, not shown) and the preview's one-second timer
  // (text node 416) goes from 2 to 3 and 4 while the window is open.
  EXPECT_EQ((cells[{1725, 213}]), "text \"2\" \u2192 \"4\"");
  // 46.924 s, another click in the editor (node 368): the timer again, 47 to 49.
  EXPECT_EQ((cells[{46924, 368}]), "text \"47\" \u2192 \"49\"");
  // 70.966 s, a click on a link of the status bar (node 36): the app opens
  // another file and rebuilds its preview, whose section is removed and
  // added again with the timer back at 1.
  EXPECT_EQ(
      (cells[{70966, 36}]),
      "-text \"Time 71 Counter 0 click to count\"; +text \"Time 1 Counter 0 click to count\"");
  const std::string golden = fixture_path("rrweb-demo.effects.tsv");
  if (std::getenv("CORVANE_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(golden, std::ios::binary) << table;
  }
  EXPECT_EQ(table, test_support::read_file(golden));
}

}  // namespace
}  // namespace corvane::trace::compiler
