/*
 * Checks the recording loader end to end by loading inputs of every accepted form and comparing a
 * text summary with an expected string. The forms are decoded-event lines, arrays, artifacts,
 * PostHog lines with pairs and batches, and gzip or zstd bodies. `summary` renders each loaded
 * event through `event_view` as one line, and `load_summary` turns a failed load into "error: "
 * plus the error chain, so most cases are a single string comparison. `load_recording_taking` is
 * checked against `load_recording` on the same input, and a failing taken load must leave its
 * input string unchanged. Budget, UTF-8, surrogate repair, blob joining and `read_window_id` each
 * get their own cases.
 */
#include "core/recording/loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/recording/raw_json.h"
#include "core/recording/recording.h"
#include "core/text/text.h"
#include "support/compress.h"
#include "support/files.h"

namespace corvane::recording {
namespace {

using test_support::gzip;
using test_support::zstd;

// 64 MiB, which is 67108864 bytes; only the budget cases pass a smaller one.
constexpr std::uint64_t big_budget = 64ull << 20;

using test_support::read_fixture;

// One line per event: type, time, window, compression marker, data; then the
// malformed count when there is one.
std::string summary(const LoadedRecording& recording) {
  // Events come out in the order `recording.events` holds them, which the cases below expect to be
  // by timestamp, with equal times in input order.
  std::string out;
  for (std::size_t i = 0; i < recording.events.size(); ++i) {
    // The view gives the event's type, timestamp, window id text, compression flag and the raw
    // text of its data, with "null" when the event had none.
    const EventView view = event_view(recording, i, recording.events[i]);
    // Timestamps print as a JavaScript number would, so 2e3 shows as 2000 and 1001.5 stays 1001.5.
    out += std::to_string(view.event_type) + "@" + text::js_number_to_string(view.timestamp) +
           " w=" + std::string(view.window_id) + (view.compressed ? " cv" : "") + " " +
           std::string(view.data) + "\n";
  }
  // The malformed line is written only when the count is above zero, so an empty load with no
  // faults summarises to "".
  if (recording.malformed > 0) out += "malformed " + std::to_string(recording.malformed) + "\n";
  return out;
}

// The summary of a successful load, or "error: " and the chain.
std::string load_summary(std::string_view input, std::uint64_t max_bytes = big_budget) {
  // Only the budget is varied here; stretch settings are left to the loader.
  Result<LoadedRecording> loaded = load_recording(input, max_bytes);
  // The prefix keeps an error distinct from any summary, so an expected error is written in the
  // same string as an expected load.
  if (!loaded.ok()) return "error: " + loaded.error().chain_text();
  return summary(loaded.value());
}

// Events of several windows, out of time order, with equal timestamps and
// data of every shape the decoded forms carry.
const char* const decoded_events[] = {
    R"({"type":4,"timestamp":1000,"data":{"href":"https://example.com/a","width":800},"win":"tab-1"})",
    R"({"type":2,"timestamp":1001.5,"data":{"node":{"id":1,"childNodes":[{"id":2,"textContent":"caf\u00e9 \"q\" ☕"}]}},"win":"tab-1"})",
    R"({"type":3,"timestamp":900,"data":{"source":2,"type":2,"id":7,"x":1.25,"y":-3},"win":"tab-2"})",
    R"({"type":3,"timestamp":1001.5,"data":[1,2,[3,{"deep":[[[]]]}]],"win":"tab-1"})",
    R"({"type":5,"timestamp":1001.5,"win":""})",
    R"({"type":6,"timestamp":2e3,"data":null,"win":"tab-2"})",
    R"({"win":"tab-3","data":"text \\ with escapes \ud83d\ude00","timestamp":3000,"type":5})",
};

// The separator goes only between events, never after the last. Wrapped in brackets with ",\n " it
// makes a pretty-printed JSON array of the same events.
std::string as_lines(std::string_view separator = "\n") {
  std::string out;
  for (const char* event : decoded_events) {
    if (!out.empty()) out += separator;
    out += event;
  }
  return out;
}

// Every form here must summarise exactly as the plain lines do, so a difference points at the
// form's own reader.
TEST(LoadRecording, EveryDecodedFormLoadsTheSameEvents) {
  const std::string lines = as_lines();
  const std::string array = "[" + as_lines(",\n ") + "]";
  // Half the byte length can fall inside an event, so the two gzip members and zstd frames must be
  // decoded as one stream before lines are split.
  const std::size_t half = lines.size() / 2;
  const struct {
    const char* name;
    std::string input;
  } forms[] = {
      {"array", array},
      {"lines", lines},
      {"lines with CRLF and blank lines", "\r\n" + as_lines("\r\n\r\n") + "\r\n"},
      {"gzip lines", gzip(lines)},
      {"gzip in two members", gzip(lines.substr(0, half)) + gzip(lines.substr(half))},
      {"gzip array", gzip(array)},
      {"zstd lines", zstd(lines)},
      {"zstd in two frames", zstd(lines.substr(0, half)) + zstd(lines.substr(half))},
      {"artifact",
       R"({"schema_version":1,"kind":"recording","source":{"provider":"file"},"events":)" + array +
           "}"},
  };
  // The expected order sorts by time: the tab-2 event at 900 comes first, and the three events at
  // 1001.5 keep the order they have in the input.
  const std::string want = load_summary(lines);
  EXPECT_EQ(want,
            "3@900 w=tab-2 {\"source\":2,\"type\":2,\"id\":7,\"x\":1.25,\"y\":-3}\n"
            "4@1000 w=tab-1 {\"href\":\"https://example.com/a\",\"width\":800}\n"
            "2@1001.5 w=tab-1 {\"node\":{\"id\":1,\"childNodes\":[{\"id\":2,\"textContent\":"
            "\"caf\\u00e9 \\\"q\\\" ☕\"}]}}\n"
            "3@1001.5 w=tab-1 [1,2,[3,{\"deep\":[[[]]]}]]\n"
            "5@1001.5 w= null\n"
            "6@2000 w=tab-2 null\n"
            "5@3000 w=tab-3 \"text \\\\ with escapes \\ud83d\\ude00\"\n");
  // Each form is loaded twice, once for the summary and once to inspect the fields the summary
  // leaves out.
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    EXPECT_EQ(load_summary(form.input), want);
    Result<LoadedRecording> loaded = load_recording(form.input, big_budget);
    // The window order is tab-1, tab-2, "", tab-3, which is input order, not time order: tab-2
    // holds the earliest event but is seen second.
    ASSERT_TRUE(loaded.ok());
    // Windows are numbered in order of first appearance in the input.
    EXPECT_THAT(loaded.value().window_ids, ::testing::ElementsAre("tab-1", "tab-2", "", "tab-3"));
    // One entry per window, four here, each 100.
    EXPECT_EQ(loaded.value().next_node_ids, std::vector<std::int64_t>(4, 100));
    // None of these events carries wireframes, so no states are built.
    EXPECT_FALSE(loaded.value().states.has_value());
  }
}

// The same fixture events, read once as one array and once as one element per line, must load
// alike.
TEST(LoadRecording, RrwebArrayAndTheSameEventsPerLineLoadAlike) {
  const std::string array = read_fixture("realdata/rrweb-player-demo.json");
  // The raw array parser yields each element's own text, so the lines version holds byte-for-byte
  // the same events.
  Result<std::vector<std::string_view>> elements = parse_raw_array(array);
  ASSERT_TRUE(elements.ok());
  std::string lines;
  for (std::string_view element : elements.value()) lines += std::string(element) + "\n";

  Result<LoadedRecording> from_array = load_recording(array, big_budget);
  Result<LoadedRecording> from_lines = load_recording(lines, big_budget);
  ASSERT_TRUE(from_array.ok()) << from_array.error().chain_text();
  ASSERT_TRUE(from_lines.ok()) << from_lines.error().chain_text();
  // The fixture holds 272 elements, all of which become events with none malformed.
  EXPECT_EQ(from_array.value().events.size(), 272u);
  EXPECT_EQ(from_array.value().malformed, 0u);
  EXPECT_EQ(summary(from_array.value()), summary(from_lines.value()));
  // Every element became an event in the one window without an id, and its
  // data is the element's own "data" value.
  EXPECT_THAT(from_array.value().window_ids, ::testing::ElementsAre(""));
  // The first element is probed on its own to get its "data" text for comparison with event 0.
  Result<EventProbe> first = read_event_probe(elements.value()[0]);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(first.value().data.has_value());
  const LoadedRecording& recording = from_array.value();
  // Event 0 after sorting is expected to be the array's first element, and its view's data is that
  // element's raw "data" value.
  EXPECT_EQ(event_view(recording, 0, recording.events[0]).data, *first.value().data);
}

// Each fixture in realdata except the markdown notes must load with at least one event and no
// malformed lines.
TEST(LoadRecording, EveryRealRecordingLoads) {
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(CORVANE_FIXTURES) + "/realdata")) {
    // Markdown files there are notes, not recordings, and would fail to load.
    if (entry.path().extension() == ".md") continue;
    SCOPED_TRACE(entry.path().filename().string());
    const std::string input = read_fixture("realdata/" + entry.path().filename().string());
    Result<LoadedRecording> loaded = load_recording(input, big_budget);
    ASSERT_TRUE(loaded.ok()) << loaded.error().chain_text();
    EXPECT_FALSE(loaded.value().events.empty());
    EXPECT_EQ(loaded.value().malformed, 0u);
    // Taking the input's own buffer instead of a copy loads the same.
    std::string taken_input = input;
    // The copy made just above is what gets taken, so `input` stays available for comparison.
    Result<LoadedRecording> taken = load_recording_taking(taken_input, big_budget);
    ASSERT_TRUE(taken.ok()) << taken.error().chain_text();
    EXPECT_EQ(summary(taken.value()), summary(loaded.value()));
  }
  Result<LoadedRecording> lines =
      load_recording(read_fixture("realdata/posthog-web-snapshot-lines.jsonl"), big_budget);
  ASSERT_TRUE(lines.ok());
  EXPECT_EQ(lines.value().window_ids.size(), 2u);
}

// A load from the input's own buffer that fails leaves the input as it was.
TEST(LoadRecording, TakingTheInputKeepsItOnFailure) {
  // An array of decoded events whose last element is not one.
  std::string failing = "[";
  // One hundred good decoded events come first, so the failure only shows at the last element,
  // after much of the input has been read.
  for (int i = 0; i < 100; ++i) failing += std::string(decoded_events[0]) + ",";
  // A string type fails a decoded event, so the whole decoded array fails rather than dropping one
  // event.
  failing += R"({"type":"x","timestamp":1,"win":"a"}])";
  std::string input = failing;
  Result<LoadedRecording> taken = load_recording_taking(input, big_budget);
  ASSERT_FALSE(taken.ok());
  // The taken load must fail with the same error chain as a load from a copy.
  EXPECT_EQ("error: " + taken.error().chain_text(), load_summary(failing));
  // On failure the taken string must be handed back unchanged.
  EXPECT_EQ(input, failing);
}

// Mobile content is found wherever the one event that carries it stands: in
// every form a body can take, after events without it, and in the last
// stretch of a text big enough to be read on several threads. The same
// bodies with the key misspelt load as web recordings.
TEST(LoadRecording, FindsMobileContentInEveryForm) {
  // A "wireframes" key in an event's data is what these cases treat as mobile content.
  const std::string mobile_data =
      R"({"wireframes":[{"id":20,"width":1,"height":1}],"initialOffset":{"top":0,"left":0}})";
  // Builds a type 2 event at time 5000 with the given data, plus whatever window field the form
  // uses.
  const auto event = [](const std::string& data, const std::string& window_field) {
    return R"({"type":2,"timestamp":5000,"data":)" + data + window_field + "}";
  };
  const std::string web_line =
      R"({"type":3,"timestamp":10,"data":{"source":2,"type":2,"id":7},"windowId":"w"})";
  // At least 5 MiB of web lines, so the lone mobile event appended last sits in the final stretch
  // when the loader splits the text across threads.
  std::string big;
  while (big.size() < (std::size_t{5} << 20)) big += web_line + "\n";

  // Each body puts the one data-carrying event in a different form: decoded line or array, PostHog
  // lone, pair or batch line, rrweb array, artifact, gzip, or after a big text.
  const auto bodies = [&](const std::string& data) {
    const std::string decoded = event(data, R"(,"win":"w")");
    const std::string lone = event(data, R"(,"windowId":"w")");
    const std::string bare = event(data, "");
    return std::vector<std::pair<std::string, std::string>>{
        {"decoded lines", std::string(decoded_events[0]) + "\n" + decoded},
        {"decoded array", "[" + std::string(decoded_events[0]) + "," + decoded + "]"},
        {"lone event lines", web_line + "\n" + lone},
        {"pair line", web_line + "\n[\"w\"," + bare + "]"},
        {"batch line", web_line + "\n{\"window_id\":\"w\",\"data\":[" + bare + "]}"},
        {"rrweb array", "[" + bare + "]"},
        {"artifact", R"({"schema_version":1,"kind":"recording","source":{"provider":"file"},)"
                     R"("events":[)" +
                         decoded + "]}"},
        {"gzip lines", gzip(web_line + "\n" + lone)},
        {"big text, last line", big + lone},
    };
  };
  // "wireframes" is 10 bytes, so replacing those 10 bytes with "wirefrumes" leaves the rest of the
  // body the same length and shape.
  std::string misspelt = mobile_data;
  misspelt.replace(misspelt.find("wireframes"), 10, "wirefrumes");
  // Each body is loaded once with the real key, where states must appear, and once misspelt, where
  // the load must be a plain web recording.
  for (const auto& [data, mobile] : {std::pair{mobile_data, true}, std::pair{misspelt, false}}) {
    for (const auto& [name, body] : bodies(data)) {
      SCOPED_TRACE(name + (mobile ? " (mobile)" : " (web)"));
      Result<LoadedRecording> loaded = load_recording(body, big_budget);
      ASSERT_TRUE(loaded.ok()) << loaded.error().chain_text();
      EXPECT_EQ(loaded.value().states.has_value(), mobile);
      std::string taken_input = body;
      Result<LoadedRecording> taken = load_recording_taking(taken_input, big_budget);
      ASSERT_TRUE(taken.ok()) << taken.error().chain_text();
      EXPECT_EQ(taken.value().states.has_value(), mobile);
    }
  }
}

// Each case gives an input and the exact summary or error the format rules lead to.
TEST(LoadRecording, RecognisesFormsAsTheFormatDefines) {
  struct Case {
    const char* name;
    std::string input;
    std::string want;  // summary, or "error: " and the chain
  };
  const std::string event = R"({"type":3,"timestamp":7,"data":{"a":1},"win":"w"})";
  // A single NUL byte, used to show that U+0000 does not count as blank space.
  const std::string nul(1, '\0');
  // The UTF-8 byte-order mark, accepted only at the very start of the text.
  const std::string bom = "\xEF\xBB\xBF";
  // A body that fails as an artifact or decoded array is reread as PostHog lines wherever its
  // cases say "one PostHog line". A recognised artifact of another kind or version stops with an
  // error. Positions in errors are counted within the failing event.
  const Case cases[] = {
      {"empty input", "", ""},
      {"only white space", " \n\t\u00a0\r\n ", ""},
      {"empty array", "[]", ""},
      {"events without header", R"({"events":[]})", ""},
      {"artifact with header",
       R"({"schema_version":1,"kind":"recording","events":[)" + event + "]}",
       "3@7 w=w {\"a\":1}\n"},
      {"header in either order",
       R"({"events":[)" + event + R"(],"kind":"recording","schema_version":1})",
       "3@7 w=w {\"a\":1}\n"},
      {"trace artifact", R"({"schema_version":3,"kind":"trace","events":[]})",
       "error: invalid recording artifact: expected a Recording artifact, got Trace"},
      {"trace artifact without events",
       R"({"schema_version":3,"kind":"trace","app":"shop","actions":[]})",
       "error: invalid recording artifact: expected a Recording artifact, got Trace"},
      {"session artifact without events", R"({"kind":"session","schema_version":1})",
       "error: invalid recording artifact: expected a Recording artifact, got Session"},
      {"recording of another version", R"({"schema_version":2,"kind":"recording","events":[]})",
       "error: invalid recording artifact: unsupported Recording schema version 2 (this build "
       "reads 1)"},
      {"kind without version", R"({"kind":"recording","events":[]})",
       "error: invalid recording artifact: invalid Recording artifact"},
      {"null header keys", R"({"kind":null,"schema_version":null,"events":[]})", ""},
      {"artifact whose events do not read",
       R"({"schema_version":1,"kind":"recording","events":[{"type":1}]})",
       "error: invalid recording artifact: missing field `timestamp` at line 1 column 60"},
      {"artifact of another kind whose events do not read",
       R"({"kind":"trace","schema_version":3,"events":[{"type":1}]})",
       "error: invalid recording artifact: expected a Recording artifact, got Trace"},
      {"header after events that read",
       R"({"events":[{"type":1,"timestamp":1,"win":"w"}],"kind":"recording","schema_version":2})",
       "error: invalid recording artifact: unsupported Recording schema version 2 (this build "
       "reads 1)"},
      {"artifact that is not JSON after its events: one PostHog line",
       R"({"events":[{"type":1}],"schema_version":1,"kind":"recording","x":tru})", "malformed 1\n"},
      {"kind twice after events that read: one PostHog line",
       R"({"events":[{"type":1,"timestamp":1,"win":"w"}],"kind":"recording","kind":"recording",)"
       R"("schema_version":1})",
       ""},
      {"artifact followed by a line: PostHog lines",
       "{\"events\":[{\"type\":1,\"timestamp\":1,\"win\":\"w\"}],\"kind\":\"recording\","
       "\"schema_version\":1}\n{\"type\":2,\"timestamp\":2}",
       "2@2 w= null\n"},
      {"null events: one PostHog line", R"({"events":null})", ""},
      {"events twice: one PostHog line", R"({"events":[],"events":[]})", ""},
      {"pretty-printed artifact",
       "{\n  \"schema_version\": 1,\n  \"kind\": \"recording\",\n  \"events\": [\n    " + event +
           "\n  ]\n}\n",
       "3@7 w=w {\"a\":1}\n"},
      {"decoded array with a numeric window",
       "[" + event + "," + event + R"(,{"type":3,"timestamp":7,"win":5}])",
       "error: invalid recording event: invalid type: integer `5`, expected a string at line 1 "
       "column 31"},
      {"decoded array whose event fails, then a fault: one PostHog line",
       R"([{"type":1,"win":"w"},{"type":1,"timestamp":1,"win":"w"},x])", "malformed 1\n"},
      {"decoded array failing after events that read: the error's position is the event's",
       "[" + event + R"(,{"type":3,"win":"w"},{"type":"x"}])",
       "error: invalid recording event: missing field `timestamp` at line 1 column 21"},
      {"decoded array with a long positional event on a later line",
       "[" + event + ",\n " + event + ",\n [3,7,null,\"w\",5]]",
       "error: invalid recording event: trailing characters at line 1 column 15"},
      {"decoded lines with a bad line after leading blank lines",
       "\n\n" + event + "\n{\"type\":1}\n",
       "error: invalid event on line 2: missing field `timestamp` at line 1 column 11"},
      {"decoded lines after a first line that is not JSON", "not json\n" + event,
       "error: invalid event on line 1: expected value at line 1 column 2"},
      {"first line with win twice: snapshot lines",
       "{\"win\":\"a\",\"win\":\"b\",\"type\":1,\"timestamp\":1}\n"
       "{\"type\":2,\"timestamp\":2,\"win\":\"c\"}",
       "1@1 w= null\n2@2 w= null\n"},
      {"decoded lines after a first object that is not JSON",
       "{\"win\":\"a\",\"type\":1,\"timestamp\":1,}\n{\"type\":2,\"timestamp\":2,\"win\":\"c\"}",
       "error: invalid event on line 1: key must be a string at line 1 column 35"},
      {"a null window still makes decoded lines", R"({"type":1,"timestamp":1,"win":null})",
       "error: invalid event on line 1: invalid type: null, expected a string at line 1 column 31"},
      {"a null window still makes a decoded array", R"([{"type":1,"timestamp":1,"win":null}])",
       "error: invalid recording event: invalid type: null, expected a string at line 1 column "
       "31"},
      {"decoded lines with blank lines inside", event + "\n\n  \n" + event,
       "3@7 w=w {\"a\":1}\n3@7 w=w {\"a\":1}\n"},
      {"array of arrays: one pair line of one element", "[[3,7,{\"a\":1},\"w\"]]", "malformed 1\n"},
      {"lone PostHog event", R"({"type":2,"timestamp":5,"data":{"x":[1]},"windowId":"w"})",
       "2@5 w=w {\"x\":[1]}\n"},
      {"pair line", R"(["w",{"type":3,"timestamp":1,"data":{}}])", "3@1 w=w {}\n"},
      {"pair of one element", R"(["w"])", "malformed 1\n"},
      {"pair with a numeric window and a third element",
       "[1,{\"type\":3,\"timestamp\":1},\"extra\"]\n", "3@1 w=1 null\n"},
      {"batch with both window keys",
       R"({"window_id":"a","windowId":"b","data":[{"type":3,"timestamp":1}]})", "3@1 w=a null\n"},
      {"batch with a null window_id",
       R"({"window_id":null,"windowId":"b","data":[{"type":3,"timestamp":1}]})", "3@1 w=b null\n"},
      {"batch without window keys", R"({"data":[{"type":3,"timestamp":1},5,"x"]})",
       "3@1 w= null\n"},
      {"lone event names its window by windowId only",
       R"({"type":3,"timestamp":1,"window_id":"a"})", "3@1 w= null\n"},
      {"windowId true", R"({"type":3,"timestamp":1,"windowId":true})", "3@1 w=true null\n"},
      {"windowId false", R"({"type":3,"timestamp":1,"windowId":false})", "3@1 w= null\n"},
      {"windowId array", R"({"type":3,"timestamp":1,"windowId":[1,null,"a"]})",
       "3@1 w=1,,a null\n"},
      {"compression marker", R"({"type":3,"timestamp":1,"cv":"2024-10"})", "3@1 w= cv null\n"},
      {"escaped compression marker", R"({"type":3,"timestamp":1,"cv":"2024\u002d10"})",
       "3@1 w= cv null\n"},
      {"other markers",
       "{\"type\":3,\"timestamp\":1,\"cv\":\"2024-11\"}\n{\"type\":3,\"timestamp\":2,\"cv\":202410}"
       "\n",
       "3@1 w= null\n3@2 w= null\n"},
      {"largest type", R"({"type":4294967295,"timestamp":1})", "4294967295@1 w= null\n"},
      {"type past 32 bits", R"({"type":4294967296,"timestamp":1})", "malformed 1\n"},
      {"types and times that drop the event",
       "{\"type\":-1,\"timestamp\":1}\n{\"type\":2.5,\"timestamp\":1}\n{\"type\":\"2\","
       "\"timestamp\":1}\n"
       "{\"type\":null,\"timestamp\":1}\n{\"type\":2,\"timestamp\":\"1\"}\n{\"type\":1e1,"
       "\"timestamp\":1}\n",
       ""},
      {"lines that are not events",
       "nonsense\n[1,\n{\"type\":1,\n{\"type\":1,\"type\":2,\"timestamp\":1}\n{\"type\":1,"
       "\"timestamp\":1} x\n",
       "malformed 5\n"},
      {"equal times keep input order across lines and batches",
       "{\"type\":1,\"timestamp\":5,\"windowId\":\"a\"}\n"
       "{\"windowId\":\"b\",\"data\":[{\"type\":2,\"timestamp\":5},{\"type\":3,\"timestamp\":4}]}\n"
       "[\"c\",{\"type\":4,\"timestamp\":5}]\n",
       "3@4 w=b null\n1@5 w=a null\n2@5 w=b null\n4@5 w=c null\n"},
      {"top-level value that is not an object or array", "42", "malformed 1\n"},
      // U+0000 is not white space: a line that starts with it is not blank.
      {"snapshot line starting with a NUL byte",
       "{\"type\":3,\"timestamp\":1}\n" + nul + "{\"type\":3,\"timestamp\":2}\n" + nul + "\n",
       "3@1 w= null\nmalformed 2\n"},
      {"decoded-event line starting with a NUL byte", event + "\n" + nul + event,
       "error: invalid event on line 2: expected value at line 1 column 1"},
      // A byte-order mark at the start of the text is read as if absent.
      {"artifact after a byte-order mark",
       bom + R"({"schema_version":1,"kind":"recording","events":[)" + event + "]}",
       "3@7 w=w {\"a\":1}\n"},
      {"event array after a byte-order mark", bom + "[" + event + "]", "3@7 w=w {\"a\":1}\n"},
      {"decoded lines after a byte-order mark", bom + event + "\n" + event,
       "3@7 w=w {\"a\":1}\n3@7 w=w {\"a\":1}\n"},
      {"snapshot lines after a byte-order mark", bom + "{\"type\":3,\"timestamp\":1}\n",
       "3@1 w= null\n"},
      {"a byte-order mark later on is no white space", "[" + bom + event + "]", "malformed 1\n"},
  };
  // `SCOPED_TRACE` names the case, so a failing comparison shows which input it came from.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(load_summary(c.input), c.want);
  }
}

// Batch and pair lines: each event of the line is probed as the line is
// read. An event that is JSON but no event (a key given twice) is counted on
// its own; a line that is not JSON anywhere is one malformed line that adds
// no event and no window.
TEST(LoadRecording, BatchAndPairLinesCountTheirFaultsAsTheLineReads) {
  // Same layout as the form cases: an input and its expected summary or error.
  struct Case {
    const char* name;
    std::string input;
    std::string want;
  };
  // A key given twice spoils only that event and adds one to the malformed count. Any JSON fault
  // on the line, in an event or around it, makes the whole line one malformed line with no events.
  const Case cases[] = {
      {"event with a key twice among good ones",
       R"({"window_id":"a","data":[{"type":1,"timestamp":1},{"type":2,"type":2,"timestamp":2},)"
       R"({"type":3,"timestamp":3,"data":{"k":[1]}}]})",
       "1@1 w=a null\n3@3 w=a {\"k\":[1]}\nmalformed 1\n"},
      {"event that is not JSON spoils the line",
       R"({"window_id":"a","data":[{"type":1,"timestamp":1},{"type":2,"timestamp":2,"data":{"x":01}}]})",
       "malformed 1\n"},
      {"event with a key twice and a fault after it",
       R"({"window_id":"a","data":[{"type":2,"type":2,"timestamp":2,"data":[1,]}]})",
       "malformed 1\n"},
      {"fault after the batch", R"({"window_id":"a","data":[{"type":1,"timestamp":1}],"cv":tru})",
       "malformed 1\n"},
      {"data twice", R"({"window_id":"a","data":[{"type":1,"timestamp":1}],"data":[]})",
       "malformed 1\n"},
      {"window after the batch",
       R"({"data":[{"type":1,"timestamp":1,"windowId":"x"}],"windowId":"b"})", "1@1 w=b null\n"},
      {"events past 32 bits, without a time and not objects",
       R"({"window_id":"a","data":[{"type":4294967296,"timestamp":1},{"type":1},null,[{"type":1,"timestamp":1}]]})",
       "malformed 1\n"},
      {"empty batch", R"({"window_id":"a","data":[]})", ""},
      {"pair whose event has a key twice", R"(["a",{"type":1,"timestamp":1,"timestamp":2}])",
       "malformed 1\n"},
      {"pair whose event is not JSON", R"(["a",{"type":1,"timestamp":1,}])", "malformed 1\n"},
      {"pair with a fault after the event", R"(["a",{"type":1,"timestamp":1},[}])",
       "malformed 1\n"},
      {"pair with trailing text", R"(["a",{"type":1,"timestamp":1}] x)", "malformed 1\n"},
      {"pair with a null window", R"([null,{"type":1,"timestamp":1}])", "1@1 w= null\n"},
      {"pair whose event is not an object", R"(["a",[{"type":1,"timestamp":1}]])", ""},
  };
  // Each case loads on its own, so counts and windows do not carry over between them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(load_summary(c.input), c.want);
  }
  // A line that does not read names no window, even one whose events read.
  Result<LoadedRecording> loaded = load_recording(
      "{\"window_id\":\"a\",\"data\":[{\"type\":1,\"timestamp\":1}],\"x\":}\n"
      "[\"b\",{\"type\":1,\"timestamp\":2,\"data\":[}]\n"
      "{\"windowId\":\"c\",\"type\":1,\"timestamp\":3}\n"
      "[\"b\",{\"type\":1,\"timestamp\":4}]\n"
      "{\"window_id\":\"a\",\"data\":[{\"type\":1,\"timestamp\":5}]}\n",
      big_budget);
  // The first two lines fail as JSON, so their windows "a" and "b" are not named there.
  ASSERT_TRUE(loaded.ok());
  EXPECT_THAT(loaded.value().window_ids, ::testing::ElementsAre("c", "b", "a"));
  // One malformed count for each of the two lines that do not read.
  EXPECT_EQ(loaded.value().malformed, 2u);
}

// A decoded-looking array whose elements carry no "win" is read as an rrweb event array.
TEST(LoadRecording, RrwebEventArraysReadEachElementAsAnEvent) {
  // Without "win" the elements are events of their own "windowId" window;
  // nothing is dropped and nothing becomes a window id by accident.
  const std::string array = R"([{"type":4,"timestamp":2,"data":{"href":"h"}},)"
                            R"({"type":3,"timestamp":1,"data":{"source":1},"windowId":"w2"},)"
                            R"(7,{"type":"x","timestamp":3},{"type":5,"timestamp":4,"type":5}])";
  // The two well-formed events load sorted by time. The one malformed count is the element with
  // "type" given twice. The number 7 and the string type are dropped without counting, as the
  // batch and type cases above do.
  EXPECT_EQ(load_summary(array), "3@1 w=w2 {\"source\":1}\n4@2 w= {\"href\":\"h\"}\nmalformed 1\n");
  // An element that is not JSON makes the body no array: it is read as
  // the one snapshot line it is, and none of its events count.
  EXPECT_EQ(load_summary(R"([{"type":1,"timestamp":1},{"type":2,"timestamp":2,"data":[1,]}])"),
            "malformed 1\n");
  // Text after the closing bracket means the body is no array, so it is read as one malformed
  // PostHog line.
  EXPECT_EQ(load_summary(R"([{"type":1,"timestamp":1},{"type":2,"type":2}] x)"), "malformed 1\n");
  // A first element with "win" twice is neither form; it is read as the
  // PostHog line it then is.
  EXPECT_EQ(load_summary(R"([{"win":"a","win":"b"}, {"type":1,"timestamp":1}])"),
            "1@1 w=[object Object] null\n");
}

// Budgets count decoded bytes, compressed or not.
TEST(LoadRecording, BudgetBoundsPlainAndCompressedInput) {
  constexpr std::uint64_t mib = 1 << 20;
  std::string exact = "[]";
  // "[]" padded with spaces to exactly 1048576 bytes, the budget itself.
  exact.resize(mib, ' ');
  Result<LoadedRecording> loaded = load_recording(exact, mib);
  ASSERT_TRUE(loaded.ok());
  // A text of exactly the budget fits and leaves nothing.
  EXPECT_EQ(loaded.value().budget.remaining, 0u);
  EXPECT_EQ(loaded.value().budget.total, mib);

  // One byte over the budget is an error, and gzip or zstd of it fails the same way once decoded.
  const std::string over = exact + " ";
  EXPECT_EQ(load_summary(over, mib), "error: recording decodes to more than 1048576 bytes");
  // The gzip body is far smaller than a MiB, but the budget is met only by its 1048576 decoded
  // bytes, which just fit.
  EXPECT_EQ(load_summary(gzip(exact), mib), "");
  EXPECT_EQ(load_summary(gzip(over), mib), "error: recording decodes to more than 1048576 bytes");
  EXPECT_EQ(load_summary(zstd(over), mib), "error: recording decodes to more than 1048576 bytes");

  // A budget of nothing takes only nothing.
  EXPECT_EQ(load_summary("", 0), "");
  // An empty gzip stream decodes to nothing, which fits a zero budget.
  EXPECT_EQ(load_summary(gzip(""), 0), "");
  EXPECT_EQ(load_summary(" ", 0), "error: recording decodes to more than 0 bytes");
  EXPECT_EQ(load_summary(gzip(" "), 0), "error: recording decodes to more than 0 bytes");

  // "[]" takes 2 of the 10 bytes, leaving 8.
  Result<LoadedRecording> part = load_recording("[]", 10);
  ASSERT_TRUE(part.ok());
  EXPECT_EQ(part.value().budget.remaining, 8u);
}

TEST(LoadRecording, RejectsTextThatIsNotUtf8) {
  // A 0xFF byte can never appear in UTF-8, so the text is rejected before any form is tried.
  EXPECT_EQ(load_summary("[\"\xff\"]"), "error: recording is not UTF-8");
  // The check runs on decoded text: the lone 0xC3 lead byte inside the gzip body fails after
  // decompression.
  EXPECT_EQ(load_summary(gzip("{\"a\":\"\xc3\"}")), "error: recording is not UTF-8");
  // The two gzip magic bytes with nothing after them start a stream that never completes.
  EXPECT_EQ(load_summary("\x1f\x8b"),
            "error: corrupt compressed content: incomplete deflate stream");
}

TEST(LoadRecording, RepairsLoneSurrogateEscapesInTheText) {
  Result<LoadedRecording> loaded =
      load_recording(R"({"type":3,"timestamp":1,"data":"\ud800 \ud83d\ude00"})", big_budget);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(summary(loaded.value()), "3@1 w= \"\\ufffd \\ud83d\\ude00\"\n");
}

// Blobs are joined with a newline between them and always read as PostHog lines.
TEST(LoadRecordingFromBlobs, JoinsTheTextsAsPostHogLines) {
  const std::vector<std::string> blobs = {
      R"({"type":3,"timestamp":2,"windowId":"a"})",
      R"({"windowId":"b","data":[{"type":2,"timestamp":1}]})",
  };
  Result<LoadedRecording> loaded = load_recording_from_blobs(blobs, big_budget);
  ASSERT_TRUE(loaded.ok());
  // Events sort by time across blobs: the batch's event at 1 comes before the lone event at 2.
  EXPECT_EQ(summary(loaded.value()), "2@1 w=b null\n3@2 w=a null\n");
  // The joined text has no newline after the last blob.
  EXPECT_EQ(loaded.value().text, blobs[0] + "\n" + blobs[1]);
  // Windows follow first appearance in the joined text, so "a" comes before "b" even though "b"
  // holds the earlier event.
  EXPECT_THAT(loaded.value().window_ids, ::testing::ElementsAre("a", "b"));

  // No form decision: a decoded-event line is read as a PostHog line.
  const std::vector<std::string> decoded = {R"({"type":3,"timestamp":2,"win":"x"})"};
  Result<LoadedRecording> as_posthog = load_recording_from_blobs(decoded, big_budget);
  ASSERT_TRUE(as_posthog.ok());
  // "win" is no window key for PostHog lines, so the event lands in the window without an id.
  EXPECT_EQ(summary(as_posthog.value()), "3@2 w= null\n");

  // No blobs give an empty text and no events, without an error.
  Result<LoadedRecording> none = load_recording_from_blobs({}, big_budget);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.value().events.empty());
  EXPECT_EQ(none.value().text, "");
}

// The join of 10 and 20 bytes with one newline is 31 bytes.
TEST(LoadRecordingFromBlobs, ChargesTheJoinedLength) {
  const std::vector<std::string> blobs = {std::string(10, ' '), std::string(20, ' ')};
  // A budget of exactly 31 fits and leaves nothing.
  Result<LoadedRecording> fits = load_recording_from_blobs(blobs, 31);
  ASSERT_TRUE(fits.ok());
  EXPECT_EQ(fits.value().budget.remaining, 0u);
  EXPECT_EQ(fits.value().budget.total, 31u);
  // At 30 the joined length is one byte over.
  Result<LoadedRecording> over = load_recording_from_blobs(blobs, 30);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().chain_text(), "recording decodes to more than 30 bytes");
  // The 0xFE byte is not UTF-8, so the joined text is rejected as a whole.
  const std::vector<std::string> bad = {"{\"type\":1,\"timestamp\":1,\"data\":\"\xfe\"}"};
  Result<LoadedRecording> not_utf8 = load_recording_from_blobs(bad, big_budget);
  ASSERT_FALSE(not_utf8.ok());
  EXPECT_EQ(not_utf8.error().chain_text(), "recording is not UTF-8");
}

// Any raw JSON value, or none, becomes window id text.
TEST(ReadWindowId, TurnsAnyJsonValueIntoText) {
  struct Case {
    std::optional<std::string_view> raw;
    const char* want;
  };
  // An array nested 130 levels deep, which gives empty text.
  std::string deep(130, '[');
  deep += std::string(130, ']');
  // Absent, "", null, false and [null] all give empty text, while true gives "true". Numbers print
  // in shortest form, so 1.50 gives 1.5 and 1e21 gives 1e+21. Objects give "[object Object]", and
  // escapes in strings are decoded.
  const Case cases[] = {
      {std::nullopt, ""}, {"\"\"", ""},
      {"null", ""},       {"false", ""},
      {"true", "true"},   {"1", "1"},
      {"1.50", "1.5"},    {"\"w\\\"x\"", "w\"x"},
      {"[null]", ""},     {"{\"a\":1}", "[object Object]"},
      {"1e21", "1e+21"},  {deep, ""},
  };
  for (const Case& c : cases) {
    // An absent value is traced as "none".
    SCOPED_TRACE(c.raw ? std::string(*c.raw) : "none");
    EXPECT_EQ(read_window_id(c.raw), c.want);
  }
}

}  // namespace
}  // namespace corvane::recording
