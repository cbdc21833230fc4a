// Mobile recordings end to end: real PostHog data through loading and
// decoding, and the decode command on a screenshot-first recording.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mobile_test_support.h"

namespace corvane::recording::mobile {
namespace {

using testing::decode_all;
using testing::kind_text;
using testing::load;
using testing::read_fixture;

// Decodes every event of the recording and collects each event's kind text in order, so a whole
// recording can be compared against one list of strings.
std::vector<std::string> kinds_of(const LoadedRecording& recording) {
  std::vector<std::string> out;
  for (const DecodedRecordingEvent& e : decode_all(recording)) out.push_back(kind_text(e));
  return out;
}

// Each real recording must load with states present, and its decoded kinds must match the list one
// for one, including the uninterpreted and malformed kinds.
TEST(MobileRealData, PostHogRecordingsDecode) {
  struct Case {
    std::string_view file;
    std::vector<std::string> kinds;
  };
  const Case cases[] = {
      {"realdata/posthog-ios-events.jsonl",
       {"plugin", "uninterpreted mobile_meta_without_screen", "mobile_snapshot"}},
      // Its last add has a wireframe without width and height, which the
      // wireframe record requires: the whole event is malformed.
      {"realdata/posthog-mobile-incremental.json", {"malformed mutation"}},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE adds the file name to any failure inside the loop, so a mismatch points at its
    // case.
    SCOPED_TRACE(c.file);
    LoadedRecording recording = load(read_fixture(c.file));
    // ASSERT returns from the whole test, so a recording without states also skips the cases after
    // it.
    ASSERT_TRUE(recording.states);
    EXPECT_EQ(kinds_of(recording), c.kinds);
  }
}

// The iOS recording decodes to three events, and the third is the screen whose document is
// checked.
TEST(MobileRealData, IosScreenshotScreen) {
  LoadedRecording recording = load(read_fixture("realdata/posthog-ios-events.jsonl"));
  const std::vector<DecodedRecordingEvent> decoded = decode_all(recording);
  ASSERT_EQ(decoded.size(), 3u);
  // The first entry of used_wireframe_ids holds exactly one id, the same id the img node carries
  // in the outline below.
  EXPECT_EQ(recording.used_wireframe_ids[0], (WireframeIdSet{4324378400}));
  // Document nodes take ids 1 to 5 and the screenshot img keeps its wireframe id, sitting under
  // body with the mobile position and size attributes, followed by three chrome divs.
  EXPECT_EQ(testing::outline(testing::document_of(decoded[2])),
            "1 #document\n"
            "  2 #doctype\n"
            "  3 html\n"
            "    4 head\n"
            "    5 body\n"
            "      4324378400 img data-corvane-mobile-x=\"0\" data-corvane-mobile-y=\"0\" "
            "data-corvane-mobile-height=\"852\" data-corvane-mobile-width=\"393\" "
            "data-posthog-screenshot=\"true\"\n"
            "      9 div data-corvane-mobile-chrome=\"true\"\n"
            "      7 div data-corvane-mobile-chrome=\"true\"\n"
            "      11 div data-corvane-mobile-chrome=\"true\"\n");
}

TEST(MobileRealData, IncrementalWithAddsAndRemovesConvertsOnceComplete) {
  // The real event with its one incomplete wireframe given a size.
  std::string text = read_fixture("realdata/posthog-mobile-incremental.json");
  // This exact text must occur in the recording; the ASSERT below stops the test if it does not,
  // so the replacement cannot quietly miss.
  const std::string incomplete = R"({"id":52129787123,"type":"text"})";
  const std::size_t at = text.find(incomplete);
  ASSERT_NE(at, std::string::npos);
  // Giving the wireframe width 1 and height 1 fills its two required fields, so the event that
  // decoded as malformed in the test above now reads as a mutation.
  text.replace(at, incomplete.size(), R"({"id":52129787123,"type":"text","width":1,"height":1})");
  const std::vector<DecodedRecordingEvent> decoded = decode_all(load(text));
  ASSERT_EQ(decoded.size(), 1u);
  ASSERT_EQ(kind_text(decoded[0]), "mutation");
  const MutationBatch& batch = testing::batch_of(decoded[0]);
  EXPECT_EQ(batch.adds.size(), 4u);
  // Each Remove pairs a parent id with an id, in that order.
  EXPECT_EQ(batch.removes, (std::vector<Remove>{{47740111, 149659273}, {149659273, 151255663}}));
  EXPECT_TRUE(batch.updated_ids.empty());
  EXPECT_TRUE(batch.attributes.empty());
  EXPECT_EQ(batch.adds[0].parent_id, 183891344);
  EXPECT_EQ(batch.adds[0].node.id, 142908405);
}

// Runs a shell command and returns all of its standard output. If popen fails, an empty string
// comes back. The status from pclose is not looked at.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

TEST(MobileDecodeCommand, ScreenshotFirstRecordingShowsTheSkeleton) {
  // Both paths are wrapped in single quotes so that spaces in them reach the command as one
  // argument.
  const std::string out = run(std::string("'") + CORVANE_BINARY + "' decode --recording '" +
                              CORVANE_FIXTURES + "/mobile/screenshot-first.jsonl'");
  // The command must print a single JSON document, and the raw output is shown if it does not
  // parse.
  Result<json::Value> artifact = json::parse(out);
  ASSERT_TRUE(artifact.ok()) << out;
  const json::Value* events = artifact->find("events");
  ASSERT_TRUE(events != nullptr && events->is_array());
  ASSERT_EQ(events->size(), 4u);
  // The second event is the screen built from the screenshot-first recording: html, head, body and
  // three chrome divs, with no img node. The whole event is compared as serialized text, so key
  // order and the 2499.0 timestamp form matter.
  const json::Value& screen = events->items()[1];
  EXPECT_EQ(
      json::to_string(screen),
      R"({"type":2,"timestamp":2499.0,"data":{"node":{"id":1,"type":0,"childNodes":[)"
      R"({"id":3,"type":2,"tagName":"html","childNodes":[)"
      R"({"id":4,"type":2,"tagName":"head","childNodes":[]},)"
      R"({"id":5,"type":2,"tagName":"body","childNodes":[)"
      R"({"id":9,"type":2,"tagName":"div","attributes":{"data-corvane-mobile-chrome":"true"},"childNodes":[]},)"
      R"({"id":7,"type":2,"tagName":"div","attributes":{"data-corvane-mobile-chrome":"true"},"childNodes":[]},)"
      R"({"id":11,"type":2,"tagName":"div","attributes":{"data-corvane-mobile-chrome":"true"},"childNodes":[]}]}]}]},)"
      R"("initialOffset":{"top":0,"left":0}},"win":"phone"})");
  // The other events keep their data.
  EXPECT_EQ(events->items()[2].find("timestamp")->as_f64(), 2500);
  // The last event's data is compared as parsed values, so its spacing and key order need not
  // match the written text.
  EXPECT_EQ(*events->items()[3].find("data"),
            json::parse(R"({"tag":"keyboard","payload":{"open":true,"height":320}})").value());
}

}  // namespace
}  // namespace corvane::recording::mobile
