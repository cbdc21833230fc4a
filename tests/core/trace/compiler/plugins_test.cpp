// The console and network plugins: rows, effects, error flags and late
// attribution, the message text, extension payloads, and the request reader.
#include "core/trace/compiler/plugins.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "compile_support.h"
#include "core/recording/event.h"
#include "core/recording/event_view.h"
#include "core/trace/compiler/network.h"

namespace corvane::trace::compiler {
namespace {

using testing::compile;
using testing::lines;
using testing::meta;
using testing::Mouse;
using testing::mouse;
using testing::plugin;
using testing::scroll;

// Maps each row to its detail kind name, in row order. The first row is always the "nav" from the
// meta event in these tests.
std::vector<std::string> kinds_of(const CompiledTrace& trace) {
  std::vector<std::string> kinds;
  for (const Action& row : trace.actions) kinds.emplace_back(detail_kind_name(row.detail));
  return kinds;
}

// `extra` is appended raw after the payload, so it must begin with a comma, as the "trace" case
// does.
std::string console_error(double t, std::string_view payload, std::string_view extra = "") {
  return plugin(
      t, "rrweb/console@1",
      "{\"level\":\"error\",\"payload\":" + std::string(payload) + std::string(extra) + "}");
}

std::string network(double t, std::string_view requests) {
  return plugin(t, "rrweb/network@1", "{\"requests\":[" + std::string(requests) + "]}");
}

// `timeOrigin` is 0, so the start time is already the absolute time that decides which window a
// request falls in. The duration is always 120.
std::string request(double start, int status,
                    std::string_view name = "https://shop.example/api/cart") {
  return "{\"name\":\"" + std::string(name) +
         "\",\"initiatorType\":\"fetch\",\"timeOrigin\":0,\"startTime\":" + std::to_string(start) +
         ",\"duration\":120,\"responseStatus\":" + std::to_string(status) + "}";
}

TEST(ConsolePlugin, ErrorInAClickWindowFlagsTheClick) {
  // The click at 1000 opens a window that, per the network test below, spans [1000, 3000]. The
  // error at 1500 falls inside it and the one at 4000 does not.
  const CompiledTrace trace = compile(lines({
      meta(0, "https://shop.example/cart"), mouse(1000, Mouse::click, 4),
      console_error(1500, R"(["Cannot read properties", {"a":1}])"),
      console_error(4000, R"("late")"),  // after the window: a row, no flag
  }));
  ASSERT_THAT(kinds_of(trace),
              ::testing::ElementsAre("nav", "click", "console_error", "console_error"));
  const Action& click = trace.actions[1];
  EXPECT_EQ(click.flags, std::vector<SignalKind>{SignalKind::error_after});
  ASSERT_EQ(click.effects.size(), 1u);
  EXPECT_EQ(click.effects[0].at, 1500);
  // A console effect is stored as not visible, which is why the click gets no reaction below.
  EXPECT_FALSE(click.effects[0].visible);
  // Array items are joined with single spaces, and an object item renders as "[object Object]".
  EXPECT_EQ(std::get<ConsoleEffect>(click.effects[0].kind),
            (ConsoleEffect{"error", "Cannot read properties [object Object]"}));
  // An invisible effect gives no reaction.
  EXPECT_FALSE(press_of(click.detail)->target.reaction.has_value());

  // The console row takes its own event time and the path and surface of the page from the meta
  // event. It carries no flag of its own, since only the click is flagged.
  const Action& row = trace.actions[2];
  EXPECT_EQ(std::get<ConsoleErrorDetail>(row.detail).message,
            "Cannot read properties [object Object]");
  EXPECT_EQ(row.t_ms, 1500);
  EXPECT_EQ(row.path, "/cart");
  EXPECT_EQ(row.surface, "cart");
  EXPECT_TRUE(row.flags.empty());
  EXPECT_TRUE(trace.actions[3].flags.empty());
}

TEST(ConsolePlugin, MessageIsSqueezedAndCut) {
  const std::string long_text(300, 'x');
  struct Case {
    std::string name;
    std::string payload;                 // the "payload" member, or empty for none
    std::optional<std::string> message;  // nullopt: no row
  };
  // Runs of white space collapse to one space, but leading and trailing spaces stay. A
  // 300-character text is cut to 160. A null payload, a missing one or an empty array gives no row
  // at all.
  const std::vector<Case> cases = {
      {"string", R"("boom")", "boom"},
      {"array of texts", R"(["a", "b"])", "a b"},
      {"numbers and null", R"([1.5, null, true])", "1.5 null true"},
      {"white space squeezed, not trimmed", "\" a \\n\\t b \"", " a b "},
      {"300 characters", "\"" + long_text + "\"", std::string(160, 'x')},
      {"null", "null", std::nullopt},
      {"missing", "", std::nullopt},
      {"empty array", "[]", std::nullopt},
      {"object", R"({"a":1})", "[object Object]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty payload case builds the event without a "payload" member instead of passing an
    // empty value.
    const std::string event = c.payload.empty()
                                  ? plugin(10, "rrweb/console@1", R"({"level":"error"})")
                                  : console_error(10, c.payload);
    const CompiledTrace trace = compile(lines({meta(0, "/"), event}));
    if (!c.message) {
      EXPECT_THAT(kinds_of(trace), ::testing::ElementsAre("nav"));
      continue;
    }
    ASSERT_THAT(kinds_of(trace), ::testing::ElementsAre("nav", "console_error"));
    EXPECT_EQ(std::get<ConsoleErrorDetail>(trace.actions[1].detail).message, *c.message);
  }
}

TEST(ConsolePlugin, LeavesOtherLevelsAndExtensionErrors) {
  const std::string id(32, 'b');
  // "warn" is skipped, and "Error" is skipped because the level match is case-sensitive. Errors
  // whose trace or payload holds an extension URL are counted as extensions instead of becoming
  // rows.
  const CompiledTrace trace = compile(lines({
      meta(0, "/"),
      plugin(10, "rrweb/console@1", R"({"level":"warn","payload":["x"]})"),
      plugin(20, "rrweb/console@1", R"({"level":"Error","payload":["x"]})"),
      console_error(30, R"(["x"])",
                    ",\"trace\":[\"at f (chrome-extension://" + id + "/content.js:1:2)\"]"),
      console_error(40, "[{\"deep\":[\"moz-extension://abc/x.js\"]}]"),
  }));
  EXPECT_THAT(kinds_of(trace), ::testing::ElementsAre("nav"));
  // A chrome extension is counted under its 32-character id, while a moz extension is counted
  // under its scheme name.
  EXPECT_EQ(trace.coverage.extensions, (CountMap{{id, 1}, {"moz-extension", 1}}));
}

TEST(ConsolePlugin, FindsExtensionUrlsAtAnyDepth) {
  json::Value value = json::Value::string("safari-extension://x");
  // Builds 10,000 alternating object and array wrappers around one string. Odd levels put a number
  // first, so the string is never the first array item.
  for (int i = 0; i < 10000; ++i) {
    json::Value wrapper = (i % 2) ? json::Value::array() : json::Value::object();
    if (i % 2) {
      wrapper.push_back(json::Value::u64(1));
      wrapper.push_back(std::move(value));
    } else {
      wrapper.set("k", std::move(value));
    }
    value = std::move(wrapper);
  }
  EXPECT_EQ(find_extension_url(value), "safari-extension");
  // The first hit in order wins, not the shallowest.
  json::Value list = json::Value::array();
  json::Value inner = json::Value::array();
  inner.push_back(json::Value::string("see moz-extension://a"));
  list.push_back(std::move(inner));
  list.push_back(json::Value::string("chrome-extension://x"));
  // The string nested inside the first item is found before the shallower second string. The
  // prefix "see " shows the URL is matched inside the text, not only at its start.
  EXPECT_EQ(find_extension_url(list), "moz-extension");
  EXPECT_EQ(find_extension_url(json::Value::string("https://shop.example")), std::nullopt);
}

// The scroll at 3500 closes the click's window. The later network event lists requests starting at
// 1500 (500), 5000 (404) and 2000 (200), and each is placed by its start time, not by the event
// time.
TEST(NetworkPlugin, LateFailureFlagsTheClickWhoseWindowHeldIt) {
  const CompiledTrace trace = compile(lines({
      meta(0, "/"),
      mouse(1000, Mouse::click, 4),
      scroll(3500),  // closes the click's window [1000, 3000]
      network(4000, request(1500, 500) + "," + request(5000, 404) + "," + request(2000, 200)),
  }));
  ASSERT_THAT(kinds_of(trace), ::testing::ElementsAre("nav", "click", "net_error", "net_error"));
  const Action& click = trace.actions[1];
  EXPECT_EQ(click.flags, std::vector<SignalKind>{SignalKind::error_after});
  // Both requests inside the window become effects, including the successful 200. Only the 500
  // raises the flag.
  ASSERT_EQ(click.effects.size(), 2u);
  EXPECT_EQ(click.effects[0].at, 1500);
  // The path drops scheme and host, and the duration 120 comes from `request`.
  EXPECT_EQ(std::get<RequestEffect>(click.effects[0].kind), (RequestEffect{"/api/cart", 500, 120}));
  EXPECT_EQ(std::get<RequestEffect>(click.effects[1].kind).status, 200);
  const Action& failed = trace.actions[2];
  // The failure row takes the request's start time, 1500, not the event time, 4000.
  EXPECT_EQ(failed.t_ms, 1500);
  EXPECT_EQ(std::get<NetErrorDetail>(failed.detail), (NetErrorDetail{500, "/api/cart"}));
  EXPECT_TRUE(failed.flags.empty());
  // No window covers 5000: a row, but no flag anywhere.
  EXPECT_EQ(trace.actions[3].t_ms, 5000);
  EXPECT_EQ(std::get<NetErrorDetail>(trace.actions[3].detail).status, 404);
}

TEST(NetworkPlugin, FailureInTheOpenWindowFlagsItsRow) {
  // The network event arrives at 1200 while the window is still open, and the 503 starting at 1100
  // flags the click directly.
  const CompiledTrace trace = compile(lines({
      meta(0, "/"),
      mouse(1000, Mouse::click, 4),
      network(1200, request(1100, 503)),
  }));
  ASSERT_THAT(kinds_of(trace), ::testing::ElementsAre("nav", "click", "net_error"));
  EXPECT_EQ(trace.actions[1].flags, std::vector<SignalKind>{SignalKind::error_after});
  EXPECT_EQ(trace.actions[1].effects.size(), 1u);
}

// The requests the reader keeps from one array.
std::vector<NetworkRequest> read_requests(const std::string& array,
                                          std::vector<std::string> telemetry,
                                          CountMap& extensions) {
  Result<json::Value> parsed = json::parse(array);
  EXPECT_TRUE(parsed.ok());
  NetworkRequestCursor cursor;
  cursor.requests = parsed->items();
  cursor.extensions = &extensions;
  cursor.telemetry = telemetry;
  // 777 is the time given to requests without usable timing, so expectations show 777 wherever the
  // fallback applies.
  cursor.default_at = 777;
  std::vector<NetworkRequest> out;
  while (std::optional<NetworkRequest> next = next_network_request(cursor)) out.push_back(*next);
  EXPECT_EQ(cursor.position, parsed->size());
  return out;
}

TEST(NextNetworkRequest, KeepsTheProductsOwnCalls) {
  struct Case {
    std::string name;
    std::string entry;
    std::vector<std::string> telemetry;
    std::optional<NetworkRequest> want;  // nullopt: skipped
  };
  const auto kept = [](double at, std::string path, std::optional<double> ms,
                       std::optional<std::uint16_t> status) {
    // Builds an expected request from its time, path, duration and status.
    return std::optional<NetworkRequest>(NetworkRequest{at, std::move(path), ms, status});
  };
  const std::string url = R"("name":"https://shop.example/api/items?page=2#x")";
  const std::string fetch = R"("initiatorType":"fetch")";
  const std::string timing = R"("timeOrigin":1000,"startTime":50.5)";
  // For "fetch", the time is 1000 + 50.5 = 1050.5 and 12.5 ms rounds to 13. The path keeps the
  // query but drops "#x". A status outside the accepted range or given as text gives none, while
  // 404.9 truncates to 404. A zero or negative duration falls back to responseEnd minus startTime:
  // 250.4 - 100 rounds to 150. A missing time origin falls back to 777 even when a start time is
  // present. A telemetry entry matches as a substring of the URL, and an empty entry matches every
  // URL. Telemetry matching is case-sensitive, so "/Sentry" passes.
  const std::vector<Case> cases = {
      {"fetch",
       "{" + url + "," + fetch + "," + timing + R"(,"duration":12.5,"responseStatus":201})",
       {},
       kept(1050.5, "/api/items?page=2", 13, 201)},
      {"xhr",
       "{" + url + R"(,"initiatorType":"xmlhttprequest"})",
       {},
       kept(777, "/api/items?page=2", std::nullopt, std::nullopt)},
      {"image", "{" + url + R"(,"initiatorType":"img"})", {}, std::nullopt},
      {"no initiator", "{" + url + "}", {}, std::nullopt},
      {"name not a string", R"({"name":5,"initiatorType":"fetch"})", {}, std::nullopt},
      {"not an object", "[1]", {}, std::nullopt},
      {"sentry",
       R"({"name":"https://o1.ingest.sentry.io/api/1/","initiatorType":"fetch"})",
       {},
       std::nullopt},
      {"Sentry passes",
       R"({"name":"https://shop.example/Sentry","initiatorType":"fetch"})",
       {},
       kept(777, "/Sentry", std::nullopt, std::nullopt)},
      {"posthog",
       R"({"name":"https://eu.i.posthog.com/e/","initiatorType":"fetch"})",
       {},
       std::nullopt},
      {"cdn-cgi",
       R"({"name":"https://shop.example/cdn-cgi/rum","initiatorType":"fetch"})",
       {},
       std::nullopt},
      {"vocabulary telemetry",
       "{" + url + "," + fetch + "}",
       {"/other", "api/items"},
       std::nullopt},
      {"empty telemetry text skips all", "{" + url + "," + fetch + "}", {""}, std::nullopt},
      {"status 0",
       "{" + url + "," + fetch + R"(,"responseStatus":0})",
       {},
       kept(777, "/api/items?page=2", std::nullopt, std::nullopt)},
      {"status 1000",
       "{" + url + "," + fetch + R"(,"responseStatus":1000})",
       {},
       kept(777, "/api/items?page=2", std::nullopt, std::nullopt)},
      {"status 404.9",
       "{" + url + "," + fetch + R"(,"responseStatus":404.9})",
       {},
       kept(777, "/api/items?page=2", std::nullopt, 404)},
      {"status as text",
       "{" + url + "," + fetch + R"(,"responseStatus":"500"})",
       {},
       kept(777, "/api/items?page=2", std::nullopt, std::nullopt)},
      {"duration from timing",
       "{" + url + "," + fetch + R"(,"duration":0,"startTime":100,"responseEnd":250.4})",
       {},
       kept(777, "/api/items?page=2", 150, std::nullopt)},
      {"negative duration falls back",
       "{" + url + "," + fetch + R"(,"duration":-1,"startTime":100,"responseEnd":200})",
       {},
       kept(777, "/api/items?page=2", 100, std::nullopt)},
      {"response end at start",
       "{" + url + "," + fetch + R"(,"startTime":100,"responseEnd":100})",
       {},
       kept(777, "/api/items?page=2", std::nullopt, std::nullopt)},
      {"missing time origin",
       "{" + url + "," + fetch + R"(,"startTime":100})",
       {},
       kept(777, "/api/items?page=2", std::nullopt, std::nullopt)},
      {"huge start",
       "{" + url + "," + fetch + R"(,"timeOrigin":1e308,"startTime":1e308})",
       {},
       kept(0, "/api/items?page=2", std::nullopt, std::nullopt)},
      {"huge span",
       "{" + url + "," + fetch + R"(,"startTime":-1e308,"responseEnd":1e308})",
       {},
       kept(0, "/api/items?page=2", 0, std::nullopt)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountMap extensions;
    const std::vector<NetworkRequest> out =
        read_requests("[" + c.entry + "]", c.telemetry, extensions);
    // No entry names an extension URL, so no case may add to the extension counts.
    EXPECT_TRUE(extensions.empty());
    if (!c.want) {
      EXPECT_TRUE(out.empty());
      continue;
    }
    ASSERT_EQ(out.size(), 1u);
    // Huge inputs are checked only for finite results and for whether a duration exists. The
    // expected 0 values are not compared.
    if (c.name.starts_with("huge")) {
      // Saturated rather than infinite, so the trace can still be written.
      EXPECT_TRUE(std::isfinite(out[0].at));
      EXPECT_EQ(out[0].ms.has_value(), c.want->ms.has_value());
      if (out[0].ms) {
        EXPECT_TRUE(std::isfinite(*out[0].ms));
      }
      continue;
    }
    EXPECT_EQ(out[0].at, c.want->at);
    EXPECT_EQ(out[0].path, c.want->path);
    EXPECT_EQ(out[0].ms, c.want->ms);
    EXPECT_EQ(out[0].status, c.want->status);
  }
}

TEST(NextNetworkRequest, CountsExtensionRequestsOfAnyKind) {
  CountMap extensions;
  const std::string id(32, 'c');
  // The leading spaces and the "img" initiator still count toward extensions, so extension
  // counting runs before the initiator filter. An extension URL appearing only in the query string
  // is neither counted nor skipped.
  const std::vector<NetworkRequest> out = read_requests(
      R"([{"name":"  chrome-extension://)" + id +
          R"(/a.png","initiatorType":"img"},)"
          R"({"name":"moz-extension://x/y","initiatorType":"fetch"},)"
          R"({"name":"https://shop.example/?u=chrome-extension://x","initiatorType":"fetch"}])",
      {}, extensions);
  EXPECT_EQ(extensions, (CountMap{{id, 1}, {"moz-extension", 1}}));
  ASSERT_EQ(out.size(), 1u);  // the extension URL only in the query is the page's
}

}  // namespace
}  // namespace corvane::trace::compiler

namespace corvane::trace::compiler {
namespace {

// Reads the whole file as raw bytes into a string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool mentions_extension(const json::Value& value) {
  std::string text;
  json::Writer writer(text);
  writer.value(value);
  (void)writer.finish();
  return text.find("-extension://") != std::string::npos;
}

// Counted straight from the recording's plugin events: console errors with
// a message and no extension URL, and failed requests the reader keeps.
TEST(RealRecordings, ConsoleAndNetworkRowsMatchTheirEvents) {
  const std::filesystem::path realdata = std::filesystem::path(CORVANE_FIXTURES) / "realdata";
  const vocab::Matcher matcher = vocab::build_matcher(testing::shop());
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(realdata)) {
    // Markdown files in the fixture directory are notes, not recordings.
    if (entry.path().extension() == ".md") continue;
    SCOPED_TRACE(entry.path().filename().string());
    ++files;
    const recording::LoadedRecording recording = testing::load(read_file(entry.path().string()));
    std::size_t console_errors = 0;
    std::size_t failed_requests = 0;
    for (std::size_t i = 0; i < recording.events.size(); ++i) {
      const recording::EventView view = recording::event_view(recording, i, recording.events[i]);
      const recording::DecodedRecordingEvent decoded = recording::decode_event(recording, view);
      const auto* plugin = std::get_if<recording::DecodedRecordingEvent::Plugin>(&decoded.value);
      if (plugin == nullptr || !plugin->payload.is_object()) continue;
      const json::Value& payload = plugin->payload;
      if (plugin->plugin == "rrweb/console@1") {
        const json::Value* level = payload.find("level");
        const json::Value* message = payload.find("payload");
        if (level && level->is_string() && level->as_string() == "error" && message &&
            !message->is_null() && !(message->is_array() && message->size() == 0) &&
            !mentions_extension(payload)) {
          ++console_errors;
        }
      } else if (plugin->plugin == "rrweb/network@1") {
        const json::Value* requests = payload.find("requests");
        if (requests == nullptr || !requests->is_array()) continue;
        for (const json::Value& request : requests->items()) {
          if (!request.is_object()) continue;
          const json::Value* name = request.find("name");
          const json::Value* initiator = request.find("initiatorType");
          const json::Value* status = request.find("responseStatus");
          if (!name || !name->is_string() || !initiator || !initiator->is_string() || !status ||
              !status->is_number()) {
            continue;
          }
          const std::string_view url = name->as_string();
          // Only these two lowercase host fragments are treated as telemetry in the recount.
          const bool telemetry = url.find("posthog") != std::string_view::npos ||
                                 url.find("sentry") != std::string_view::npos;
          if ((initiator->as_string() == "fetch" || initiator->as_string() == "xmlhttprequest") &&
              !telemetry && url.find("-extension://") == std::string_view::npos &&
              status->as_f64() >= 400 && status->as_f64() < 1000) {
            ++failed_requests;
          }
        }
      }
    }
    Result<CompiledTrace> trace = compile_trace(recording, matcher, "shop");
    ASSERT_TRUE(trace.ok()) << trace.error().chain_text();
    std::size_t console_rows = 0;
    std::size_t net_rows = 0;
    for (const Action& row : trace->actions) {
      console_rows += detail_kind(row.detail) == DetailKind::console_error;
      net_rows += detail_kind(row.detail) == DetailKind::net_error;
    }
    EXPECT_EQ(console_rows, console_errors);
    EXPECT_EQ(net_rows, failed_requests);
    ASSERT_TRUE(trace->timeline.has_value());
    // The timeline keeps one tab per window id found in the recording.
    EXPECT_EQ(trace->timeline->tabs.size(), recording.window_ids.size());
  }
  // At least four recordings must be present, so an empty fixture directory cannot pass by running
  // no checks.
  EXPECT_GE(files, 4);
}

}  // namespace
}  // namespace corvane::trace::compiler
