#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/recording/event.h"
#include "decode_test_support.h"

namespace corvane::recording {
namespace {

using testing::packed;
using Kind = DecodedRecordingEvent::Kind;

// Style-sheet rule data as an event carries it: the source member, then `members`.
std::string rule_data(std::string_view members) {
  return "{\"source\":8" + std::string(members.empty() ? "" : ",") + std::string(members) + "}";
}

TEST(DecodeStyleSheetRule, ShapesAndTheirResults) {
  struct Case {
    std::string name;
    std::string data;  // incremental-snapshot data as decode_event sees it
    bool compressed;
    Kind kind;
  };
  const std::string rules = R"([{"rule":"a{color:red}","index":0}])";
  const std::string big = packed("[" + std::string(300, ' ') + "]");
  const Case cases[] = {
      {"no members", rule_data(""), false, Kind::uninterpreted},
      {"both null", rule_data(R"("adds":null,"removes":null)"), false, Kind::uninterpreted},
      {"adds an array of anything", rule_data(R"("adds":[1,"x",{"a":[]}])"), false,
       Kind::uninterpreted},
      {"removes an array", rule_data(R"("removes":[{"index":0}])"), false, Kind::uninterpreted},
      {"adds a number", rule_data(R"("adds":1)"), false, Kind::malformed},
      {"adds a number, compressed", rule_data(R"("adds":1)"), true, Kind::malformed},
      {"removes an object", rule_data(R"("removes":{})"), false, Kind::malformed},
      {"adds a string, not compressed", rule_data("\"adds\":" + packed(rules)), false,
       Kind::malformed},
      {"adds twice", rule_data(R"("adds":[],"adds":[])"), false, Kind::malformed},
      {"trailing text", rule_data("") + " 1", false, Kind::malformed},
      {"broken JSON", R"({"source":8,"adds":[)", false, Kind::malformed},
      {"adds inflates to an array", rule_data("\"adds\":" + packed(rules) + ",\"removes\":[]"),
       true, Kind::uninterpreted},
      {"adds inflates to an array after whitespace", rule_data("\"adds\":" + packed(" \n[]")), true,
       Kind::uninterpreted},
      {"adds inflates to an object", rule_data("\"adds\":" + packed("{}")), true, Kind::malformed},
      {"adds inflates to nothing", rule_data("\"adds\":" + packed("")), true, Kind::malformed},
      {"adds inflates to broken JSON", rule_data("\"adds\":" + packed("[1,")), true,
       Kind::malformed},
      {"adds inflates to trailing text", rule_data("\"adds\":" + packed("[] 1")), true,
       Kind::malformed},
      {"adds inflates to invalid UTF-8", rule_data("\"adds\":" + packed("[\"\xfe\"]")), true,
       Kind::malformed},
      {"adds neither gzip nor zstd", rule_data(R"("adds":"abc")"), true, Kind::malformed},
      {"adds past the budget", rule_data("\"adds\":" + big), true, Kind::error},
      {"adds past the budget, removes malformed", rule_data("\"adds\":" + big + ",\"removes\":5"),
       true, Kind::error},
      {"removes past the budget", rule_data("\"adds\":[],\"removes\":" + big), true, Kind::error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedRecording recording = testing::one_event_recording(c.data, 3, c.compressed, 200);
    DecodedRecordingEvent decoded =
        decode_style_sheet_rule(recording, testing::only_view(recording));
    EXPECT_EQ(decoded.kind(), c.kind);
    if (c.kind != Kind::error) {
      EXPECT_EQ(decoded.label(), "style_sheet_rule");
    }
  }
}

// The array form [adds, removes]: an event decoded as incremental data never
// reaches it (its data must be an object with a source), the check still
// accepts it.
TEST(DecodeStyleSheetRule, ArrayForm) {
  struct Case {
    std::string_view data;
    Kind kind;
  };
  const Case cases[] = {
      {"[[]]", Kind::uninterpreted},
      {"[[], []]", Kind::uninterpreted},
      {"[null, [1]]", Kind::uninterpreted},
      {"[]", Kind::uninterpreted},
      {"[[], [], []]", Kind::malformed},
      {"[1]", Kind::malformed},
      {"null", Kind::malformed},
      {"\"x\"", Kind::malformed},
      {"", Kind::malformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    LoadedRecording recording = testing::one_event_recording(std::string(c.data), 3);
    EventView view = testing::only_view(recording);
    DecodedRecordingEvent decoded = decode_style_sheet_rule(recording, view);
    EXPECT_EQ(decoded.kind(), c.kind);
    EXPECT_EQ(decoded.label(), "style_sheet_rule");
  }
}

TEST(DecodeStyleSheetRule, InflationsStayCharged) {
  const std::string adds = "[1,2,3]";
  LoadedRecording recording = testing::one_event_recording(
      rule_data("\"adds\":" + packed(adds) + ",\"removes\":\"abc\""), 3, /*compressed=*/true, 500);
  DecodedRecordingEvent decoded = decode_event(recording, testing::only_view(recording));
  EXPECT_EQ(decoded.kind(), Kind::malformed);
  EXPECT_EQ(recording.budget.remaining, 500 - adds.size());
}

}  // namespace
}  // namespace corvane::recording
