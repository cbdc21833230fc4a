/*
 * Tests how mobile wireframes become serialized DOM nodes: number formatting, synthetic id
 * allocation around ids that wireframes already use, the element and children each wireframe type
 * and input type yields, the mobile document skeleton, and the keyboard custom event. The local
 * convert helper parses wireframe text and then runs wireframe_to_node with a shared id counter, a
 * set of used ids and a chrome collector. Tests read the counter and the chrome afterwards to see
 * how many synthetic ids were taken and where status and navigation bars went. Nodes are compared
 * through the one-line-per-node outlines of the test support header.
 */
#include "core/recording/mobile/nodes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "mobile_test_support.h"

namespace corvane::recording::mobile {
namespace {

using testing::outline;

// Records a test failure when the text does not read as a wireframe, and then returns a default
// Wireframe so the test can report its other expectations instead of stopping.
Wireframe wireframe(std::string_view text) {
  Result<Wireframe> w = read_wireframe_text(text);
  EXPECT_TRUE(w.ok()) << w.error().chain_text();
  return w.ok() ? std::move(w).value() : Wireframe();
}

// What one conversion leaves behind: the node (empty when conversion gives none), the bars moved
// into the chrome, and the id counter as it stands afterwards, starting from first_synthetic_id.
struct Converted {
  std::optional<SerializedNode> node;
  MobileChrome chrome;
  std::int64_t counter = first_synthetic_id;
};

// The counter lives in the result, so a test can check how far synthetic ids advanced. With the
// default empty used set, no id is skipped for being a wireframe id.
Converted convert(std::string_view text, MobileWindowState state = {},
                  const WireframeIdSet& used = {}, std::int64_t counter = first_synthetic_id) {
  Converted out;
  out.counter = counter;
  out.node = wireframe_to_node(wireframe(text), state, out.counter, used, out.chrome);
  return out;
}

// "(none)" stands for a conversion that gave no node, so those cases fit the same tables of
// expected outlines.
std::string outline_of(const Converted& c) { return c.node ? outline(*c.node) : "(none)\n"; }

// Values never use an exponent, even for 1e21 or 1.5e-7. They keep just the digits needed to read
// back the same double, so 0.1 + 0.2 keeps all seventeen. Negative zero keeps its sign, and NaN
// and the infinities print fixed words.
TEST(NumberText, ShortestPlainDecimal) {
  struct Case {
    double value;
    std::string_view text;
  };
  const Case cases[] = {
      {12.0, "12"},
      {12.5, "12.5"},
      {0.001, "0.001"},
      {7.5, "7.5"},
      {-0.0, "-0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1000000000000000000000"},
      {1.5e-7, "0.00000015"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(number_text(c.value), c.text);
  }
}

// Starting at 100 with 100 and 101 used, the first free id is 102, and the counter moves one past
// it to 103. Ids stay below ten million: 9,999,999 is still returned, and the next call gives
// nullopt with the counter at 10,000,000.
TEST(SyntheticIds, SkipUsedIdsAndStopAtTenMillion) {
  const WireframeIdSet used{101, 100, 5};
  std::int64_t counter = 100;
  EXPECT_EQ(next_synthetic_node_id(counter, used), 102);
  EXPECT_EQ(counter, 103);

  counter = 9'999'999;
  EXPECT_EQ(next_synthetic_node_id(counter, {}), 9'999'999);
  EXPECT_EQ(next_synthetic_node_id(counter, {}), std::nullopt);
  EXPECT_EQ(counter, 10'000'000);

  // A used run that crosses the limit leaves the counter past the run.
  std::vector<std::int64_t> run;
  for (std::int64_t id = 9'999'990; id <= 10'000'005; ++id) run.push_back(id);
  counter = 9'999'990;
  // The whole used run is skipped first, so the counter lands on 10,000,006. That is past the
  // limit, so the result is nullopt, but the counter stays where the skip left it.
  EXPECT_EQ(next_synthetic_node_id(counter, WireframeIdSet(run)), std::nullopt);
  EXPECT_EQ(counter, 10'000'006);
}

// first_free_from is checked against a one-by-one search from starts inside runs (100 gives 103),
// on a duplicated id (104 appears twice), on negative ids, and in the gaps between runs.
TEST(SyntheticIds, FirstFreeMatchesAStepwiseSearch) {
  // Runs, gaps, duplicates and the ends of the 64-bit range.
  const std::vector<std::int64_t> ids = {100,
                                         101,
                                         102,
                                         104,
                                         104,
                                         105,
                                         200,
                                         -3,
                                         -2,
                                         std::numeric_limits<std::int64_t>::max() - 1,
                                         std::numeric_limits<std::int64_t>::max()};
  const WireframeIdSet set(ids);
  for (std::int64_t from : {-4, -3, -2, 0, 99, 100, 101, 102, 103, 104, 105, 106, 199, 200, 201}) {
    SCOPED_TRACE(from);
    std::int64_t expected = from;
    while (set.contains(expected)) ++expected;
    EXPECT_EQ(set.first_free_from(from), expected);
  }
  // Both of the two largest int64 values are used, yet the result is the largest value rather than
  // a wrapped-around one.
  EXPECT_EQ(set.first_free_from(std::numeric_limits<std::int64_t>::max() - 1),
            std::numeric_limits<std::int64_t>::max());
}

// Positions are shifted by the window offsets: x 10 minus left 2.5 gives 7.5, and y 20 minus top 5
// gives 15. A "100vw" width becomes the viewport width, 390. With no viewport, or with a
// percentage or null width, no width attribute is written.
TEST(WireframeToNode, GeometryAttributes) {
  MobileWindowState state;
  state.offset_top = 5;
  state.offset_left = 2.5;
  state.viewport_width = 390;
  struct Case {
    std::string_view width;
    std::optional<double> viewport;
    std::string_view expected;
  };
  const Case cases[] = {
      {"100", 390,
       R"(42 div data-corvane-mobile-x="7.5" data-corvane-mobile-y="15" )"
       R"(data-corvane-mobile-height="44" data-corvane-mobile-width="100")"},
      {R"("100vw")", 390,
       R"(42 div data-corvane-mobile-x="7.5" data-corvane-mobile-y="15" )"
       R"(data-corvane-mobile-height="44" data-corvane-mobile-width="390")"},
      {R"("100vw")", std::nullopt,
       R"(42 div data-corvane-mobile-x="7.5" data-corvane-mobile-y="15" )"
       R"(data-corvane-mobile-height="44")"},
      {R"("50%")", 390,
       R"(42 div data-corvane-mobile-x="7.5" data-corvane-mobile-y="15" )"
       R"(data-corvane-mobile-height="44")"},
      {"null", 390,
       R"(42 div data-corvane-mobile-x="7.5" data-corvane-mobile-y="15" )"
       R"(data-corvane-mobile-height="44")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    state.viewport_width = c.viewport;
    // The width is spliced in as raw JSON, so a number, a quoted string and null reach the reader
    // as different types.
    Converted out = convert(
        R"({"id":42,"x":10,"y":20,"height":44,"width":)" + std::string(c.width) + "}", state);
    EXPECT_EQ(outline_of(out), std::string(c.expected) + "\n");
  }
}

// Text, web_view and placeholder wireframes get a text child whose id is the first synthetic one,
// 100 here; a web_view without a url shows its type name. A button with a child and the unknown
// type "web" both give no node. Checkbox and radio inputs get aria-checked, and a toggle becomes a
// checkbox with role switch. Text-like inputs take a value only from a string and get an empty
// value otherwise. A date input gets no value, and a select keeps a non-string value as its JSON
// text.
TEST(WireframeToNode, TypesAndInputs) {
  struct Case {
    std::string_view wireframe;  // id, x, y, width and height are added
    std::string_view expected;   // the outline without the geometry attributes
  };
  const Case cases[] = {
      {R"("type":"rectangle")", "1 div\n"},
      {R"("type":"image")", "1 img\n"},
      {R"("type":"screenshot")", "1 img data-posthog-screenshot=\"true\"\n"},
      {R"("type":"text","text":"Hi")", "1 div\n  100 #text \"Hi\"\n"},
      {R"("type":"text")", "1 div\n"},
      {R"("type":"web_view")", "1 div\n  100 #text \"web_view\"\n"},
      {R"("type":"web_view","url":"https://a")", "1 div\n  100 #text \"https://a\"\n"},
      {R"("type":"placeholder","label":"Map")", "1 div\n  100 #text \"Map\"\n"},
      {R"("type":"button","childWireframes":[{"id":2,"type":"text","text":"x","width":1,)"
       R"("height":1}])",
       "(none)\n"},
      {R"("type":"input","inputType":"button","value":"Go")",
       "1 button type=\"button\"\n  100 #text \"Go\"\n"},
      {R"("type":"input","inputType":"button","value":3)", "1 button type=\"button\"\n"},
      {R"("type":"input","inputType":"checkbox","checked":true)",
       "1 input checked=true aria-checked=\"true\" type=\"checkbox\"\n"},
      {R"("type":"input","inputType":"radio","disabled":true,"label":"R")",
       "1 input disabled=true aria-checked=\"false\" aria-label=\"R\" type=\"radio\"\n"},
      {R"("type":"input","inputType":"toggle","checked":false)",
       "1 input aria-checked=\"false\" type=\"checkbox\" role=\"switch\"\n"},
      {R"("type":"input")", "1 input type=\"text\" value=\"\"\n"},
      {R"("type":"input","inputType":"email","value":"a@b")",
       "1 input type=\"email\" value=\"a@b\"\n"},
      {R"("type":"input","inputType":"password","value":5)",
       "1 input type=\"password\" value=\"\"\n"},
      {R"("type":"input","inputType":"date","value":"x")", "1 input type=\"date\"\n"},
      {R"("type":"input","inputType":"progress","value":0.5,"max":1)",
       "1 progress value=\"0.5\" max=\"1\"\n"},
      {R"("type":"input","inputType":"select","value":{"a":1})",
       "1 select value=\"{\\\"a\\\":1}\"\n"},
      {R"("type":"web")", "(none)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wireframe);
    Converted out = convert(R"({"id":1,"width":1,"height":1,)" + std::string(c.wireframe) + "}");
    if (out.node) {
      // Leave the geometry out of the comparison; GeometryAttributes covers it.
      std::vector<Attribute>& attributes = out.node->attributes;
      // Drops the first four attributes, taken to be the geometry ones, so each expectation lists
      // only what the type adds.
      attributes.erase(attributes.begin(), attributes.begin() + 4);
    }
    EXPECT_EQ(outline_of(out), c.expected);
  }
}

// Each option uses one id for the option element and one for its text, so two options use 100 to
// 103 and leave the counter at 104. The option whose text equals the select's value is marked
// selected.
TEST(WireframeToNode, SelectOptionsTakeTwoIdsEach) {
  Converted out =
      convert(R"({"id":1,"type":"input","inputType":"select","value":"b","options":["a","b"],)"
              R"("width":1,"height":1,"x":0,"y":0})");
  EXPECT_EQ(outline_of(out),
            "1 select data-corvane-mobile-x=\"0\" data-corvane-mobile-y=\"0\" "
            "data-corvane-mobile-height=\"1\" data-corvane-mobile-width=\"1\" value=\"b\"\n"
            "  100 option\n"
            "    101 #text \"a\"\n"
            "  102 option selected=true\n"
            "    103 #text \"b\"\n");
  EXPECT_EQ(out.counter, 104);
}

// The child's text gets the first free id, 102, since 100 and 101 are used. The parent's text
// comes afterwards and gets 103. Ids 1 and 2 are in the used set as well, yet the wireframe nodes
// still carry them.
TEST(WireframeToNode, SyntheticIdsInPostOrderAroundUsedIds) {
  // The child's text is converted first; ids 100 and 101 are wireframe ids.
  const WireframeIdSet used{100, 101, 1, 2};
  Converted out =
      convert(R"({"id":1,"type":"text","text":"parent","width":1,"height":1,"childWireframes":[)"
              R"({"id":2,"type":"text","text":"child","width":1,"height":1}]})",
              {}, used);
  ASSERT_TRUE(out.node);
  // Attributes are cleared so the outline shows only ids and structure. Index 1 is the child div,
  // which follows the parent's own text at index 0.
  out.node->attributes.clear();
  out.node->child_nodes[1].attributes.clear();
  EXPECT_EQ(outline(*out.node),
            "1 div\n"
            "  103 #text \"parent\"\n"
            "  2 div\n"
            "    102 #text \"child\"\n");
}

// Status and navigation bars are taken out of the tree into the chrome lists and marked as chrome,
// which leaves their parent here with no children.
TEST(WireframeToNode, ChromeRadioGroupsAndExhaustedIds) {
  // A status bar anywhere in the tree goes to the chrome, not to its parent.
  Converted bars = convert(R"({"id":1,"width":1,"height":1,"childWireframes":[)"
                           R"({"id":2,"type":"status_bar","width":1,"height":1},)"
                           R"({"id":3,"type":"navigation_bar","width":1,"height":1}]})");
  ASSERT_TRUE(bars.node);
  EXPECT_TRUE(bars.node->child_nodes.empty());
  ASSERT_EQ(bars.chrome.status_bars.size(), 1u);
  EXPECT_EQ(bars.chrome.status_bars[0].id, 2);
  EXPECT_EQ(
      value_display_text(*bars.chrome.status_bars[0].find_attribute("data-corvane-mobile-chrome")),
      "true");
  ASSERT_EQ(bars.chrome.navigation_bars.size(), 1u);
  EXPECT_EQ(bars.chrome.navigation_bars[0].id, 3);

  // A radio input inside a radio group is named after the group's id, radio_group_7, while a
  // checkbox in the same group gets no name.
  Converted group =
      convert(R"({"id":7,"type":"radio_group","width":1,"height":1,"childWireframes":[)"
              R"({"id":8,"type":"input","inputType":"radio","width":1,"height":1},)"
              R"({"id":9,"type":"input","inputType":"checkbox","width":1,"height":1}]})");
  ASSERT_TRUE(group.node);
  ASSERT_EQ(group.node->child_nodes.size(), 2u);
  EXPECT_EQ(value_display_text(*group.node->child_nodes[0].find_attribute("name")),
            "radio_group_7");
  EXPECT_EQ(group.node->child_nodes[1].find_attribute("name"), nullptr);

  // The counter at 9,999,999 gives one more id; then a text wireframe fails.
  Converted last =
      convert(R"({"id":1,"type":"text","text":"a","width":1,"height":1})", {}, {}, 9'999'999);
  ASSERT_TRUE(last.node);
  EXPECT_EQ(last.node->child_nodes[0].id, 9'999'999);
  // After 9,999,999 has been taken, the text child has no id left, and then the whole wireframe
  // yields no node.
  Converted none =
      convert(R"({"id":1,"type":"text","text":"a","width":1,"height":1})", {}, {}, last.counter);
  EXPECT_FALSE(none.node);

  // A wireframe with the body's id keeps it.
  EXPECT_EQ(convert(R"({"id":5,"width":1,"height":1})").node->id, 5);
}

// With empty input, the skeleton numbers document, doctype, html, head and body as 1 to 5, and the
// three chrome holders under body get ids 9, 7 and 11 in that order. mark_mobile_body works only
// on a body with id 5.
TEST(MobileDocument, SkeletonAndScreenshotBodies) {
  EXPECT_EQ(outline(build_mobile_full_snapshot({}, {}, {})),
            "1 #document\n"
            "  2 #doctype\n"
            "  3 html\n"
            "    4 head\n"
            "    5 body\n"
            "      9 div data-corvane-mobile-chrome=\"true\"\n"
            "      7 div data-corvane-mobile-chrome=\"true\"\n"
            "      11 div data-corvane-mobile-chrome=\"true\"\n");

  // A screenshot screen recorded as rrweb DOM: its body lacks the holders.
  Result<SerializedNode> shot = parse_full_snapshot(
      R"({"node":{"id":1,"type":0,"childNodes":[{"id":3,"type":2,"tagName":"html","childNodes":[)"
      R"({"id":5,"type":2,"tagName":"body","childNodes":[{"id":7,"type":2,"tagName":"img"}]}]}]}})");
  ASSERT_TRUE(shot.ok());
  // Body 5 already holds the img with id 7, and holders 9 and 11 are appended after it.
  mark_mobile_body(*shot);
  EXPECT_EQ(outline(*shot),
            "1 #document\n"
            "  3 html\n"
            "    5 body\n"
            "      7 img\n"
            "      9 div data-corvane-mobile-chrome=\"true\"\n"
            "      11 div data-corvane-mobile-chrome=\"true\"\n");

  // No body with id 5: nothing changes.
  Result<SerializedNode> other = parse_full_snapshot(
      R"({"node":{"id":1,"type":0,"childNodes":[{"id":5,"type":2,"tagName":"div"}]}})");
  ASSERT_TRUE(other.ok());
  const SerializedNode before = *other;
  mark_mobile_body(*other);
  EXPECT_EQ(*other, before);
}

// When open is false, the result is a batch that removes node 10 under parent 9. When open is true
// with a numeric height, a chrome div with id 10 is added under parent 9, with a "keyboard" text
// child taking synthetic id 100. A missing height, a non-boolean open, a non-object payload or a
// missing payload gives no batch. x and y default to 0, and the width defaults to the viewport
// width that is passed in, 390.
TEST(MobileKeyboard, OpenAndClose) {
  struct Case {
    std::string_view data;
    std::string_view expected;  // outline of the added node, "remove", or "none"
  };
  const Case cases[] = {
      {R"({"tag":"keyboard","payload":{"open":false}})", "remove"},
      {R"({"tag":"keyboard","payload":{"open":true}})", "none"},
      {R"({"tag":"keyboard","payload":{"open":"yes","height":3}})", "none"},
      {R"({"tag":"keyboard","payload":[]})", "none"},
      {R"({"tag":"keyboard"})", "none"},
      {R"({"tag":"keyboard","payload":{"open":true,"height":300}})",
       "10 div data-corvane-mobile-chrome=\"true\" data-corvane-mobile-x=\"0\" "
       "data-corvane-mobile-y=\"0\" data-corvane-mobile-height=\"300\" "
       "data-corvane-mobile-width=\"390\"\n  100 #text \"keyboard\"\n"},
      {R"({"tag":"keyboard","payload":{"open":true,"height":300,"width":320,"x":1,"y":500.5}})",
       "10 div data-corvane-mobile-chrome=\"true\" data-corvane-mobile-x=\"1\" "
       "data-corvane-mobile-y=\"500.5\" data-corvane-mobile-height=\"300\" "
       "data-corvane-mobile-width=\"320\"\n  100 #text \"keyboard\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    std::int64_t counter = first_synthetic_id;
    std::optional<MutationBatch> batch =
        convert_mobile_keyboard(json::parse(c.data).value(), 390.0, counter, {});
    if (c.expected == "none") {
      EXPECT_FALSE(batch);
      continue;
    }
    ASSERT_TRUE(batch);
    if (c.expected == "remove") {
      EXPECT_EQ(*batch, (MutationBatch{{}, {Remove{9, 10}}, {}, {}, {}}));
      continue;
    }
    ASSERT_EQ(batch->adds.size(), 1u);
    EXPECT_TRUE(batch->removes.empty());
    EXPECT_EQ(batch->adds[0].parent_id, 9);
    EXPECT_FALSE(batch->adds[0].next_id);
    EXPECT_EQ(outline(batch->adds[0].node), c.expected);
  }

  // No viewport width and no width of its own: no width attribute.
  std::int64_t counter = first_synthetic_id;
  std::optional<MutationBatch> narrow = convert_mobile_keyboard(
      json::parse(R"({"payload":{"open":true,"height":1}})").value(), std::nullopt, counter, {});
  ASSERT_TRUE(narrow);
  EXPECT_EQ(narrow->adds[0].node.find_attribute("data-corvane-mobile-width"), nullptr);
  // No id left: no result.
  counter = synthetic_id_limit;
  EXPECT_FALSE(convert_mobile_keyboard(
      json::parse(R"({"payload":{"open":true,"height":1}})").value(), std::nullopt, counter, {}));
}

}  // namespace
}  // namespace corvane::recording::mobile
