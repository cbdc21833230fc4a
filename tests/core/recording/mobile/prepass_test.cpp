/*
 * Tests the mobile prepass that runs while a recording loads. It decides per window whether
 * screens come from wireframes and inserts a synthetic full snapshot before the first screen
 * content of a window that has none. It also keeps one window state per event in recording.states
 * (mobile flag, offsets, viewport width) and collects the wireframe ids used in each window. The
 * line helper builds each event of the recording text, and timeline and mobile_flags turn the
 * loaded recording into strings and flags to compare against.
 */
#include "core/recording/mobile/prepass.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mobile_test_support.h"

namespace corvane::recording::mobile {
namespace {

using testing::load;

// One PostHog event line.
std::string line(int type, std::string_view timestamp, std::string_view data,
                 std::string_view window = "w") {
  // Timestamp and data are spliced in as raw JSON, so a test can pass numbers, strings or odd
  // shapes, while the window id is always quoted.
  return R"({"type":)" + std::to_string(type) + R"(,"timestamp":)" + std::string(timestamp) +
         R"(,"data":)" + std::string(data) + R"(,"windowId":")" + std::string(window) + "\"}\n";
}

// Mutation data that adds a screenshot wireframe, which is screen content that needs a full
// snapshot before it.
const std::string screenshot_add =
    R"({"source":0,"adds":[{"wireframe":{"id":50,"type":"screenshot","width":390,"height":800}}]})";
// A wireframe screen holding the single id 20, with offsets top 3 and left 4.
const std::string wireframe_screen =
    R"({"wireframes":[{"id":20,"width":1,"height":1}],"initialOffset":{"top":3,"left":4}})";

// "type@timestamp" of every event, synthetic screens marked with "*".
std::string timeline(const LoadedRecording& recording) {
  std::string out;
  for (const RecordedEvent& e : recording.events) {
    if (!out.empty()) out += " ";
    // Printed through the JSON writer, so a whole timestamp reads as "1499.0" in the expectations.
    out += std::to_string(e.event_type) + "@" + json::to_string(json::Value::f64(e.timestamp));
    if (e.data.state == DataState::synthetic_screen) out += "*";
    out += ":" + recording.window_ids[e.window];
  }
  return out;
}

std::vector<bool> mobile_flags(const LoadedRecording& recording) {
  std::vector<bool> out;
  // A recording left with no states gives an empty list.
  if (!recording.states) return out;
  for (const MobileWindowState& state : *recording.states) out.push_back(state.mobile_window);
  return out;
}

// The mobile keys appear here only inside string values, or inside compressed data as stored, so
// nothing turns mobile. States stay empty, no ids are collected, and the keyboard event decodes as
// a plain custom event.
TEST(MobilePrepass, WebRecordingsGetNoConversion) {
  const std::string text =
      line(4, "1", R"({"href":"https://a","width":390})") +
      line(2, "2", R"({"node":{"id":1,"type":0,"childNodes":[]},"note":"wireframes!"})") +
      line(3, "3", R"({"source":0,"adds":[],"x":"\"wireframe\""})") +
      // Compressed data is searched as stored: the key inside is not seen.
      line(2, "4", R"("\u001f\u008b wireframes")") +
      line(5, "5", R"({"tag":"keyboard","payload":{"open":false}})");
  LoadedRecording recording = load(text);
  EXPECT_FALSE(recording.states);
  EXPECT_TRUE(recording.used_wireframe_ids.empty());
  EXPECT_EQ(recording.events.size(), 5u);
  const std::vector<DecodedRecordingEvent> decoded = testing::decode_all(recording);
  EXPECT_EQ(testing::kind_text(decoded[4]), "custom");
}

// The synthetic snapshot is stamped one unit before its cause and floored at 0 (0.4 gives 0.0). It
// goes directly before the cause even when an earlier event of another window is later in time. An
// rrweb node counts as a screenshot only with the lowercase tag img and a marker that is true or a
// non-empty string.
TEST(MobilePrepass, SyntheticScreenBeforeTheFirstScreenContent) {
  struct Case {
    std::string text;
    std::string timeline;
  };
  const Case cases[] = {
      {line(3, "1500", screenshot_add), "2@1499.0*:w 3@1500.0:w"},
      {line(3, "0.4", screenshot_add), "2@0.0*:w 3@0.4:w"},
      // Once per window, and not after a full snapshot of any kind.
      {line(3, "1500", screenshot_add) + line(3, "1600", screenshot_add),
       "2@1499.0*:w 3@1500.0:w 3@1600.0:w"},
      {line(2, "1000", R"({"node":{"id":1,"type":0}})") + line(3, "1500", screenshot_add),
       "2@1000.0:w 3@1500.0:w"},
      // Right before its cause even when an earlier event of another window is later.
      {line(4, "1499.5", "{}", "v") + line(3, "1500", screenshot_add),
       "4@1499.5:v 2@1499.0*:w 3@1500.0:w"},
      {line(3, "1", screenshot_add, "a") + line(3, "2", screenshot_add, "b"),
       "2@0.0*:a 3@1.0:a 2@1.0*:b 3@2.0:b"},
      // Only the first three adds are looked at.
      {line(3, "9",
            R"({"adds":[{"node":{}},{"node":{}},{"node":{}},)"
            R"({"wireframe":{"type":"screenshot"}}]})"),
       "3@9.0:w"},
      // An rrweb img node marked as a screenshot.
      {line(3, "9",
            R"({"adds":[{"parentId":0,"node":{"tagName":"img",)"
            R"("attributes":{"data-posthog-screenshot":"yes"}}}]})"),
       "2@8.0*:w 3@9.0:w"},
      {line(
           3, "9",
           R"({"adds":[{"node":{"tagName":"img","attributes":{"data-posthog-screenshot":true}}}]})"),
       "2@8.0*:w 3@9.0:w"},
      {line(3, "9",
            R"({"adds":[{"node":{"tagName":"img","attributes":{"data-posthog-screenshot":""}}}]})"),
       "3@9.0:w"},
      {line(
           3, "9",
           R"({"adds":[{"node":{"tagName":"IMG","attributes":{"data-posthog-screenshot":true}}}]})"),
       "3@9.0:w"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LoadedRecording recording = load(c.text);
    EXPECT_EQ(timeline(recording), c.timeline);
    // When states exist there is one per event, the synthetic ones included.
    if (recording.states) {
      EXPECT_EQ(recording.states->size(), recording.events.size());
    }
  }
}

// A readable or unreadable wireframe list turns the window mobile and sets its offsets, with a
// missing left becoming 0. An rrweb node snapshot turns it off, unless the snapshot carries the
// screenshot marker key, which keeps both mobile and the offsets. A wireframes value that is not a
// list also turns it off. A meta without a numeric width clears the viewport width but leaves the
// screen as it was.
TEST(MobilePrepass, FollowsTheScreenStateOfEachWindow) {
  const std::string text =
      line(4, "1", R"({"width":390})") +                                   // 0
      line(2, "2", wireframe_screen) +                                     // 1
      line(2, "3", R"({"node":{"id":1,"type":0}})") +                      // 2: web again
      line(2, "4", R"({"node":{"id":1},"data-posthog-screenshot" :1})") +  // 3: screenshot-shaped
      line(4, "5", R"({})") +                  // 4: width removed, screen stays
      line(2, "6", R"({"wireframes":"x"})") +  // 5: not a list
      line(4, "7", R"({"width":"390"})") +     // 6: stays
      line(2, "8", R"({"wireframes":[1,2],"initialOffset":{"top":9}})");  // 7: unreadable list
  LoadedRecording recording = load(text);
  ASSERT_TRUE(recording.states);
  const std::vector<MobileWindowState>& s = *recording.states;
  ASSERT_EQ(s.size(), 8u);
  EXPECT_EQ(mobile_flags(recording),
            (std::vector<bool>{true, true, false, true, true, false, true, true}));
  EXPECT_EQ(s[0].viewport_width, 390.0);
  EXPECT_EQ(s[1].offset_top, 3);
  EXPECT_EQ(s[1].offset_left, 4);
  EXPECT_EQ(s[3].offset_left, 4);  // a screenshot-shaped snapshot keeps the offsets
  EXPECT_EQ(s[4].viewport_width, std::nullopt);
  EXPECT_EQ(s[6].viewport_width, std::nullopt);
  EXPECT_EQ(s[7].offset_top, 9);
  EXPECT_EQ(s[7].offset_left, 0);
  // Only the readable wireframe 20 adds an id. The bare numbers of the last snapshot add none.
  ASSERT_EQ(recording.used_wireframe_ids.size(), 1u);
  EXPECT_EQ(recording.used_wireframe_ids[0], (WireframeIdSet{20}));
}

// Ids come from snapshot wireframes and from mutation updates and adds, children included, with a
// separate set per window. A null added wireframe adds no id and leaves window d not mobile.
TEST(MobilePrepass, CollectsWireframeIdsPerWindow) {
  const std::string text =
      line(2, "1",
           R"({"wireframes":[{"id":1,"childWireframes":[{"id":2,"childWireframes":[{"id":3}]}]}]})",
           "a") +
      line(3, "2",
           R"({"source":0,"updates":[{"parentId":1,"wireframe":{"id":42,)"
           R"("childWireframes":[{"id":43}]}}],"adds":[{"wireframe":{"id":44}}]})",
           "b") +
      // A walk that meets a wireframe without id stops; what it found stays.
      line(3, "3", R"({"adds":[{"wireframe":{"id":60,"childWireframes":[{"x":1}]}}]})", "c") +
      line(3, "4", R"({"adds":[{"wireframe":null}],"updates":[]})", "d");
  LoadedRecording recording = load(text);
  ASSERT_EQ(recording.used_wireframe_ids.size(), 4u);
  EXPECT_EQ(recording.used_wireframe_ids[0], (WireframeIdSet{1, 2, 3}));
  EXPECT_EQ(recording.used_wireframe_ids[1], (WireframeIdSet{42, 43, 44}));
  EXPECT_EQ(recording.used_wireframe_ids[2], (WireframeIdSet{60}));
  EXPECT_TRUE(recording.used_wireframe_ids[3].empty());
  EXPECT_EQ(mobile_flags(recording), (std::vector<bool>{true, true, true, false}));
}

// The walk follows a chain 10,000 levels deep. It reads objects and also arrays whose first
// element is the id and whose second is the children list, which may be null or empty. It stops at
// the first unreadable wireframe, such as a repeated id key, a string id, [11], or children of 5,
// and keeps only the ids found before that point.
TEST(MobilePrepass, IdWalkTakesAnyDepthAndBothForms) {
  const std::string text =
      line(2, "1", R"({"wireframes":[)" + testing::wireframe_chain(10'000) + "]}", "deep") +
      line(2, "2", R"({"wireframes":[[7,[[8,null]]],{"childWireframes":null,"id":9},[10,[]]]})",
           "arrays") +
      line(2, "3", R"({"wireframes":[{"id":1,"id":2}]})", "twice") +
      // The failing wireframe adds nothing; those around it were found.
      line(2, "4",
           R"({"wireframes":[{"id":1,"childWireframes":[{"id":2,"childWireframes":[)"
           R"({"id":3,"childWireframes":[{"id":"x"}]}]}]}]})",
           "inner") +
      line(2, "5", R"({"wireframes":[[11],[12,null,3],{"id":13,"childWireframes":5}]})", "short");
  LoadedRecording recording = load(text);
  ASSERT_EQ(recording.used_wireframe_ids.size(), 5u);
  const WireframeIdSet& deep = recording.used_wireframe_ids[0];
  EXPECT_EQ(deep.size(), 10'000u);
  EXPECT_TRUE(deep.contains(1000) && deep.contains(10'999));
  EXPECT_EQ(recording.used_wireframe_ids[1], (WireframeIdSet{7, 8, 9, 10}));
  EXPECT_TRUE(recording.used_wireframe_ids[2].empty());
  EXPECT_EQ(recording.used_wireframe_ids[3], (WireframeIdSet{1, 2, 3}));
  EXPECT_TRUE(recording.used_wireframe_ids[4].empty());
  // Too deep to convert, but nothing breaks.
  EXPECT_EQ(testing::kind_text(testing::decode_all(recording)[0]), "malformed full_snapshot");
}

// A meta's flag follows the next screen of its own window: meta a at 1 sees the wireframe screen
// at 3, while window b has none. Meta a at 4 and the custom event at 5 come while that screen is
// still shown.
TEST(MobilePrepass, MetaEntriesTellWhatFollowsInTheirWindow) {
  const std::string text =
      line(4, "1", R"({"width":390})", "a") + line(4, "2", R"({"width":400})", "b") +
      line(2, "3", wireframe_screen, "a") + line(4, "4", R"({"width":390})", "a") +
      line(5, "5", R"({"tag":"x"})", "a");
  LoadedRecording recording = load(text);
  // The meta of window a sees the later screen; that of window b does not.
  // The second meta of a follows a screen that is still shown.
  EXPECT_EQ(mobile_flags(recording), (std::vector<bool>{true, false, true, true, true}));
}

// The marker counts only as a key, followed by a colon with blanks allowed in between. As a string
// value, before a comma, or without its closing quote, it does not count, though a later real key
// in the same text still does.
TEST(ScreenshotMarker, KeyFollowedByAColon) {
  EXPECT_TRUE(has_screenshot_marker(R"({"data-posthog-screenshot"  :true})"));
  EXPECT_TRUE(has_screenshot_marker("{\"data-posthog-screenshot\"\xC2\xA0\t:1}"));
  EXPECT_TRUE(
      has_screenshot_marker(R"(["data-posthog-screenshot", {"data-posthog-screenshot":1}])"));
  EXPECT_FALSE(has_screenshot_marker(R"({"a":"data-posthog-screenshot"})"));
  EXPECT_FALSE(has_screenshot_marker(R"({"a":"data-posthog-screenshot",)"));
  EXPECT_FALSE(has_screenshot_marker(R"({"data-posthog-screenshot)"));
}

}  // namespace
}  // namespace corvane::recording::mobile
