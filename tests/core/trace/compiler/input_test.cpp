// Input rows: rendering, the programmatic and extension filters, folding
// keystrokes into one row, and checkbox changes made by a click.
#include "core/trace/compiler/input.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "compile_support.h"
#include "core/trace/trace.h"

namespace corvane::trace::compiler {
namespace {

using namespace testing;

// `children` is pasted raw into the array, so several children must be joined with commas by the
// caller.
std::string element_json(int id, std::string_view tag, std::string_view attributes = "{}",
                         std::string_view children = "") {
  return "{\"type\":2,\"id\":" + std::to_string(id) + ",\"tagName\":\"" + std::string(tag) +
         "\",\"attributes\":" + std::string(attributes) + ",\"childNodes\":[" +
         std::string(children) + "]}";
}

// Neither helper escapes its text, so test strings must not contain quotes or backslashes.
std::string text_json(int id, std::string_view text) {
  return "{\"type\":3,\"id\":" + std::to_string(id) + ",\"textContent\":\"" + std::string(text) +
         "\"}";
}

// body 3 > [input 10 text, input 11 " checkbox ", input 12 " PassWord ",
// div 13 role=switch, button 14 "Go", input 15 password, span 16 in a
// browser extension's element]
const std::string form_page =
    "{\"type\":0,\"id\":1,\"childNodes\":[" +
    element_json(
        2, "html", "{}",
        element_json(
            3, "body", "{}",
            element_json(10, "input", "{\"type\":\"text\",\"placeholder\":\"Name\"}") + "," +
                element_json(11, "input", "{\"type\":\" checkbox \"}") + "," +
                element_json(12, "input", "{\"type\":\" PassWord \"}") + "," +
                element_json(13, "div", "{\"role\":\"switch\"}") + "," +
                element_json(14, "button", "{}", text_json(20, "Go")) + "," +
                element_json(15, "input", "{\"type\":\"password\"}") + "," +
                element_json(16, "grammarly-extension", "{}", element_json(17, "input")))) +
    "]}";

// A type-2 event carrying the whole form page at time t.
std::string snapshot(double t) {
  return event(2, t, "{\"node\":" + form_page + ",\"initialOffset\":{\"top\":0,\"left\":0}}");
}

// Builds a type-3 event with source 5, the input events the compiler turns into rows. The text and
// checked keys are left out entirely when absent, rather than written as null.
std::string typed(double t, int node, std::optional<std::string> text,
                  std::optional<bool> checked = std::nullopt) {
  std::string data = "{\"source\":5,\"id\":" + std::to_string(node);
  if (text) data += ",\"text\":\"" + *text + "\"";
  if (checked) data += std::string(",\"isChecked\":") + (*checked ? "true" : "false");
  return event(3, t, data + "}");
}

// A custom "$url_changed" event whose href changes the page, and so gives a window something to
// observe.
std::string navigation(double t, std::string_view href) {
  return custom(t, "$url_changed", "{\"href\":\"" + std::string(href) + "\"}");
}

// The recording: a page at 0 ms, then `events`.
CompiledTrace compile_page(std::initializer_list<std::string> events) {
  // Every case starts from the same page: a meta event and the form snapshot, both at 0 ms.
  std::string text = meta(0, "https://shop.test/cart") + snapshot(0);
  for (const std::string& part : events) text += part;
  return compile(text);
}

// The pointers point into `trace.actions`, so they stay valid only while the trace lives.
std::vector<const Action*> rows_of(const CompiledTrace& trace, DetailKind kind) {
  std::vector<const Action*> rows;
  for (const Action& row : trace.actions) {
    if (detail_kind(row.detail) == kind) rows.push_back(&row);
  }
  return rows;
}

// Fails with std::bad_variant_access if the row is not an input row.
const InputDetail& input_of(const Action* row) { return std::get<InputDetail>(row->detail); }

TEST(InputRows, RenderTheTypedValue) {
  struct Case {
    std::string name;
    int node;
    std::optional<std::string> text;
    std::optional<bool> checked;
    std::string typed;
  };
  const std::string hundred(100, 'x');
  // Values are cut to 80 UTF-16 units. 79 'a' plus an emoji (two units) splits the surrogate pair
  // at unit 80, and the lone half renders as U+FFFD. The type attribute is trimmed and compared
  // case-insensitively, so " checkbox " and " PassWord " both match. Password lengths count UTF-16
  // units: p, ä and the emoji give 1+1+2 = 4. A node absent from the page has no known type, so
  // its text is shown even with a checked flag.
  const Case cases[] = {
      {"plain text", 10, "hello", std::nullopt, "\"hello\""},
      {"empty value", 10, "", std::nullopt, "cleared"},
      {"no value", 10, std::nullopt, std::nullopt, "cleared"},
      {"stars", 10, "****", std::nullopt, "4 chars (masked)"},
      {"first 80 units", 10, hundred, std::nullopt, "\"" + std::string(80, 'x') + "\""},
      {"cut inside a surrogate pair", 10, std::string(79, 'a') + "\U0001F600", std::nullopt,
       "\"" + std::string(79, 'a') + "\uFFFD\""},
      {"checkbox, checked", 11, "on", true, "checked"},
      {"checkbox, no flag", 11, "on", std::nullopt, "unchecked"},
      {"role switch", 13, std::nullopt, std::nullopt, "unchecked"},
      {"password in any case", 12, "hunter2", std::nullopt, "7 chars (masked)"},
      {"password counts UTF-16 units", 15, "p\u00e4\U0001F600", std::nullopt, "4 chars (masked)"},
      {"password of stars", 15, "**", std::nullopt, "2 chars (masked)"},
      {"empty password", 15, "", std::nullopt, "cleared"},
      {"field not in the page", 99, "hi", true, "\"hi\""},
  };
  // Each case compiles its own recording and must yield exactly one input row on the typed node.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CompiledTrace trace = compile_page({typed(1000, c.node, c.text, c.checked)});
    const auto inputs = rows_of(trace, DetailKind::input);
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(input_of(inputs[0]).typed, c.typed);
    EXPECT_EQ(input_of(inputs[0]).target.node, c.node);
  }
}

TEST(InputRows, NameTheirField) {
  const CompiledTrace trace = compile_page({typed(1000, 10, "a"), typed(1500, 99, "b")});
  const auto inputs = rows_of(trace, DetailKind::input);
  ASSERT_EQ(inputs.size(), 2u);
  // A field with a placeholder is named by it. An unknown node falls back to "input#" plus its id
  // and carries no element.
  EXPECT_EQ(input_of(inputs[0]).target.target, "input \"Name\"");
  ASSERT_TRUE(input_of(inputs[0]).target.element.has_value());
  EXPECT_EQ(input_of(inputs[0]).target.element->element.placeholder, "Name");
  EXPECT_EQ(input_of(inputs[1]).target.target, "input#99");
  EXPECT_EQ(input_of(inputs[1]).target.element, std::nullopt);
}

TEST(InputRows, IgnoreValuesThePageSets) {
  const std::string added_field =
      event(3, 1000,
            "{\"source\":0,\"adds\":[{\"parentId\":3,\"nextId\":null,\"node\":" +
                element_json(30, "input") + "}],\"removes\":[],\"texts\":[],\"attributes\":[]}");
  struct Case {
    std::string name;
    std::string input;
    std::size_t rows;
  };
  // A value arriving within 100 ms of the field's addition, or of the snapshot, counts as set by
  // the page. The bound is inclusive: 100 ms is dropped and 100.5 ms is kept. A negative node id
  // is dropped too.
  const Case cases[] = {
      {"100 ms after the add", typed(1100, 30, "x"), 0},
      {"100.5 ms after the add", typed(1100.5, 30, "x"), 1},
      {"100 ms after the snapshot", typed(100, 10, "x"), 0},
      {"a negative node", typed(5000, -4, "x"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CompiledTrace trace = compile_page({added_field, c.input});
    EXPECT_EQ(rows_of(trace, DetailKind::input).size(), c.rows);
  }
}

TEST(InputRows, IgnoreFieldsOfBrowserExtensions) {
  // Node 17 lies under the grammarly-extension element, so neither keystroke makes a row.
  const CompiledTrace trace = compile_page({typed(1000, 17, "x"), typed(1200, 17, "xy")});
  EXPECT_TRUE(rows_of(trace, DetailKind::input).empty());
  EXPECT_EQ(trace.coverage.extensions.at("grammarly-"), 3u);  // the census counts it once
}

TEST(InputRows, KeystrokesFoldIntoOneRow) {
  struct Case {
    std::string name;
    std::vector<std::string> events;
    std::vector<std::string> typed;  // the input rows in order
    std::vector<double> t_ms;
  };
  const double minute = 60000;
  // Consecutive values on one field fold into a single row that keeps the first time and the last
  // value. Any other row in between, such as a click or another field's input, starts a new row.
  // The fold limit lies between 29 and 31 minutes. A folded password keeps its mask, reporting the
  // final length.
  const std::vector<Case> cases = {
      {"h he hel",
       {typed(2000, 10, "h"), typed(2300, 10, "he"), typed(2600, 10, "hel")},
       {"\"hel\""},
       {2000}},
      {"a click in between",
       {typed(2000, 10, "h"), typed(2300, 10, "he"), mouse(2400, Mouse::click, 14),
        typed(2600, 10, "hel")},
       {"\"he\"", "\"hel\""},
       {2000, 2600}},
      {"another field in between",
       {typed(2000, 10, "h"), typed(2300, 12, "pw"), typed(2600, 10, "hel")},
       {"\"h\"", "2 chars (masked)", "\"hel\""},
       {2000, 2300, 2600}},
      {"29 minutes apart",
       {typed(2000, 10, "h"), typed(2000 + 29 * minute, 10, "he")},
       {"\"he\""},
       {2000}},
      {"31 minutes apart",
       {typed(2000, 10, "h"), typed(2000 + 31 * minute, 10, "he")},
       {"\"h\"", "\"he\""},
       {2000, 2000 + 31 * minute}},
      {"a password run stays masked",
       {typed(2000, 12, "s"), typed(2300, 12, "se"), typed(2600, 12, "secret")},
       {"6 chars (masked)"},
       {2000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = meta(0, "https://shop.test/cart") + snapshot(0);
    for (const std::string& part : c.events) text += part;
    const CompiledTrace trace = compile(text);
    const auto inputs = rows_of(trace, DetailKind::input);
    // The row count must match before the rows are indexed pair by pair.
    ASSERT_EQ(inputs.size(), c.typed.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      EXPECT_EQ(input_of(inputs[i]).typed, c.typed[i]);
      EXPECT_EQ(inputs[i]->t_ms, c.t_ms[i]);
    }
  }
}

TEST(InputRows, FoldedKeystrokesStretchTheWindowAndMoveTheReaction) {
  // Keystrokes at 2000, 2300 and 2600: the window ends at 4600 and the
  // reaction counts from 2600, so the change at 2500 stays an effect of the
  // row but not its reaction.
  const CompiledTrace trace =
      compile_page({typed(2000, 10, "h"), typed(2300, 10, "he"), navigation(2500, "/p/1"),
                    typed(2600, 10, "hel"), navigation(4550, "/p/2"), navigation(4650, "/p/3")});
  // The navigations at 2500 and 4550 fall inside the window ending at 4600, but the one at 4650
  // falls outside it, which gives two effects. The reaction counts from the last keystroke: 4550 -
  // 2600 = 1950. Since that is the only change after 2600, react and settle are equal.
  const auto inputs = rows_of(trace, DetailKind::input);
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(inputs[0]->effects.size(), 2u);
  ASSERT_TRUE(input_of(inputs[0]).target.reaction.has_value());
  EXPECT_EQ(input_of(inputs[0]).target.reaction->react_ms, 1950);
  EXPECT_EQ(input_of(inputs[0]).target.reaction->settle_ms, 1950);
}

TEST(InputRows, AKeystrokeAfterTheWindowClosedReopensIt) {
  // The window of the keystroke at 2000 ends at 4000 and closes at 5000; the
  // keystroke at 6000 folds into the row and reopens a window for it.
  const CompiledTrace trace = compile_page(
      {typed(2000, 10, "h"), scroll(5000), typed(6000, 10, "he"), navigation(6100, "/p/1")});
  // The row keeps the first time but shows the last value. Its reaction comes from the reopened
  // window: 6100 - 6000 = 100 ms.
  const auto inputs = rows_of(trace, DetailKind::input);
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(input_of(inputs[0]).typed, "\"he\"");
  ASSERT_EQ(inputs[0]->effects.size(), 1u);
  ASSERT_TRUE(input_of(inputs[0]).target.reaction.has_value());
  EXPECT_EQ(input_of(inputs[0]).target.reaction->react_ms, 100);
}

TEST(InputRows, ACheckboxClickedOwnsItsChange) {
  const CompiledTrace trace =
      compile_page({mouse(3000, Mouse::down, 11), typed(3020, 11, "on", true),
                    mouse(3040, Mouse::click, 11), typed(3500, 11, "on", false)});
  // The press at 3000 opens the window that takes the change at 3020. The click at 3040 then
  // claims that window, so the first input row has no effects or reaction of its own. The click
  // between the two inputs also stops the second from folding into the first.
  const auto inputs = rows_of(trace, DetailKind::input);
  const auto clicks = rows_of(trace, DetailKind::click);
  ASSERT_EQ(inputs.size(), 2u);
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(input_of(inputs[0]).typed, "checked");
  EXPECT_TRUE(inputs[0]->effects.empty());
  EXPECT_EQ(input_of(inputs[0]).target.reaction, std::nullopt);
  // The click binds the press window, which holds the change.
  ASSERT_EQ(clicks[0]->effects.size(), 1u);
  const Effect& change = clicks[0]->effects[0];
  EXPECT_EQ(change.at, 3020);
  EXPECT_TRUE(change.visible);
  EXPECT_EQ(change.kind, EffectKind(StateEffect{"checked", "false", "true", 11}));
  // The toggle back by keyboard has its own row, not folded into the first.
  EXPECT_EQ(input_of(inputs[1]).typed, "unchecked");
  EXPECT_EQ(inputs[1]->t_ms, 3500);
  // The rendered table shows the state change as name:old→new.
  EXPECT_NE(render_trace_tsv(trace.actions).find("checked:false\u2192true"), std::string::npos);
}

TEST(InputRows, ACheckboxChangeAfterThePressWindowHasItsOwnWindow) {
  // gesture_ms is 1000: at 1200 ms after the press the window no longer takes it.
  const CompiledTrace trace = compile_page(
      {mouse(3000, Mouse::down, 11), typed(4200, 11, "on", true), navigation(4300, "/p/1")});
  // With no press window to claim it, the change opens its own window. The navigation at 4300
  // becomes that row's only effect.
  const auto inputs = rows_of(trace, DetailKind::input);
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(inputs[0]->effects.size(), 1u);  // the nav inside its own window
}

}  // namespace
}  // namespace corvane::trace::compiler
