// The PostHog snapshot fetch against a scripted PostHog on 127.0.0.1:
// listing, ranges, bodies, budgets and the waits on 429 answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/remote/remote.h"
#include "support/compress.h"
#include "support/fake_http_server.h"
#include "support/heap_meter.h"
#include "support/nested.h"

namespace corvane::remote {
namespace {

using corvane::testing::FakeHttpServer;
using corvane::testing::FakeResponse;
using corvane::testing::LoggedRequest;
using test_support::length_prefixed;
using test_support::snappy_frame;

// A range body of one frame per text.
std::string body_of(const std::vector<std::string>& texts) {
  // Each text becomes one Snappy frame, and the frames are concatenated. The decoder joins the
  // decoded blocks with newlines, so each text reads back as one line.
  std::string body;
  for (const std::string& text : texts) body += snappy_frame(text);
  return body;
}

// A snapshot line of one event at `timestamp` in window "w".
std::string snapshot_line(int timestamp) {
  // The timestamp argument is what tells lines apart, letting tests check that events from several
  // ranges come out in time order.
  return "{\"window_id\":\"w\",\"data\":[{\"type\":4,\"timestamp\":" + std::to_string(timestamp) +
         ",\"data\":{\"href\":\"https://shop.test/\",\"width\":1,\"height\":1}}]}";
}

// Depth used for the deeply nested JSON in the nesting tests.
constexpr std::size_t million = 1'000'000;

using test_support::nested_arrays;
using test_support::nested_objects;

// Builds a listing of `keys` blob_v2 sources whose blob keys are the strings "0" up to keys−1. For
// example, 21 keys yields "0" through "20", which the fetch splits into ranges of twenty.
std::string listing_of(std::size_t keys) {
  std::string out = "{\"sources\":[";
  for (std::size_t i = 0; i < keys; ++i) {
    if (i) out += ',';
    out += "{\"source\":\"blob_v2\",\"start_timestamp\":\"x\",\"blob_key\":\"" + std::to_string(i) +
           "\"}";
  }
  return out + "]}";
}

class PosthogFetch : public ::testing::Test {
 protected:
  // Each test starts with the key set and ends with it removed, so tests that unset it cannot leak
  // that state.
  void SetUp() override { setenv("POSTHOG_API_KEY", "phx_test", 1); }
  void TearDown() override { unsetenv("POSTHOG_API_KEY"); }

  SnapshotFetch request_for(const FakeHttpServer& server) {
    SnapshotFetch request;
    request.host = server.url();
    request.session_id = "s-1_A";
    request.project = 7;
    // 1 << 20 is 1,048,576 bytes, enough for every small body these tests serve.
    request.max_bytes = 1 << 20;
    return request;
  }

  static HttpClient client() {
    Result<HttpClient> http = new_http_client(10);
    EXPECT_TRUE(http.ok());
    return std::move(http.value());
  }

  // Fetches with waits recorded in `waits` instead of slept.
  Result<recording::RecordingArtifact> fetch(const SnapshotFetch& request) {
    HttpClient http = client();
    return fetch_snapshots(http, request, [this](WaitTime wait) { waits.push_back(wait); });
  }

  // Holds the waits requested by the last fetch. The 429 test clears it before each case.
  std::vector<WaitTime> waits;
};

// With 21 keys the fetch makes one listing request and then two ranges with inclusive end keys,
// 0–19 and 20–20. The first range holds timestamp 2 and the second timestamp 1, so events[0]
// having timestamp 1 shows the merged events are sorted by time.
TEST_F(PosthogFetch, ListsThenFetchesRangesOfTwentyKeys) {
  std::vector<FakeResponse> script = {FakeResponse::json(listing_of(21)),
                                      FakeResponse::with_status(200, body_of({snapshot_line(2)})),
                                      FakeResponse::with_status(200, body_of({snapshot_line(1)}))};
  FakeHttpServer server(std::move(script));
  SnapshotFetch request = request_for(server);
  // The request URLs show no doubled slash, but the recorded source keeps the host exactly as
  // given, slashes included.
  request.host += "//";  // trailing slashes stay in the source only
  Result<recording::RecordingArtifact> fetched = fetch(request);
  ASSERT_TRUE(fetched.ok()) << fetched.error().chain_text();

  const std::vector<LoggedRequest> log = server.requests();
  ASSERT_EQ(log.size(), 3u);
  const std::string base = "/api/environments/7/session_recordings/s-1_A/snapshots";
  EXPECT_EQ(log[0].target, base + "?blob_v2=true");
  EXPECT_EQ(log[1].target,
            base + "?source=blob_v2&start_blob_key=0&end_blob_key=19&decompress=false");
  EXPECT_EQ(log[2].target,
            base + "?source=blob_v2&start_blob_key=20&end_blob_key=20&decompress=false");
  for (const LoggedRequest& logged : log) {
    EXPECT_EQ(logged.method, "GET");
    EXPECT_EQ(logged.header("authorization"), "Bearer phx_test");
    EXPECT_EQ(logged.header("x-title"), "corvane");
  }

  // The artifact's source is a variant; a PosthogSource is expected here and std::get would throw
  // otherwise.
  const auto& source = std::get<recording::PosthogSource>(fetched->source);
  EXPECT_EQ(source.host, server.url() + "//");
  EXPECT_EQ(source.project, 7u);
  EXPECT_EQ(source.session_id, "s-1_A");
  ASSERT_EQ(source.blob_keys.size(), 21u);
  EXPECT_EQ(source.blob_keys.front(), "0");
  EXPECT_EQ(source.blob_keys.back(), "20");
  // Both ranges' events, in time order.
  ASSERT_EQ(fetched->recording.events.size(), 2u);
  EXPECT_EQ(fetched->recording.events[0].timestamp, 1);
}

// A fetch needs one listing request plus one per range of twenty keys, and this total is checked
// against max_requests after the listing and before any range. For example, 21 keys need 1 + 2 = 3
// requests, so a limit of 2 stops after the listing with one request made. Zero keys need only the
// listing.
TEST_F(PosthogFetch, CountsRequestsBeforeAnyRange) {
  struct Case {
    std::size_t keys;
    std::uint64_t max_requests;
    std::size_t requests_made;
    std::string error;  // empty: succeeds
  };
  const Case cases[] = {
      {0, 1, 1, ""},
      {20, 2, 2, ""},
      {21, 2, 1,
       "recording needs 3 snapshot requests (listing and ranges); --max-requests allows 2"},
      {21, 3, 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.keys) + " keys");
    std::vector<FakeResponse> script = {FakeResponse::json(listing_of(c.keys))};
    // (keys + 19) / 20 rounds up: 20 keys give 1 range and 21 give 2.
    for (std::size_t i = 0; i < (c.keys + 19) / 20; ++i) {
      script.push_back(FakeResponse::with_status(200, body_of({snapshot_line(1)})));
    }
    FakeHttpServer server(std::move(script));
    SnapshotFetch request = request_for(server);
    request.max_requests = c.max_requests;
    Result<recording::RecordingArtifact> fetched = fetch(request);
    server.stop();
    EXPECT_EQ(server.requests().size(), c.requests_made);
    if (c.error.empty()) {
      ASSERT_TRUE(fetched.ok()) << fetched.error().chain_text();
    } else {
      ASSERT_FALSE(fetched.ok());
      EXPECT_EQ(fetched.error().chain_text(), c.error);
    }
  }
}

// Each case has one fault and must fail with no request at all. max_requests must lie in 1..59,
// and a recording id is refused when empty or when it holds a space, slash, dot or non-ASCII
// letter.
TEST_F(PosthogFetch, RefusesBadRequestsBeforeSendingAnything) {
  struct Case {
    std::string_view name;
    std::uint64_t max_requests;
    std::string session_id;
    bool key_set;
    std::string error;
  };
  const Case cases[] = {
      {"no key", 50, "s", false, "set POSTHOG_API_KEY"},
      {"no requests", 0, "s", true, "max requests must be between 1 and 59"},
      {"too many requests", 60, "s", true, "max requests must be between 1 and 59"},
      {"empty id", 59, "", true, "invalid recording id"},
      {"space", 59, "a b", true, "invalid recording id"},
      {"slash", 59, "a/b", true, "invalid recording id"},
      {"non-ASCII letter", 59, "caf\xC3\xA9", true, "invalid recording id"},
      {"dot", 59, "a.b", true, "invalid recording id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server({FakeResponse::json(listing_of(0))});
    if (!c.key_set) unsetenv("POSTHOG_API_KEY");
    SnapshotFetch request = request_for(server);
    request.max_requests = c.max_requests;
    request.session_id = c.session_id;
    Result<recording::RecordingArtifact> fetched = fetch(request);
    // The key is restored right after the fetch, so the cases that follow run with it set.
    setenv("POSTHOG_API_KEY", "phx_test", 1);
    ASSERT_FALSE(fetched.ok());
    EXPECT_EQ(fetched.error().chain_text(), c.error);
    EXPECT_TRUE(server.requests().empty());
  }
}

// Each case fails after the listing alone. Missing, null or non-array sources give "no snapshot
// sources". A source value other than the string blob_v2 is quoted back as JSON, so a missing
// source reads as null. blob_key must be a string. The first bad source ends the fetch.
TEST_F(PosthogFetch, ReadsOnlyBlobSourcesWithKeys) {
  struct Case {
    std::string_view listing;
    std::string error;
  };
  const Case cases[] = {
      {"{}", "no snapshot sources"},
      {"{\"sources\":null}", "no snapshot sources"},
      {"[]", "no snapshot sources"},
      {"{\"sources\":{}}", "no snapshot sources"},
      {R"({"sources":[{"source":"realtime","blob_key":"1"}]})",
       "unsupported snapshot source \"realtime\""},
      {R"({"sources":[{"source":"blob_v2_lts","blob_key":"1"}]})",
       "unsupported snapshot source \"blob_v2_lts\""},
      {R"({"sources":[{"blob_key":"1"}]})", "unsupported snapshot source null"},
      {R"({"sources":[{"source":null}]})", "unsupported snapshot source null"},
      {R"({"sources":[{"source":["blob_v2"]}]})", "unsupported snapshot source [\"blob_v2\"]"},
      {R"({"sources":["blob_v2"]})", "unsupported snapshot source null"},
      {R"({"sources":[{"source":"blob_v2","blob_key":1}]})", "snapshot source has no blob key"},
      {R"({"sources":[{"source":"blob_v2"}]})", "snapshot source has no blob key"},
      // The first bad source ends the fetch.
      {R"({"sources":[{"source":"blob_v2"},{"source":"realtime"}]})",
       "snapshot source has no blob key"},
      {"{\"sources\":", "snapshot source listing is not JSON: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listing);
    FakeHttpServer server({FakeResponse::json(c.listing)});
    Result<recording::RecordingArtifact> fetched = fetch(request_for(server));
    ASSERT_FALSE(fetched.ok());
    EXPECT_THAT(fetched.error().chain_text(), ::testing::StartsWith(c.error));
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

// An empty sources array is not an error: the result has no events and no blob keys, and no range
// is requested.
TEST_F(PosthogFetch, EmptySourcesGiveARecordingWithoutEvents) {
  FakeHttpServer server({FakeResponse::json("{\"sources\":[]}")});
  Result<recording::RecordingArtifact> fetched = fetch(request_for(server));
  ASSERT_TRUE(fetched.ok()) << fetched.error().chain_text();
  EXPECT_TRUE(fetched->recording.events.empty());
  EXPECT_TRUE(std::get<recording::PosthogSource>(fetched->source).blob_keys.empty());
  EXPECT_EQ(server.requests().size(), 1u);
}

// The budget applies twice: to the range body as downloaded, then to the decoded text. A budget of
// 0 refuses the body itself. A budget equal to the body's size lets the download through, but the
// 2000 added spaces make the decoded text larger than that. One byte less fails at the download.
TEST_F(PosthogFetch, KeepsRangeBodiesWithinTheBudget) {
  // A text that compresses well: its body is far smaller than the text.
  const std::string body = body_of({snapshot_line(1) + std::string(2000, ' ')});
  struct Case {
    std::string_view name;
    std::uint64_t max_bytes;
    std::string error;
  };
  const Case cases[] = {
      {"no budget", 0, "upstream response exceeds 0 bytes"},
      {"body fits, text does not", body.size(),
       "recording decodes to more than " + std::to_string(body.size()) + " bytes"},
      {"one byte short of the body", body.size() - 1,
       "upstream response exceeds " + std::to_string(body.size() - 1) + " bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server(
        {FakeResponse::json(listing_of(1)), FakeResponse::with_status(200, body)});
    SnapshotFetch request = request_for(server);
    request.max_bytes = c.max_bytes;
    Result<recording::RecordingArtifact> fetched = fetch(request);
    ASSERT_FALSE(fetched.ok());
    EXPECT_EQ(fetched.error().chain_text(), c.error);
  }
}

// HeapMeter records the largest allocation during the fetch. Keeping it under 1 MiB shows the
// declared size of nearly 4 GiB is refused before any buffer of that size is made. Under a 1 MiB
// budget the budget refuses it; under 8 GiB the data-size check does.
TEST_F(PosthogFetch, BlockDeclaringNearlyFourGibFailsBeforeAllocating) {
  // Five bytes of varint declaring 2^32 - 1 bytes, then one byte of data.
  const std::string body = length_prefixed(std::string("\xFF\xFF\xFF\xFF\x0F", 5) + "x");
  struct Case {
    std::string_view name;
    std::uint64_t max_bytes;
    std::string error;
  };
  const Case cases[] = {
      {"past the budget", 1 << 20, "recording decodes to more than 1048576 bytes"},
      {"within a budget of 8 GiB", std::uint64_t{8} << 30,
       "snapshot body is not valid length-prefixed Snappy: corrupt block: the block declares "
       "4294967295 bytes, more than its 1 bytes of data can decode to"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server(
        {FakeResponse::json(listing_of(1)), FakeResponse::with_status(200, body)});
    SnapshotFetch request = request_for(server);
    request.max_bytes = c.max_bytes;
    test::HeapMeter meter;
    Result<recording::RecordingArtifact> fetched = fetch(request);
    ASSERT_FALSE(fetched.ok());
    EXPECT_EQ(fetched.error().chain_text(), c.error);
    EXPECT_LT(meter.largest_block(), std::uint64_t{1} << 20);
  }
}

// A deep listing or blob key fails as "not JSON". A deep snapshot line still fetches but yields no
// events. Deep data inside an event keeps that one event.
TEST_F(PosthogFetch, EndsCleanlyOnInputAMillionLevelsDeep) {
  const std::string arrays = nested_arrays(million);
  const std::string objects = nested_objects(million);
  const std::string line_start = R"({"window_id":"w","data":[{"type":2,"timestamp":1,"data":)";
  struct Case {
    std::string_view name;
    std::string listing;
    std::string line;   // the one snapshot line of the one range, if any
    std::string error;  // empty: fetched, with `events` events
    std::size_t events = 0;
  };
  const Case cases[] = {
      {"a listing", arrays, "", "snapshot source listing is not JSON: "},
      {"a blob key", R"({"sources":[{"source":"blob_v2","blob_key":)" + objects + "}]}", "",
       "snapshot source listing is not JSON: "},
      {"a snapshot line", listing_of(1), arrays, "", 0},
      {"an event's data", listing_of(1), line_start + objects + "}]}", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FakeResponse> script = {FakeResponse::json(c.listing)};
    if (!c.line.empty()) script.push_back(FakeResponse::with_status(200, body_of({c.line})));
    FakeHttpServer server(std::move(script));
    SnapshotFetch request = request_for(server);
    // A 64 MiB budget keeps size limits from being what ends these cases, so only the nesting is
    // tested.
    request.max_bytes = 64 << 20;
    Result<recording::RecordingArtifact> fetched = fetch(request);
    if (c.error.empty()) {
      ASSERT_TRUE(fetched.ok()) << fetched.error().chain_text();
      EXPECT_EQ(fetched->recording.events.size(), c.events);
    } else {
      ASSERT_FALSE(fetched.ok());
      EXPECT_THAT(fetched.error().chain_text(), ::testing::StartsWith(c.error));
    }
  }
}

// A 200 answer with an empty body is an error, not a range without events.
TEST_F(PosthogFetch, EmptyRangeBodyFails) {
  FakeHttpServer server({FakeResponse::json(listing_of(1)), FakeResponse::with_status(200, "")});
  Result<recording::RecordingArtifact> fetched = fetch(request_for(server));
  ASSERT_FALSE(fetched.ok());
  EXPECT_EQ(fetched.error().chain_text(),
            "snapshot body is not valid length-prefixed Snappy: empty body");
}

// Retry-After is read as seconds or as an HTTP date. Zero, or a date in the past, is raised to 100
// ms, and only 429 is retried. A wait longer than what is left of max_wait fails without waiting.
// For example, with max_wait 2, waits of 1 and 1 use it all, so a third 429 saying 0, raised to
// 100 ms, fails. The error quotes the Retry-After value when one was given.
TEST_F(PosthogFetch, WaitsOnTooManyRequestsWithinMaxWait) {
  const auto too_many = [](std::string retry_after) {
    return FakeResponse::with_status(429, "", {{"Retry-After", std::move(retry_after)}});
  };
  const FakeResponse listing = FakeResponse::json("{\"sources\":[]}");
  struct Case {
    std::string_view name;
    std::uint64_t max_wait;
    std::vector<FakeResponse> script;
    std::vector<WaitTime> waits;
    std::string error;  // empty: succeeds
  };
  const Case cases[] = {
      {"one second", 60, {too_many("1"), listing}, {WaitTime{1, 0}}, ""},
      {"zero is raised to 100 ms", 60, {too_many("0"), listing}, {WaitTime::of_millis(100)}, ""},
      {"a past date waits 100 ms",
       60,
       {too_many("Sun, 06 Nov 1994 08:49:37 GMT"), listing},
       {WaitTime::of_millis(100)},
       ""},
      {"longer than max wait",
       2,
       {too_many("3"), listing},
       {},
       "upstream HTTP 429 (retry after 3)"},
      {"never waits with max wait 0",
       0,
       {too_many("0"), listing},
       {},
       "upstream HTTP 429 (retry after 0)"},
      {"equal to the time left",
       2,
       {too_many("1"), too_many("1"), listing},
       {WaitTime{1, 0}, WaitTime{1, 0}},
       ""},
      {"the total stays within max wait",
       2,
       {too_many("1"), too_many("1"), too_many("0"), listing},
       {WaitTime{1, 0}, WaitTime{1, 0}},
       "upstream HTTP 429 (retry after 0)"},
      {"no Retry-After", 60, {FakeResponse::with_status(429), listing}, {}, "upstream HTTP 429"},
      {"unreadable Retry-After",
       60,
       {too_many("soon"), listing},
       {},
       "upstream HTTP 429 (retry after soon)"},
      {"503 is not retried",
       60,
       {FakeResponse::with_status(503, "", {{"Retry-After", "1"}}), listing},
       {},
       "upstream HTTP 503 (retry after 1)"},
      {"the largest waits do not overflow",
       UINT64_MAX,
       {too_many("18446744073709551615"), listing},
       {WaitTime{UINT64_MAX, 0}},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    waits.clear();
    FakeHttpServer server(c.script);
    SnapshotFetch request = request_for(server);
    request.max_wait = c.max_wait;
    Result<recording::RecordingArtifact> fetched = fetch(request);
    if (c.error.empty()) {
      EXPECT_TRUE(fetched.ok()) << fetched.error().chain_text();
    } else {
      ASSERT_FALSE(fetched.ok());
      EXPECT_EQ(fetched.error().chain_text(), c.error);
      // Every failure here keeps an UpstreamError in its chain, whether it came from a 429 that
      // could not be waited out or from another status.
      EXPECT_NE(fetched.error().find<UpstreamError>(), nullptr);
    }
    EXPECT_EQ(waits, c.waits);
    // Each wait is followed by exactly one retry, so the server sees one request more than the
    // number of waits.
    EXPECT_EQ(server.requests().size(), c.waits.size() + 1);
  }
}

// One max_wait budget covers the whole fetch. The listing's 429 waits 2 and the range's first 429
// waits 2, using all 4 seconds. The range's second 429 then fails without waiting.
TEST_F(PosthogFetch, WaitsShareOneBudgetAcrossListingAndRanges) {
  const auto too_many = FakeResponse::with_status(429, "", {{"Retry-After", "2"}});
  FakeHttpServer server({too_many, FakeResponse::json(listing_of(1)), too_many, too_many});
  SnapshotFetch request = request_for(server);
  request.max_wait = 4;
  Result<recording::RecordingArtifact> fetched = fetch(request);
  ASSERT_FALSE(fetched.ok());
  EXPECT_EQ(fetched.error().chain_text(), "upstream HTTP 429 (retry after 2)");
  EXPECT_EQ(waits, (std::vector<WaitTime>{WaitTime{2, 0}, WaitTime{2, 0}}));
  const std::vector<LoggedRequest> log = server.requests();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[2].target, log[3].target);  // the same range asked again
}

// Without a wait callback the fetch really sleeps. Even Retry-After 0 costs at least the 100 ms
// minimum.
TEST_F(PosthogFetch, SleepsForRealByDefault) {
  FakeHttpServer server({FakeResponse::with_status(429, "", {{"Retry-After", "0"}}),
                         FakeResponse::json("{\"sources\":[]}")});
  HttpClient http = client();
  const auto start = std::chrono::steady_clock::now();
  Result<recording::RecordingArtifact> fetched = fetch_snapshots(http, request_for(server));
  ASSERT_TRUE(fetched.ok()) << fetched.error().chain_text();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
}

// --- range bodies

TEST(DecodeSnapshotBody, ReadsFramesStrictly) {
  // Frames decode to blocks joined by newlines, so "A" and "BB" give "A\nBB", 4 bytes. A room of 4
  // fits exactly and 3 does not. Two empty blocks before "BB" give "\n\nBB", also 4 bytes. When
  // the room is exceeded, the error quotes the third argument, 1048576, whatever the room is.
  const std::string a = snappy_frame("A");
  const std::string b = snappy_frame("BB");
  const std::string prefix = "snapshot body is not valid length-prefixed Snappy: ";
  // A block declaring 2^21 bytes whose data is not there: refused by the
  // budget before the decoder could call it corrupt.
  const std::string big = length_prefixed(std::string("\x80\x80\x80\x01", 4) + "x");
  struct Case {
    std::string_view name;
    std::string body;
    std::uint64_t room;
    std::string want;  // the text, or the error chain
    bool ok;
  };
  // The header cases show each block starting with four bytes holding its length: fewer than four
  // left is a truncated header, and a length of zero or past the body is invalid. The block's own
  // length varint may run at most 5 bytes and must stay below 2^32.
  const Case cases[] = {
      {"two frames", a + b, 100, "A\nBB", true},
      {"exactly the room", a + b, 4, "A\nBB", true},
      // Empty blocks are lines too: the line numbers of the text count blocks.
      {"empty blocks", snappy_frame("") + snappy_frame("") + b, 100, "\n\nBB", true},
      {"empty blocks take room", snappy_frame("") + snappy_frame("") + b, 3,
       "recording decodes to more than 1048576 bytes", false},
      {"one past the room", a + b, 3, "recording decodes to more than 1048576 bytes", false},
      {"empty", "", 100, prefix + "empty body", false},
      {"one stray byte", a + "x", 100, prefix + "truncated block header", false},
      {"three stray bytes", a + "xyz", 100, prefix + "truncated block header", false},
      {"length 0", std::string(4, '\0'), 100, prefix + "invalid block length", false},
      {"length past the body", a.substr(0, a.size() - 1), 100, prefix + "invalid block length",
       false},
      {"varint of 6 bytes", length_prefixed(std::string("\x80\x80\x80\x80\x80\x01", 6)), 100,
       prefix + "invalid block: the block's length runs past 5 bytes", false},
      {"length of 2^32", length_prefixed(std::string("\x80\x80\x80\x80\x10", 5)), UINT64_MAX,
       prefix + "invalid block: the block's length is 2^32 or more", false},
      {"varint cut short", length_prefixed(std::string("\x80", 1)), 100,
       prefix + "invalid block: the block ends inside its length", false},
      {"corrupt data", length_prefixed(std::string("\x0A\xFF\xFF\xFF", 4)), 100,
       prefix + "corrupt block: the block's compressed data is invalid", false},
      {"declared size not reached", length_prefixed(std::string("\x05\x04", 2) + "ab"), 100,
       prefix + "corrupt block: the block's compressed data is invalid", false},
      {"bigger than the budget", big, 1 << 20, "recording decodes to more than 1048576 bytes",
       false},
      // Two bytes of data decode to at most 42 (64 per 3): a block declaring
      // more is refused before anything is allocated for it.
      {"one byte more than two bytes can decode to",
       length_prefixed(std::string("\x2B\x00"
                                   "a",
                                   3)),
       UINT64_MAX,
       prefix + "corrupt block: the block declares 43 bytes, more than its 2 bytes of data can "
                "decode to",
       false},
      {"as much as two bytes could decode to",
       length_prefixed(std::string("\x2A\x00"
                                   "a",
                                   3)),
       UINT64_MAX, prefix + "corrupt block: the block's compressed data is invalid", false},
      {"a literal and a copy",
       length_prefixed(std::string("\x40\x00"
                                   "a\xFA\x01\x00",
                                   6)),
       UINT64_MAX, std::string(64, 'a'), true},
      {"not UTF-8", snappy_frame("\xFF"), 100,
       "snapshot body is not UTF-8 JSONL: invalid utf-8 sequence at byte 0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Decodes one range body within `room` bytes of text, with 1 << 20 passed as the figure the
    // budget error reports.
    Result<std::string> text = decode_snapshot_body(c.body, c.room, 1 << 20);
    ASSERT_EQ(text.ok(), c.ok) << (text.ok() ? *text : text.error().chain_text());
    if (c.ok) {
      EXPECT_EQ(*text, c.want);
    } else {
      EXPECT_EQ(text.error().chain_text(), c.want);
    }
  }
}

// The host's trailing slash is dropped, and the project prints as a full 64-bit number. Blob keys
// are form-encoded: a space becomes +, and /, &, = and ~ are percent-encoded. A host that is not a
// URL makes URL building fail.
TEST(SnapshotUrls, FormEncodeThePairsInOrder) {
  SnapshotFetch request;
  request.host = "https://eu.posthog.com/";
  request.project = 18446744073709551615u;
  request.session_id = "abc";
  EXPECT_EQ(snapshot_listing_url(request).value(),
            "https://eu.posthog.com/api/environments/18446744073709551615/session_recordings/abc/"
            "snapshots?blob_v2=true");
  EXPECT_EQ(snapshot_range_url(request, "a b/c", "1&2=3~").value(),
            "https://eu.posthog.com/api/environments/18446744073709551615/session_recordings/abc/"
            "snapshots?source=blob_v2&start_blob_key=a+b%2Fc&end_blob_key=1%262%3D3%7E"
            "&decompress=false");
  request.host = "not a url";
  EXPECT_FALSE(snapshot_listing_url(request).ok());
}

}  // namespace
}  // namespace corvane::remote
