/*
 * Checks the Timeline's JSON form. serialize_timeline writes the timeline into an open object, and
 * read_timeline reads it back through read_text, which keeps repeated keys so duplicates can be
 * reported. The write helper strips the wrapping object, so expected texts show the timeline
 * alone. Tests cover which members the writer leaves out, exact round trips of the golden
 * timeline, the reader's message for each malformed input, and lenient input forms that write back
 * as plain objects.
 */
#include <gtest/gtest.h>

#include "core/trace/trace.h"
#include "golden_trace.h"
#include "read_support.h"

namespace corvane::trace {
namespace {

using golden::failure;
using golden::read_text;

// The timeline's own object, without the "timeline" key.
std::string write(const Timeline& timeline) {
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  serialize_timeline(timeline, writer);
  writer.end_object();
  // A failed finish fails the test but the text is still returned, so the comparison that follows
  // is reported as well.
  EXPECT_TRUE(writer.finish().ok());
  // serialize_timeline writes a "timeline" member, so it needs an enclosing object. The prefix
  // {"timeline": and the final closing brace are cut off here.
  const std::string prefix = "{\"timeline\":";
  return out.substr(prefix.size(), out.size() - prefix.size() - 1);
}

// Times are written as floats (5 becomes 5.0) and win as an integer. window_id, pages and fidelity
// are written even when empty, while an empty offline list and absent capture and session links
// are left out.
TEST(TraceTimelineWriter, LeavesOutEmptyAndAbsentMembers) {
  Timeline timeline;
  timeline.t0 = 5;
  timeline.end_ms = 2;
  TabTimeline tab;
  tab.win = 1;
  tab.first_ms = 0;
  tab.last_ms = 2;
  timeline.tabs = {tab};
  EXPECT_EQ(
      write(timeline),
      R"({"t0":5.0,"end_ms":2.0,"tabs":[{"win":1,"window_id":"","first_ms":0.0,"last_ms":2.0,)"
      R"("pages":[],"fidelity":[]}],"presence":[],"focus":[],"quiet":[]})");

  // A default Capture writes as {}, and a link whose window id is nullopt omits window_id.
  timeline.capture = Capture{};
  timeline.next_session = SessionLink{"s", std::nullopt, 3};
  EXPECT_EQ(
      write(timeline),
      R"({"t0":5.0,"end_ms":2.0,"tabs":[{"win":1,"window_id":"","first_ms":0.0,"last_ms":2.0,)"
      R"("pages":[],"fidelity":[]}],"presence":[],"focus":[],"quiet":[],"capture":{},)"
      R"("next_session":{"session_id":"s","at_ms":3.0}})");
}

// The golden timeline must read back equal and also write back to the same bytes.
TEST(TraceTimelineReader, EveryWrittenTimelineReadsBackEqual) {
  const Timeline timeline = golden::golden_timeline();
  const std::string written = write(timeline);
  Result<Timeline> read = read_text(written, read_timeline);
  ASSERT_TRUE(read.ok()) << read.error().chain_text();
  EXPECT_EQ(read.value(), timeline);
  EXPECT_EQ(write(read.value()), written);
}

// The six members a timeline object needs. timeline_with adds a comma only when extra members
// follow.
constexpr std::string_view required =
    R"("t0":5,"end_ms":9,"tabs":[],"presence":[],"focus":[],"quiet":[])";

std::string timeline_with(std::string_view extra) {
  return "{" + std::string(required) + (extra.empty() ? "" : ",") + std::string(extra) + "}";
}

std::string tab_with(std::string_view tab) {
  return R"({"t0":5,"end_ms":9,"tabs":[)" + std::string(tab) +
         R"(],"presence":[],"focus":[],"quiet":[]})";
}

TEST(TraceTimelineReader, Messages) {
  struct Case {
    std::string name;
    std::string text;
    std::string want;  // "" when the timeline reads
  };
  // A timeline may also be an array of its members in order, with at least six values and at most
  // ten. Null is accepted for capture and the session links but not for lists. Integers pass where
  // f64 is expected, but 1.0 does not pass for usize. Unknown object keys are ignored. A fidelity
  // is a lowercase name or a one-key object.
  const Case cases[] = {
      {"plain", timeline_with(""), ""},
      {"not a record", "true", "invalid type: boolean `true`, expected struct Timeline"},
      {"no t0 and no end_ms", R"({"tabs":[],"presence":[],"focus":[],"quiet":[]})",
       "missing field `t0`"},
      {"no quiet", R"({"t0":1,"end_ms":2,"tabs":[],"presence":[],"focus":[]})",
       "missing field `quiet`"},
      {"six values", R"([1,2,[],[],[],[]])", ""},
      {"five values", R"([1,2,[],[],[]])",
       "invalid length 5, expected struct Timeline with 10 elements"},
      {"eleven values", R"([1,2,[],[],[],[],[],null,null,null,1])", "trailing characters"},
      {"capture null", timeline_with(R"("capture":null,"previous_session":null)"), ""},
      {"capture twice", timeline_with(R"("capture":{},"capture":{})"), "duplicate field `capture`"},
      {"offline null", timeline_with(R"("offline":null)"),
       "invalid type: null, expected a sequence"},
      {"presence null", R"({"t0":5,"end_ms":9,"tabs":[],"presence":null,"focus":[],"quiet":[]})",
       "invalid type: null, expected a sequence"},
      {"time a string", R"({"t0":"5","end_ms":9,"tabs":[],"presence":[],"focus":[],"quiet":[]})",
       "invalid type: string \"5\", expected f64"},
      {"span of integers", timeline_with(R"("offline":[[3,8]])"), ""},
      {"span of one", timeline_with(R"("offline":[[3]])"),
       "invalid length 1, expected struct Span with 2 elements"},
      {"focus span array",
       R"({"t0":5,"end_ms":9,"tabs":[],"presence":[],"focus":[[1,2,3]],"quiet":[]})",
       "invalid type: sequence, expected struct FocusSpan"},
      {"focus span extra key",
       R"({"t0":5,"end_ms":9,"tabs":[],"presence":[],"focus":[{"x":1,"win":1,"start_ms":0,"end_ms":1}],"quiet":[]})",
       ""},
      {"focus span without win",
       R"({"t0":5,"end_ms":9,"tabs":[],"presence":[],"focus":[{"start_ms":0}],"quiet":[]})",
       "missing field `win`"},
      {"focus span start twice",
       R"({"t0":5,"end_ms":9,"tabs":[],"presence":[],"focus":[{"win":1,"start_ms":0,"start_ms":0,"end_ms":1}],"quiet":[]})",
       "duplicate field `start_ms`"},
      {"focus span without end",
       R"({"t0":5,"end_ms":9,"tabs":[],"presence":[],"focus":[{"win":1,"start_ms":0}],"quiet":[]})",
       "missing field `end_ms`"},
      {"win negative", tab_with(R"([-1,"w",0,1,[],[]])"),
       "invalid value: integer `-1`, expected usize"},
      {"win 1.0", tab_with(R"([1.0,"w",0,1,[],[]])"),
       "invalid type: floating point `1.0`, expected usize"},
      {"win a string", tab_with(R"(["1","w",0,1,[],[]])"),
       "invalid type: string \"1\", expected usize"},
      {"tab of four", tab_with(R"([1,"w",0,1])"),
       "invalid length 5, expected struct TabTimeline with 7 elements"},
      {"tab of five", tab_with(R"([1,"w",0,1,[]])"),
       "invalid length 5, expected struct TabTimeline with 7 elements"},
      {"tab without pages",
       tab_with(R"({"win":1,"window_id":"w","first_ms":0,"last_ms":1,"fidelity":[]})"),
       "missing field `pages`"},
      {"hidden null",
       tab_with(
           R"({"win":1,"window_id":"w","first_ms":0,"last_ms":1,"hidden":null,"pages":[],"fidelity":[]})"),
       "invalid type: null, expected a sequence"},
      {"page of number and string", tab_with(R"([1,"w",0,1,[],[[0,"/a"]],[]])"), ""},
      {"page of string and number", tab_with(R"([1,"w",0,1,[],[["/a",0]],[]])"),
       "invalid type: string \"/a\", expected f64"},
      {"fidelity in capitals",
       tab_with(R"([1,"w",0,1,[],[],[{"fidelity":"Exact","start_ms":0,"end_ms":1}]])"),
       "unknown variant `Exact`, expected one of `exact`, `blind`, `dropped`, `stale`"},
      {"fidelity one-key object",
       tab_with(R"([1,"w",0,1,[],[],[{"fidelity":{"blind":null},"start_ms":0,"end_ms":1}]])"), ""},
      {"fidelity unknown key",
       tab_with(R"([1,"w",0,1,[],[],[{"fidelity":{"x":null},"start_ms":0,"end_ms":1}]])"),
       "unknown variant `x`, expected one of `exact`, `blind`, `dropped`, `stale`"},
      // The span keys are held until the object ends; the fidelity is read where it stands.
      {"span held past the fidelity",
       tab_with(R"([1,"w",0,1,[],[],[{"start_ms":"x","fidelity":"Bogus"}]])"),
       "unknown variant `Bogus`, expected one of `exact`, `blind`, `dropped`, `stale`"},
      {"span value checked at the end",
       tab_with(R"([1,"w",0,1,[],[],[{"start_ms":"x","fidelity":"exact","end_ms":1}]])"),
       "invalid type: string \"x\", expected f64"},
      {"session link without window id",
       timeline_with(R"("next_session":{"session_id":"s","window_id":null,"at_ms":1})"), ""},
      {"session link array", timeline_with(R"("previous_session":["s",null,1])"), ""},
      {"session link of one", timeline_with(R"("previous_session":["s"])"),
       "invalid length 1, expected struct SessionLink with 3 elements"},
      {"capture of one", timeline_with(R"("capture":[true])"), ""},
      {"capture of four", timeline_with(R"("capture":[true,[],[],1])"), "trailing characters"},
      {"capture mask null", timeline_with(R"("capture":{"mask_all_inputs":null})"), ""},
  };
  // failure gives "" when the read succeeds, so an empty want asserts success.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Timeline> read = read_text(c.text, read_timeline);
    EXPECT_EQ(failure(read), c.want);
  }
}

// In the array form the seventh value is offline, the eighth capture and the ninth
// previous_session. On writing, empty offline lists, null links and null window ids disappear, and
// span arrays become objects. The capture array's null and empty values are dropped, and its third
// value becomes recorder_options.
TEST(TraceTimelineReader, LenientFormsWriteBackPlain) {
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {R"([5,9,[],[[3,8]],[],[],[],{},{"session_id":"s","window_id":null,"at_ms":1}])",
       R"({"t0":5.0,"end_ms":9.0,"tabs":[],"presence":[{"start_ms":3.0,"end_ms":8.0}],"focus":[],)"
       R"("quiet":[],"capture":{},"previous_session":{"session_id":"s","at_ms":1.0}})"},
      {timeline_with(R"("offline":[],"capture":[null,[],["a"]],"next_session":null)"),
       R"({"t0":5.0,"end_ms":9.0,"tabs":[],"presence":[],"focus":[],"quiet":[],)"
       R"("capture":{"recorder_options":["a"]}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Timeline> read = read_text(c.text, read_timeline);
    ASSERT_TRUE(read.ok()) << read.error().chain_text();
    EXPECT_EQ(write(read.value()), c.written);
  }
}

}  // namespace
}  // namespace corvane::trace
