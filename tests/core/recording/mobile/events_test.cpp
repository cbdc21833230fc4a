/*
 * Tests decoding of mobile recording events (wireframe screens, incremental adds, updates and
 * removes, keyboard events and screenshots) into DOM snapshots and mutation batches. Each test
 * builds JSON lines, either inline with line() or from a fixture, runs them through load and then
 * decode_all, and compares kinds, node ids, parent ids and attributes. Decoding is stateful across
 * events: the assertions show that nodes without their own id get synthetic ids from a counter
 * that starts at 100 and restarts only at mobile full snapshots. Whether a mutation is treated as
 * mobile data depends on the data that came before it.
 */
#include "core/recording/mobile/events.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mobile_test_support.h"

namespace corvane::recording::mobile {
namespace {

using testing::batch_of;
using testing::decode_all;
using testing::document_of;
using testing::kind_text;
using testing::load;
using testing::outline;
using testing::read_fixture;
using testing::wireframe_chain;

// Builds one JSON-lines record; for example line(2, 1, "{}") yields
// {"type":2,"timestamp":1,"data":{},"windowId":"w"} plus a newline. data is spliced in unquoted,
// so it must already be JSON text.
std::string line(int type, int timestamp, std::string_view data, std::string_view window = "w") {
  return R"({"type":)" + std::to_string(type) + R"(,"timestamp":)" + std::to_string(timestamp) +
         R"(,"data":)" + std::string(data) + R"(,"windowId":")" + std::string(window) + "\"}\n";
}

// Turns decoded events into their kind_text, keeping their order, so a whole event sequence can be
// checked in a single assertion.
std::vector<std::string> kinds(const std::vector<DecodedRecordingEvent>& events) {
  std::vector<std::string> out;
  for (const DecodedRecordingEvent& e : events) out.push_back(kind_text(e));
  return out;
}

TEST(MobileScreen, GoldenDocumentAndWhatFollows) {
  LoadedRecording recording = load(read_fixture("mobile/screen.jsonl"));
  // Stops the test if the loaded recording has no states, since the rest of the test depends on
  // them.
  ASSERT_TRUE(recording.states);
  const std::vector<DecodedRecordingEvent> decoded = decode_all(recording);
  // The meta event comes before any screen, so it stays uninterpreted. The second mobile_snapshot
  // starts the restart case that is checked at the end of the test.
  ASSERT_EQ(kinds(decoded),
            (std::vector<std::string>{"uninterpreted mobile_meta_without_screen", "mobile_snapshot",
                                      "mutation", "mutation", "mutation", "mobile_snapshot"}));

  // Offsets top 5 and left 2.5, viewport width 390; the window's wireframe
  // ids 100, 101 and 102 (the last only used by a later update) are skipped.
  EXPECT_EQ(outline(document_of(decoded[1])), read_fixture("mobile/screen.dom.txt"));

  // The keyboard continues from the screen's counter.
  const MutationBatch& keyboard = batch_of(decoded[2]);
  ASSERT_EQ(keyboard.adds.size(), 1u);
  // The keyboard's own node is 10 under parent 9, and its text child takes 110 from the synthetic
  // counter.
  EXPECT_EQ(keyboard.adds[0].parent_id, 9);
  EXPECT_EQ(outline(keyboard.adds[0].node),
            "10 div data-corvane-mobile-chrome=\"true\" data-corvane-mobile-x=\"0\" "
            "data-corvane-mobile-y=\"0\" data-corvane-mobile-height=\"300\" "
            "data-corvane-mobile-width=\"390\"\n"
            "  110 #text \"keyboard\"\n");

  // An update is a remove and an add of the same id, after the event's own
  // removes. Wireframes added later keep the screen's offsets.
  const MutationBatch& change = batch_of(decoded[3]);
  // Each Remove is a parent and id pair: the event's own remove of 43 from 42 comes first, then
  // the update's remove of 44 from 5.
  EXPECT_EQ(change.removes, (std::vector<Remove>{{42, 43}, {5, 44}}));
  EXPECT_EQ(change.updated_ids, (std::vector<std::int64_t>{44}));
  EXPECT_TRUE(change.texts.empty());
  // Two adds: the plain add of wireframe 102, then the re-add of updated 44.
  ASSERT_EQ(change.adds.size(), 2u);
  EXPECT_EQ(change.adds[0].parent_id, 42);
  EXPECT_EQ(outline(change.adds[0].node),
            "102 div data-corvane-mobile-x=\"7.5\" data-corvane-mobile-y=\"55\" "
            "data-corvane-mobile-height=\"10\" data-corvane-mobile-width=\"50\"\n"
            "  111 #text \"New\"\n");
  // The update's re-add keeps the parent and id given in the update, here parent 5 and id 44.
  EXPECT_EQ(change.adds[1].parent_id, 5);
  EXPECT_EQ(change.adds[1].node.id, 44);
  // The updated node also gets one attribute change, where aria-checked is text "false" and
  // disabled is JSON null.
  ASSERT_EQ(change.attributes.size(), 1u);
  EXPECT_EQ(change.attributes[0].id, 44);
  EXPECT_EQ(change.attributes[0].attributes,
            (std::vector<Attribute>{
                {"aria-checked", AttributeValue::text("false")},
                {"disabled", AttributeValue::other(json::Value::null())},
            }));

  // The batch only removes node 10 from parent 9, which undoes the keyboard added in decoded[2].
  EXPECT_EQ(batch_of(decoded[4]), (MutationBatch{{}, {Remove{9, 10}}, {}, {}, {}}));

  // A new screen starts the synthetic ids at 100 again.
  EXPECT_NE(outline(document_of(decoded[5])).find("      60 div"), std::string::npos);
  // Text id 103 means the counter went up from 100 again within the second screen.
  EXPECT_NE(outline(document_of(decoded[5])).find("        103 #text \"Again\""),
            std::string::npos);
}

TEST(MobileScreen, ScreenshotFirstRecordingGetsTheSkeleton) {
  LoadedRecording recording = load(read_fixture("mobile/screenshot-first.jsonl"));
  // The four events include one the loader inserted with state synthetic_screen, so a skeleton
  // exists before the screenshot arrives.
  ASSERT_EQ(recording.events.size(), 4u);
  EXPECT_EQ(recording.events[1].data.state, DataState::synthetic_screen);
  EXPECT_EQ(recording.events[1].timestamp, 2499);
  const std::vector<DecodedRecordingEvent> decoded = decode_all(recording);
  ASSERT_EQ(kinds(decoded), (std::vector<std::string>{"uninterpreted mobile_meta_without_screen",
                                                      "dom_snapshot", "mutation", "mutation"}));
  // The synthetic screen has the same outline as a mobile full snapshot built from empty inputs.
  EXPECT_EQ(outline(document_of(decoded[1])), outline(build_mobile_full_snapshot({}, {}, {})));

  const MutationBatch& screenshot = batch_of(decoded[2]);
  ASSERT_EQ(screenshot.adds.size(), 1u);
  EXPECT_EQ(screenshot.adds[0].parent_id, 5);  // a screenshot without parent fills the body
  EXPECT_EQ(outline(screenshot.adds[0].node),
            "7000 img data-corvane-mobile-x=\"0\" data-corvane-mobile-y=\"0\" "
            "data-corvane-mobile-height=\"844\" data-corvane-mobile-width=\"390\" "
            "data-posthog-screenshot=\"true\"\n");
  // The later mutation's first child gets 100, so the synthetic screen started the counter.
  EXPECT_EQ(batch_of(decoded[3]).adds[0].node.child_nodes[0].id, 100);
}

// Trees of 64 levels are converted; 65 make the event malformed, in full
// snapshots and in incremental adds and updates alike.
TEST(MobileScreen, WireframeTreesUpToSixtyFourLevels) {
  // 64 is the deepest tree that is accepted and 65 the shallowest that is rejected.
  for (std::size_t levels : {64u, 65u}) {
    SCOPED_TRACE(levels);
    const std::string chain = wireframe_chain(levels);
    // The same chain is used as a full snapshot, an add and an update, so the depth limit is
    // checked on all three paths.
    const std::string text =
        line(2, 1, R"({"wireframes":[)" + chain + "]}") +
        line(3, 2, R"({"source":0,"adds":[{"parentId":5,"wireframe":)" + chain + "}]}") +
        line(3, 3, R"({"source":0,"updates":[{"parentId":5,"wireframe":)" + chain + "}]}");
    LoadedRecording recording = load(text);
    const std::vector<DecodedRecordingEvent> decoded = decode_all(recording);
    if (levels == 64) {
      EXPECT_EQ(kinds(decoded),
                (std::vector<std::string>{"mobile_snapshot", "mutation", "mutation"}));
      // Follows first children from the added root, which counts as level 1. A result of 64 shows
      // that no level was cut off.
      const SerializedNode* deepest = &batch_of(decoded[1]).adds[0].node;
      std::size_t depth = 1;
      while (!deepest->child_nodes.empty()) {
        deepest = &deepest->child_nodes[0];
        ++depth;
      }
      EXPECT_EQ(depth, 64u);
    } else {
      EXPECT_EQ(kinds(decoded),
                (std::vector<std::string>{"malformed full_snapshot", "malformed mutation",
                                          "malformed mutation"}));
    }
  }
}

TEST(MobileScreen, MalformedAndNonMobileData) {
  struct Case {
    int type;
    std::string data;
    std::string kind;
  };
  const std::string screen = line(2, 1, R"({"wireframes":[]})");
  // Every case follows an empty screen, so mobile decoding is active. The cases cover a null or
  // object wireframe list, a missing id, width or height, a non-array childWireframes, a null
  // initialOffset, an add without parentId, and a malformed keyboard payload.
  const Case cases[] = {
      {2, R"({"wireframes":null})", "malformed full_snapshot"},
      {2, R"({"wireframes":{}})", "malformed full_snapshot"},
      {2, R"({"wireframes":[{"width":1,"height":1}]})", "malformed full_snapshot"},
      {2, R"({"wireframes":[{"id":1,"width":1}]})", "malformed full_snapshot"},
      {2, R"({"wireframes":[{"id":1,"childWireframes":7,"width":1,"height":1}]})",
       "malformed full_snapshot"},
      {2, R"({"wireframes":[],"initialOffset":null})", "malformed full_snapshot"},
      {3, R"({"source":0,"adds":[{"wireframe":{"id":1,"type":"text","width":1,"height":1}}]})",
       "malformed mutation"},
      {3, R"({"source":0,"updates":[{"wireframe":{"id":1,"width":1,"height":1}}]})",
       "malformed mutation"},
      {3, R"({"source":0,"adds":[{"parentId":5,"wireframe":{"id":1}}]})", "malformed mutation"},
      {3,
       R"({"source":0,"adds":[{"parentId":5,"wireframe":{"id":1,"childWireframes":{},)"
       R"("width":1,"height":1}}]})",
       "malformed mutation"},
      // Adds and removes without updates.
      {3,
       R"({"source":0,"adds":[{"parentId":5,"wireframe":{"id":1,"width":1,"height":1}}],)"
       R"("removes":[{"parentId":5,"id":2}]})",
       "mutation"},
      // The quoted key only inside a string: rrweb data.
      {3, R"({"source":0,"adds":[],"texts":[{"id":3,"value":"wireframe"}]})", "mutation"},
      // A wireframe entry that is null: rrweb data, whose add has no node.
      {3, R"({"source":0,"adds":[{"parentId":5,"wireframe":null}]})", "malformed mutation"},
      {5, R"({"tag":"keyboard","payload":{"open":true}})", "malformed keyboard"},
      {4, R"({"href":""})", "uninterpreted mobile_meta_without_screen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    // The screen line at timestamp 1 comes before the case line at timestamp 2.
    LoadedRecording recording = load(screen + line(c.type, 2, c.data));
    const std::vector<DecodedRecordingEvent> decoded = decode_all(recording);
    // The screen and the case must give exactly two decoded events, and only the second is
    // checked.
    ASSERT_EQ(decoded.size(), 2u);
    EXPECT_EQ(kind_text(decoded[1]), c.kind);
  }
}

TEST(MobileScreen, ChromeInIncrementalAdds) {
  // The status bar is added under 42, and the navigation bar is nested inside wireframe 4.
  const std::string text =
      line(2, 1, R"({"wireframes":[]})") +
      line(3, 2,
           R"({"source":0,"adds":[{"parentId":42,"wireframe":{"id":3,"type":"status_bar",)"
           R"("width":1,"height":1}},{"parentId":42,"wireframe":{"id":4,"width":1,"height":1,)"
           R"("childWireframes":[{"id":6,"type":"navigation_bar","width":1,"height":1}]}}]})");
  const std::vector<DecodedRecordingEvent> decoded = decode_all(load(text));
  const MutationBatch& batch = batch_of(decoded[1]);
  ASSERT_EQ(batch.adds.size(), 3u);
  // The chrome wireframe is moved from the given parent 42 to holder 11.
  EXPECT_EQ(batch.adds[0].parent_id, 11);
  EXPECT_EQ(batch.adds[0].node.id, 3);
  EXPECT_EQ(batch.adds[1].parent_id, 42);
  EXPECT_EQ(batch.adds[1].node.id, 4);
  // The nested navigation bar is taken out of node 4 and becomes its own add under holder 7,
  // placed after its former parent.
  EXPECT_TRUE(batch.adds[1].node.child_nodes.empty());
  EXPECT_EQ(batch.adds[2].parent_id, 7);
  EXPECT_EQ(batch.adds[2].node.id, 6);
}

TEST(MobileScreen, UpdatedInputsReportTheirStateLastChildFirst) {
  const std::string inputs =
      R"({"id":1,"width":1,"height":1,"childWireframes":[)"
      R"({"id":2,"type":"input","inputType":"checkbox","checked":true,"width":1,"height":1},)"
      R"({"id":3,"type":"input","inputType":"text","disabled":true,"width":1,"height":1}]})";
  const std::string text =
      line(2, 1, R"({"wireframes":[]})") +
      line(3, 2, R"({"source":0,"updates":[{"parentId":5,"wireframe":)" + inputs + "}]}") +
      line(3, 3, R"({"source":0,"adds":[{"parentId":5,"wireframe":)" + inputs + "}]}");
  const std::vector<DecodedRecordingEvent> decoded = decode_all(load(text));
  // Only the update produces attribute changes, and they are listed for the last child first: 3
  // before 2.
  const std::vector<AttributeChange>& changes = batch_of(decoded[1]).attributes;
  const AttributeValue null = AttributeValue::other(json::Value::null());
  const AttributeValue yes = AttributeValue::other(json::Value::boolean(true));
  // The checkbox reports aria-checked as the text "true" and disabled as null. The text input
  // reports aria-checked as null and disabled as boolean true.
  EXPECT_EQ(changes, (std::vector<AttributeChange>{
                         {3, {{"aria-checked", null}, {"disabled", yes}}},
                         {2, {{"aria-checked", AttributeValue::text("true")}, {"disabled", null}}},
                     }));
  // Adding the same inputs yields no attribute changes.
  EXPECT_TRUE(batch_of(decoded[2]).attributes.empty());
}

// The counter restarts at 100 at every mobile full snapshot, synthetic or
// with wireframes, and runs on through screenshot-shaped and web snapshots.
TEST(MobileScreen, SyntheticIdsRestartOnlyAtMobileScreens) {
  const std::string text_add =
      R"({"source":0,"adds":[{"parentId":5,"wireframe":{"id":1,"type":"text","text":"t",)"
      R"("width":1,"height":1}}]})";
  const std::string keyboard = R"({"tag":"keyboard","payload":{"open":true,"height":1}})";
  const std::string screenshot_dom =
      R"({"node":{"id":1,"type":0,"childNodes":[{"id":3,"type":2,"tagName":"html","childNodes":[)"
      R"({"id":5,"type":2,"tagName":"body","childNodes":[{"id":6,"type":2,"tagName":"img",)"
      R"("attributes":{"data-posthog-screenshot":"true"}}]}]}]}})";
  const std::string web_dom = R"({"node":{"id":1,"type":0,"childNodes":[]}})";
  const std::string text =
      line(3, 1, text_add) +  // 0: mobile without a screen: 100
      line(3, 10,
           R"({"source":0,"adds":[{"wireframe":{"id":9000,"type":"screenshot",)"
           R"("width":1,"height":1}}]})") +  // 1: a synthetic screen, 2: the add
      line(5, 11, keyboard) +                // 3: 100 again
      line(2, 12, screenshot_dom) +          // 4: screenshot-shaped: no restart
      line(5, 13, keyboard) +                // 5: 101
      line(2, 14, web_dom) +                 // 6: web: no restart
      line(3, 15, text_add) +                // 7: 102
      line(2, 16, R"({"wireframes":[]})") +  // 8: restart
      line(5, 17, keyboard);                 // 9: 100
  LoadedRecording recording = load(text);
  const std::vector<DecodedRecordingEvent> decoded = decode_all(recording);
  // The parentless screenshot add before any screen produces a synthetic dom_snapshot, then the
  // mutation itself.
  ASSERT_EQ(kinds(decoded),
            (std::vector<std::string>{"mutation", "dom_snapshot", "mutation", "mutation",
                                      "dom_snapshot", "mutation", "dom_snapshot", "mutation",
                                      "mobile_snapshot", "mutation"}));
  // Reads the id of the first child of the first added node, which is the text or keyboard child
  // that takes a synthetic id.
  const auto synthetic_id = [&](std::size_t i) {
    return batch_of(decoded[i]).adds[0].node.child_nodes[0].id;
  };
  EXPECT_EQ(synthetic_id(0), 100);
  EXPECT_EQ(synthetic_id(3), 100);
  EXPECT_EQ(synthetic_id(5), 101);
  EXPECT_EQ(synthetic_id(7), 102);
  EXPECT_EQ(synthetic_id(9), 100);
  // The screenshot-shaped snapshot got the chrome holders.
  EXPECT_NE(outline(document_of(decoded[4])).find("      11 div"), std::string::npos);
  EXPECT_EQ(outline(document_of(decoded[6])).find("11 div"), std::string::npos);
}

}  // namespace
}  // namespace corvane::recording::mobile
