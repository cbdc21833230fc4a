// `corvane recordings list` end to end against a scripted HogQL endpoint on
// the loopback: paging with cursors, what each page asks for, and the order
// of the checks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "support/command_runner.h"
#include "support/fake_http_server.h"

namespace corvane::cli {
namespace {

using namespace testing;
using corvane::testing::FakeHttpServer;
using corvane::testing::FakeResponse;
using corvane::testing::LoggedRequest;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The query text of a page, as the endpoint receives it.
std::string expected_query(std::size_t limit, bool after_position) {
  // This is the exact HogQL text the endpoint must receive. It scans 24 hours beyond each end of
  // the window and groups rows by session_id. It keeps sessions that started and ended inside the
  // window, began over 24 hours ago and are not deleted. It drops any session with rows between 24
  // hours and 7 days outside the window. The window bounds stay as {since} and {until}
  // placeholders, filled from the body's values and never spliced into the text.
  std::string text =
      "SELECT session_id, any(distinct_id) AS distinct_id, min(min_first_timestamp) AS start_time, "
      "max(max_last_timestamp) AS end_time, sum(active_milliseconds) / 1000 AS active_s, "
      "sum(click_count) AS clicks, sum(keypress_count) AS keypresses, sum(console_error_count) AS "
      "console_errors, argMinMerge(first_url) AS first_url, sum(size) AS bytes, "
      "argMinMerge(snapshot_source) AS snapshot_source, argMinMerge(snapshot_library) AS "
      "snapshot_library, any(retention_period_days) AS retention_period_days FROM "
      "raw_session_replay_events WHERE min_first_timestamp >= parseDateTimeBestEffort({since}) - "
      "INTERVAL 24 HOUR AND min_first_timestamp <= parseDateTimeBestEffort({until}) + INTERVAL 24 "
      "HOUR GROUP BY session_id HAVING start_time >= parseDateTimeBestEffort({since}) AND end_time "
      "<= parseDateTimeBestEffort({until}) AND start_time < now() - INTERVAL 24 HOUR AND "
      "max(is_deleted) = 0 AND session_id NOT IN (SELECT session_id FROM raw_session_replay_events "
      "WHERE (min_first_timestamp >= parseDateTimeBestEffort({since}) - INTERVAL 7 DAY AND "
      "min_first_timestamp < parseDateTimeBestEffort({since}) - INTERVAL 24 HOUR) OR "
      "(min_first_timestamp > parseDateTimeBestEffort({until}) + INTERVAL 24 HOUR AND "
      "min_first_timestamp <= parseDateTimeBestEffort({until}) + INTERVAL 7 DAY))";
  // Later pages resume strictly after the cursor's (start_time, session_id) pair. The session_id
  // tie-break is what keeps s3 and s4, which share a start time, from being skipped or repeated.
  if (after_position) {
    text +=
        " AND (start_time > parseDateTimeBestEffort({cursor_start}) OR (start_time = "
        "parseDateTimeBestEffort({cursor_start}) AND session_id > {cursor_id}))";
  }
  // One row more than the limit is requested; the extra row only signals that another page exists.
  // For example, --limit 3 gives LIMIT 4.
  return text + " ORDER BY start_time ASC, session_id ASC LIMIT " + std::to_string(limit + 1);
}

// Seven recordings in (start_time, session_id) order; s3 and s4 start at the
// same moment.
struct Recording {
  const char* session_id;
  const char* start_time;
};
// This list must stay sorted by start_time and then session_id, since rows() slices it as if it
// were the server's ordered answer.
constexpr Recording seven[] = {{"s1", "2026-01-02T08:00:00Z"}, {"s2", "2026-01-02T09:30:00Z"},
                               {"s3", "2026-01-03T10:00:00Z"}, {"s4", "2026-01-03T10:00:00Z"},
                               {"s5", "2026-01-04T11:00:00Z"}, {"s6", "2026-01-05T12:00:00Z"},
                               {"s7", "2026-01-06T13:00:00Z"}};

// A query answer holding seven[from, to).
FakeResponse rows(std::size_t from, std::size_t to) {
  // `to` is exclusive. The distinct_id is "user-<i>" and clicks is i*3, so rows(0, 1) holds
  // ["s1","user-0","2026-01-02T08:00:00Z",0].
  std::string body =
      R"({"columns":["session_id","distinct_id","start_time","clicks"],"types":[],"results":[)";
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) body += ",";
    body += "[\"" + std::string(seven[i].session_id) + "\",\"user-" + std::to_string(i) + "\",\"" +
            seven[i].start_time + "\"," + std::to_string(i * 3) + "]";
  }
  // hasMore is always false here, so the paging below relies on the extra row and not on this
  // flag.
  return FakeResponse::json(body + "],\"hasMore\":false}");
}

class RecordingsList : public CommandTest {
 protected:
  // `recordings list` with `args`, POSTHOG_API_KEY set to `key` (nullopt:
  // unset) and no proxy settings.
  Outcome list(std::vector<std::string> args, std::optional<std::string> key = "phx-test") {
    // POSTHOG_API_KEY is always unset first and added back only when `key` holds a value: nullopt
    // leaves it unset, while "" sets it empty. The proxy variables are unset so that requests go
    // straight to the loopback server.
    std::vector<std::string> env = {"-u", "POSTHOG_API_KEY"};
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
      env.push_back("-u");
      env.push_back(name);
    }
    if (key) env.push_back("POSTHOG_API_KEY=" + *key);
    // The subcommand words go first, ahead of the caller's flags.
    args.insert(args.begin(), {"recordings", "list"});
    return corvane_in_env(env, args);
  }

  static json::Value parsed(const Outcome& run) {
    Result<json::Value> value = json::parse(run.out);
    EXPECT_TRUE(value.ok()) << run.out;
    return value.ok() ? std::move(value).value() : json::Value();
  }
};

TEST_F(RecordingsList, CursorsWalkEveryRecordingOnce) {
  // The answers are served in order. Page one gets s1–s4 (limit 3 plus one) and shows s1–s3. Page
  // two gets s4–s7 and shows s4–s6. Page three gets only s7, fewer than four rows, so it is the
  // last page. The fourth answer serves the repeated request further down.
  FakeHttpServer server({rows(0, 4), rows(3, 7), rows(6, 7), rows(3, 7)});
  // The until value keeps its time part; it must come back verbatim in every request body.
  const std::vector<std::string> window = {
      "--host",  server.url(), "--project", "42",
      "--since", "2026-01-01", "--until",   "2026-01-08 00:00:00"};
  std::vector<std::string> seen;
  std::vector<std::string> cursors;
  std::vector<std::string> args = window;
  args.insert(args.end(), {"--limit", "3"});
  // At most three pages are fetched; the loop ends early once next_cursor is null.
  for (int page = 0; page < 3; ++page) {
    SCOPED_TRACE(page);
    const Outcome run = list(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_THAT(run.out,
                StartsWith("{\"schema_version\":2,\"kind\":\"recording_page\",\"recordings\":["));
    if (page == 0) {
      // Rows are written as the server sent them, keyed by its columns.
      EXPECT_THAT(run.out, HasSubstr("\"recordings\":[{\"session_id\":\"s1\",\"distinct_id\":"
                                     "\"user-0\",\"start_time\":\"2026-01-02T08:00:00Z\","
                                     "\"clicks\":0},"));
    }
    const json::Value artifact = parsed(run);
    for (const json::Value& row : artifact.find("recordings")->items()) {
      seen.emplace_back(row.find("session_id")->as_string());
    }
    const json::Value* next = artifact.find("next_cursor");
    // A null next_cursor marks the last page. Otherwise the cursor carries the window and
    // position, so the flags are dropped for the following page.
    if (next->is_null()) break;
    cursors.emplace_back(next->as_string());
    // Later pages need only the cursor and may change the page size.
    args = {"--cursor", cursors.back(), "--limit", "3"};
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"s1", "s2", "s3", "s4", "s5", "s6", "s7"}));
  // Two cursors result: one after s3 and one after s6.
  ASSERT_EQ(cursors.size(), 2u);

  // The same flags beside a cursor are accepted and ask for the same page.
  std::vector<std::string> repeated = window;
  repeated.insert(repeated.end(), {"--cursor", cursors[0], "--limit", "3"});
  const Outcome again = list(repeated);
  ASSERT_EQ(again.status, 0) << again.err;

  const std::vector<LoggedRequest> log = server.requests();
  // Four requests reach the server: three pages and the repeat.
  ASSERT_EQ(log.size(), 4u);
  const std::string values = R"("values":{"since":"2026-01-01","until":"2026-01-08 00:00:00")";
  const std::string head =
      R"({"name":"corvane recordings list","query":{"kind":"HogQLQuery","query":)";
  // Only the first page sends since and until alone. Later pages add cursor_start and cursor_id,
  // taken from the last row shown on the previous page.
  EXPECT_EQ(log[0].body, head + json_string(expected_query(3, false)) + "," + values + "}}}");
  EXPECT_EQ(log[1].body, head + json_string(expected_query(3, true)) + "," + values +
                             R"(,"cursor_start":"2026-01-03T10:00:00Z","cursor_id":"s3"}}})");
  EXPECT_EQ(log[2].body, head + json_string(expected_query(3, true)) + "," + values +
                             R"(,"cursor_start":"2026-01-05T12:00:00Z","cursor_id":"s6"}}})");
  // Restating the original flags beside the cursor yields the same request body as page two.
  EXPECT_EQ(log[3].body, log[1].body);
  // Every page is a JSON POST to /api/projects/<project>/query/ with the key as a bearer token.
  for (const LoggedRequest& request : log) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/projects/42/query/");
    EXPECT_EQ(request.header("authorization"), "Bearer phx-test");
    EXPECT_EQ(request.header("content-type"), "application/json");
  }

  // A flag that differs from the cursor's window, even where both would
  // reach the same place, is refused before anything is sent.
  struct Case {
    std::string name;
    std::vector<std::string> args;
  };
  // Each flag differs only cosmetically: a trailing slash on the host, a trailing space after
  // since, or a date without its time. Values are compared as given, so each still counts as a
  // different window.
  const std::vector<Case> differing = {
      {"host with a slash", {"--cursor", cursors[0], "--host", server.url() + "/"}},
      {"project", {"--cursor", cursors[0], "--project", "43"}},
      {"since", {"--cursor", cursors[0], "--since", "2026-01-01 "}},
      {"until", {"--cursor", cursors[0], "--until", "2026-01-08"}},
  };
  for (const Case& c : differing) {
    SCOPED_TRACE(c.name);
    const Outcome run = list(c.args);
    // The refusal happens before any request is sent, so the server log above stays at four.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "{\"error\":\"the cursor belongs to a different discovery window than the flags "
              "given\",\"retryable\":false}\n");
  }
}

TEST_F(RecordingsList, AnEmptyPageIsExactlyTheHeaderAndNoFileIsLeftBehind) {
  // Two answers are prepared: one for the run to standard output and one for the --out run.
  FakeHttpServer server({FakeResponse::json(R"({"columns":["session_id"],"results":[]})"),
                         FakeResponse::json(R"({"columns":["session_id"],"results":[]})")});
  // server.url("/") gives the host with a trailing slash, which the path built from it must not
  // double.
  const std::vector<std::string> args = {"--host",  server.url("/"), "--project", "7",
                                         "--since", "2026-01-01",    "--until",   "now"};
  // An empty page still carries next_cursor as null.
  const std::string empty =
      "{\"schema_version\":2,\"kind\":\"recording_page\",\"recordings\":[],\"next_cursor\":null}\n";
  const Outcome run = list(args);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, empty);

  std::vector<std::string> to_file = args;
  const std::string out = (dir_ / "pages" / "page.json").string();
  fs::create_directories(dir_ / "pages");
  to_file.insert(to_file.end(), {"--out", out});
  // With --out, nothing goes to standard output, and the listing below shows that no temporary
  // file remains beside page.json.
  const Outcome published = list(to_file);
  ASSERT_EQ(published.status, 0) << published.err;
  EXPECT_EQ(published.out, "");
  EXPECT_EQ(read_file(out), empty);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_ / "pages")) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"page.json"});
  // The host's trailing slash is not doubled in the path.
  const std::vector<LoggedRequest> log = server.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].target, "/api/projects/7/query/");
}

// The host is a port with nothing listening, so any case that passed validation would fail
// differently. The cases fix the order of the checks: cursor format, then time-out, then limit
// range (1 to 1000), and the key last.
TEST_F(RecordingsList, ChecksComeInOrderAndTheKeyLast) {
  const std::string closed =
      "http://127.0.0.1:" + std::to_string(corvane::testing::unused_local_port());
  const std::vector<std::string> window = {"--host",  closed, "--project", "7",
                                           "--since", "a",    "--until",   "b"};
  const auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = window;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::optional<std::string> key;
    std::string message;
  };
  // The malformed cursor is reported despite --timeout 0, and a zero time-out is reported before a
  // zero limit. The limit is checked even when a key is present, and an empty key counts as no
  // key.
  const std::vector<Case> cases = {
      {"a malformed cursor before a zero time-out",
       {"--cursor", "v1.", "--timeout", "0"},
       std::nullopt,
       "the cursor's contents are malformed: "},
      {"a foreign cursor", {"--cursor", "v2.e30"}, std::nullopt, "not a corvane v1 cursor"},
      {"a zero time-out without a key", with({"--timeout", "0", "--limit", "0"}), std::nullopt,
       "timeout must be positive"},
      {"a zero limit without a key", with({"--limit", "0"}), std::nullopt,
       "limit must be between 1 and 1000"},
      {"a limit too large", with({"--limit", "1001"}), "k", "limit must be between 1 and 1000"},
      {"no key", with({}), std::nullopt, "set POSTHOG_API_KEY"},
      {"an empty key", with({}), "", "set POSTHOG_API_KEY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = list(c.args, c.key);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // json_string quotes the message. Dropping its closing quote turns it into a prefix, so
    // messages such as the malformed-cursor one may carry detail after it.
    EXPECT_THAT(run.err, StartsWith("{\"error\":" + json_string(c.message).substr(
                                                        0, json_string(c.message).size() - 1)));
  }
}

// Each upstream failure ends the run after a single request. The second queued answer is never
// used, so a retry would show up as two logged requests. A 429 exits with 75, is marked retryable
// and quotes Retry-After. A 401 exits with 1 and does not echo the body.
TEST_F(RecordingsList, UpstreamFailuresAreNotRetriedHere) {
  struct Case {
    std::string name;
    FakeResponse response;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"429", FakeResponse::with_status(429, "", {{"Retry-After", "5"}}), 75,
       "{\"error\":\"upstream HTTP 429 (retry after 5)\",\"retryable\":true}\n"},
      {"401", FakeResponse::with_status(401, "{\"detail\":\"bad key\"}"), 1,
       "{\"error\":\"upstream HTTP 401\",\"retryable\":false}\n"},
      {"a page that is not JSON", FakeResponse::json("<html>"), 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server({c.response, rows(0, 1)});
    const Outcome run =
        list({"--host", server.url(), "--project", "7", "--since", "a", "--until", "b"});
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "");
    // An empty expected error marks a case checked by its prefix only, since the parser's detail
    // follows it.
    if (c.err.empty()) {
      EXPECT_THAT(run.err, StartsWith("{\"error\":\"query response is not JSON: "));
    } else {
      EXPECT_EQ(run.err, c.err);
    }
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

}  // namespace
}  // namespace corvane::cli
