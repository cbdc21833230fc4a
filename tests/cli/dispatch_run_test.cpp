// `corvane run` end to end: the session artifact from a file or from a
// scripted PostHog on 127.0.0.1, the saved recording and trace, the order of
// its checks, and the reuse of a previous session's analyses. Also
// `recordings fetch`, which writes the recording `run --save-recording` saves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "core/artifact/artifact.h"
#include "core/json/json.h"
#include "support/command_runner.h"
#include "support/compress.h"
#include "support/fake_http_server.h"

namespace corvane::cli {
namespace {

using namespace testing;
using corvane::testing::FakeHttpServer;
using corvane::testing::FakeResponse;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs the corvane binary through CommandTest's helpers and compares its exit status, standard
// output and one-line JSON error with exact expectations. RunCommand builds each run from a
// recording file, clearing OPENROUTER_API_KEY and setting POSTHOG_API_KEY around every test, so a
// model run must pass its key through corvane_in_env. RunSession adds a FakeHttpServer scripted
// with a two-step snapshot exchange, a listing reply and then a blob reply, which each run
// consumes in that order. Several tests feed one run's output into a later run as --previous to
// show which analyses are carried over.
const std::string shop_vocab = fixture("compile/shop.yaml");
const std::string web_recording = fixture("compile/web.jsonl");
const std::string web_analysis = fixture("analysis/web.analysis.json");
const std::string web_response = fixture("analysis/web.response.json");

// Builds the exact line a failing command writes to standard error, e.g. error_line("x") gives
// {"error":"x","retryable":false} and a newline; the message is pasted in unescaped, so expected
// messages here contain no quote or backslash.
std::string error_line(const std::string& message, bool retryable = false) {
  return "{\"error\":\"" + message + "\",\"retryable\":" + (retryable ? "true" : "false") + "}\n";
}

// A parse failure becomes a non-fatal test failure that shows the text, and a default-constructed
// Value is returned so the test keeps running.
json::Value parsed(std::string_view text) {
  Result<json::Value> value = json::parse(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? std::move(value).value() : json::Value();
}

class RunCommand : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    // The OpenRouter key is cleared so a model run stops at its key check unless the test sets the
    // key itself; the PostHog key is set so that session runs get past their own key check.
    unsetenv("OPENROUTER_API_KEY");
    setenv("POSTHOG_API_KEY", "phx_test", 1);
  }
  void TearDown() override {
    unsetenv("POSTHOG_API_KEY");
    CommandTest::TearDown();
  }

  // run --recording web.jsonl --prepare-only, plus `extra`.
  Outcome prepare(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"run",      "--recording", web_recording, "--vocab",
                                     shop_vocab, "--app",       "shop",        "--prepare-only"};
    // Extra options go after --prepare-only, so a test can add --save-trace, --previous and the
    // like.
    args.insert(args.end(), extra.begin(), extra.end());
    return corvane(args);
  }

  // A session artifact whose one visit entry holds the stored web analysis,
  // given the request digest and gate version it should carry, and with its
  // answer replaced (absent: kept; empty: removed).
  std::string previous_session(const std::string& request_digest, std::uint64_t gate,
                               std::optional<std::string> answer = std::nullopt) {
    json::Value analysis = parsed(read_file(web_analysis));
    analysis.set("request_digest", json::Value::string(request_digest));
    analysis.set("gate_version", json::Value::u64(gate));
    if (answer) {
      // An empty answer drops the key by copying every other member into a new object in order,
      // since only set is used elsewhere.
      if (answer->empty()) {
        json::Value without = json::Value::object();
        for (const json::Member& m : analysis.members()) {
          if (m.key.view() != "answer") without.append(m.key.view(), m.value);
        }
        analysis = std::move(without);
      } else {
        analysis.set("answer", json::Value::string(*answer));
      }
    }
    // The artifact is written by hand with no source or trace members, only a visits array holding
    // one visit-0 entry marked narrated.
    return "{\"schema_version\":1,\"kind\":\"session\",\"visits\":[{\"visit\":0,\"via\":"
           "\"narrated\",\"analysis\":" +
           json::to_string(analysis) + "}]}\n";
  }
};

TEST_F(RunCommand, PreparesEveryVisitWithGesturesFromARecording) {
  const std::string trace_path = (dir_ / "t.json").string();
  const Outcome run = prepare({"--save-trace", trace_path});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const json::Value session = parsed(run.out);
  std::vector<std::string> keys;
  for (const json::Member& m : session.members()) keys.push_back(m.key.str());
  // The member order is part of the output: schema_version, kind, source, trace, visits.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"schema_version", "kind", "source", "trace", "visits"}));
  // For a file source, sha256 is the digest of the recording file's raw bytes.
  EXPECT_THAT(run.out, StartsWith("{\"schema_version\":1,\"kind\":\"session\",\"source\":{"
                                  "\"provider\":\"file\",\"sha256\":\"" +
                                  artifact::sha256_hex(read_file(web_recording)) + "\"},"));

  // The embedded trace is the saved trace, byte for byte.
  const std::string saved = read_file(trace_path);
  // Serialising the embedded trace and adding a newline must give the saved file exactly.
  EXPECT_EQ(json::to_string(*session.find("trace")) + "\n", saved);
  // The saved text without its final newline must also appear verbatim in stdout, so the embedding
  // is byte-for-byte and not just equal as JSON.
  EXPECT_THAT(run.out, HasSubstr("\"trace\":" + saved.substr(0, saved.size() - 1) + ",\"visits\""));

  const json::Value& visits = *session.find("visits");
  ASSERT_EQ(visits.size(), 1u);
  const json::Value& entry = visits.items()[0];
  EXPECT_EQ(json::to_string(*entry.find("visit")), "0");
  EXPECT_EQ(entry.find("via")->as_string(), "narrated");
  // With --prepare-only the entry carries a request and no analysis.
  EXPECT_EQ(entry.find("analysis"), nullptr);
  const json::Value& request = *entry.find("request");
  EXPECT_EQ(request.find("kind")->as_string(), "analysis_request");
  // trace_digest hashes the saved trace file including its trailing newline.
  EXPECT_EQ(request.find("trace_digest")->as_string(), artifact::sha256_hex(saved));
  EXPECT_EQ(json::to_string(*request.find("visit")), "0");
}

TEST_F(RunCommand, ChecksInOrder) {
  struct Case {
    std::string_view name;
    std::vector<std::string> args;
    int status;
    std::string error;
  };
  const std::vector<std::string> base = {"--recording", web_recording, "--vocab", shop_vocab};
  const auto with = [&base](std::vector<std::string> extra) {
    std::vector<std::string> args = {"run"};
    args.insert(args.end(), base.begin(), base.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  // Each case adds one option past the previous failing check, so the order is pinned: the app is
  // checked before the answer source, the model key before its time-out, and the visit index and
  // previous file only once preparation is chosen. Status 2 marks a usage error, 1 a failed check.
  const Case cases[] = {
      {"unknown app before the answer source", with({"--app", "nope"}), 1,
       "the vocabulary has no app nope"},
      {"neither --model nor --prepare-only", with({"--app", "shop"}), 2,
       "--model is required unless --response or --prepare-only is given"},
      {"a model needs its key", with({"--app", "shop", "--model", "m"}), 1,
       "set OPENROUTER_API_KEY"},
      {"a model needs a time-out", with({"--app", "shop", "--model", "m", "--timeout", "0"}), 1,
       "timeout must be positive"},
      {"visit out of range", with({"--app", "shop", "--prepare-only", "--visit", "3"}), 1,
       "narrating visit 3: the trace has 1 visits; --visit 3 is out of range"},
      {"previous session missing",
       with({"--app", "shop", "--prepare-only", "--previous", "/nonexistent/p.json"}), 1,
       "reading /nonexistent/p.json: No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = corvane(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, error_line(c.error));
    // A failed check writes nothing to standard output.
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(RunCommand, ABadPreviousSessionFailsAfterTheTraceWasSaved) {
  const std::string trace_path = (dir_ / "t.json").string();
  const std::string previous = file("p.json",
                                    "{\"schema_version\":1,\"kind\":\"session\",\n\"visits\":[{"
                                    "\"analysis\":{\"request_digest\":1}}]}");
  const Outcome run = prepare({"--save-trace", trace_path, "--previous", previous});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, error_line("loading previous session " + previous +
                                ": invalid Session artifact: invalid type: integer `1`, expected "
                                "a string at line 2 column 41"));
  EXPECT_EQ(run.out, "");
  // The trace was written before the previous session was loaded, so the file exists even though
  // the run failed.
  EXPECT_FALSE(read_file(trace_path).empty());
}

TEST_F(RunCommand, ReusesOrRegatesThePreviousAnalysisOfTheSameRequest) {
  // A plain first run gives the real request digest that the cases below reuse.
  const Outcome first = prepare();
  ASSERT_EQ(first.status, 0) << first.err;
  const json::Value request = *parsed(first.out).find("visits")->items()[0].find("request");
  const std::string digest(request.find("request_digest")->as_string());

  struct Case {
    std::string_view name;
    std::string previous;
    std::string via;
    bool analysis;  // else a prepared request
  };
  // An analysis with this run's request digest and gate version 1 is copied whether or not it has
  // an answer; with gate version 0 it is regated only when it holds an answer that passes,
  // otherwise the visit falls back to a fresh request, as it does when the digest differs.
  const Case cases[] = {
      {"same gate version: copied", previous_session(digest, 1), "reused", true},
      {"same gate version without an answer: copied", previous_session(digest, 1, ""), "reused",
       true},
      {"another gate version: gated again", previous_session(digest, 0, read_file(web_response)),
       "regated", true},
      {"another gate version, answer rejected: asked afresh",
       previous_session(digest, 0, "{\"not\":\"an answer\"}"), "narrated", false},
      {"another gate version without an answer: asked afresh", previous_session(digest, 0, ""),
       "narrated", false},
      {"another request: asked afresh", previous_session(std::string(64, '0'), 1), "narrated",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string previous = file("previous.json", c.previous);
    const Outcome run = prepare({"--previous", previous});
    ASSERT_EQ(run.status, 0) << run.err;
    const json::Value entry = parsed(run.out).find("visits")->items()[0];
    EXPECT_EQ(entry.find("via")->as_string(), c.via);
    ASSERT_EQ(entry.find("analysis") != nullptr, c.analysis);
    // Each entry holds exactly one of analysis and request.
    EXPECT_EQ(entry.find("request") != nullptr, !c.analysis);
    if (c.analysis) {
      const json::Value& analysis = *entry.find("analysis");
      // Reused and regated analyses alike end up with the current digest, visit 0 and gate version
      // 1.
      EXPECT_EQ(analysis.find("request_digest")->as_string(), digest);
      EXPECT_EQ(json::to_string(*analysis.find("visit")), "0");
      EXPECT_EQ(json::to_string(*analysis.find("gate_version")), "1");
    }
  }
}

TEST_F(RunCommand, ARecordingWithoutGesturesHasNoVisits) {
  // A single type-4 event with no gesture in it.
  const std::string recording =
      file("quiet.jsonl",
           "{\"type\":4,\"timestamp\":1000,\"data\":{\"href\":\"https://shop.test/\",\"width\":1,"
           "\"height\":1},\"windowId\":\"w\"}\n");
  const Outcome run = corvane(
      {"run", "--recording", recording, "--vocab", shop_vocab, "--app", "shop", "--prepare-only"});
  ASSERT_EQ(run.status, 0) << run.err;
  // No gestures still succeeds, with an empty visits array closing the artifact.
  EXPECT_THAT(run.out, HasSubstr(",\"visits\":[]}\n"));
}

// A model asked once per visit; a second run with the first as --previous
// asks nothing.
TEST_F(RunCommand, ASecondRunReusesTheFirstRunsAnalyses) {
  // A chat-completion body whose one choice's content is the stored web response, naming a model
  // different from the one asked for, so the test can tell which name the analysis keeps.
  std::string completion;
  {
    json::Writer writer(completion);
    writer.begin_object();
    writer.key("choices");
    writer.begin_array();
    writer.begin_object();
    writer.key("message");
    writer.begin_object();
    writer.key("content");
    writer.string(read_file(web_response));
    writer.end_object();
    writer.key("finish_reason");
    writer.string("stop");
    writer.end_object();
    writer.end_array();
    writer.key("model");
    writer.string("answered/model");
    writer.end_object();
    ASSERT_TRUE(writer.finish().ok());
  }
  std::vector<std::string> env = {"OPENROUTER_API_KEY=sk-or-test"};
  for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTPS_PROXY",
                           "ALL_PROXY", "NO_PROXY"}) {
    // Each unset pair goes in front, so proxy variables are removed and the list ends with the key
    // assignment; requests then reach the local fake server directly.
    env.insert(env.begin(), {"-u", name});
  }
  const auto model_run = [&](const FakeHttpServer& server, std::vector<std::string> extra) {
    std::vector<std::string> args = {
        "run",  "--recording", web_recording, "--vocab",          shop_vocab,           "--app",
        "shop", "--model",     "asked/model", "--openrouter-url", server.url("/api/v1")};
    args.insert(args.end(), extra.begin(), extra.end());
    return corvane_in_env(env, args);
  };

  FakeHttpServer first_server({FakeResponse::json(completion)});
  const std::string first_path = (dir_ / "first.json").string();
  const Outcome first = model_run(first_server, {"--out", first_path});
  ASSERT_EQ(first.status, 0) << first.err;
  // One visit leads to exactly one completion request.
  ASSERT_EQ(first_server.requests().size(), 1u);
  const json::Value first_entry = parsed(read_file(first_path)).find("visits")->items()[0];
  EXPECT_EQ(first_entry.find("via")->as_string(), "narrated");
  // The analysis records the model named in the response, not the one on the command line.
  EXPECT_EQ(first_entry.find("analysis")->find("model")->find("model")->as_string(),
            "answered/model");

  // Scripted like the first server, but the second run must send it nothing.
  FakeHttpServer second_server({FakeResponse::json(completion)});
  const Outcome second = model_run(second_server, {"--previous", first_path});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_TRUE(second_server.requests().empty());
  const json::Value second_entry = parsed(second.out).find("visits")->items()[0];
  EXPECT_EQ(second_entry.find("via")->as_string(), "reused");
  // The reused analysis matches the first run's analysis byte for byte.
  EXPECT_EQ(json::to_string(*second_entry.find("analysis")),
            json::to_string(*first_entry.find("analysis")));
}

// The README's first command: a real recording and the example vocabulary.
TEST_F(RunCommand, TheFirstRunExampleWorksOffline) {
  const Outcome run =
      corvane({"run", "--recording", fixture("realdata/rrweb-player-demo.json"), "--vocab",
               fixture("../../examples/demoit.yaml"), "--app", "demoit", "--prepare-only"});
  ASSERT_EQ(run.status, 0) << run.err;
  const json::Value session = parsed(run.out);
  // A real recording yields at least one visit, and the trace's tsv holds a click on the editor.
  EXPECT_GE(session.find("visits")->size(), 1u);
  EXPECT_THAT(session.find("trace")->find("tsv")->as_string(), HasSubstr("\tclick\teditor\t"));
}

// --- from PostHog

class RunSession : public RunCommand {
 protected:
  std::vector<std::string> session_args(const FakeHttpServer& server,
                                        std::vector<std::string> extra = {}) {
    // The host keeps its trailing slash, and the source member later records it as given.
    std::vector<std::string> args = {"run",    "--session",        "s-1",     "--project", "7",
                                     "--host", server.url() + "/", "--vocab", shop_vocab,  "--app",
                                     "shop"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  static std::vector<FakeResponse> script() {
    // The listing names two blobs, k1 and k2; the second reply returns the web recording wrapped
    // in a snappy frame.
    return {
        FakeResponse::json(
            R"({"sources":[{"source":"blob_v2","blob_key":"k1"},{"source":"blob_v2","blob_key":"k2"}]})"),
        FakeResponse::with_status(200, test_support::snappy_frame(read_file(web_recording)))};
  }
};

TEST_F(RunSession, FetchesCompilesAndRecordsTheSource) {
  FakeHttpServer server(script());
  const std::string saved = (dir_ / "r.json").string();
  const Outcome run = corvane(session_args(server, {"--prepare-only", "--save-recording", saved}));
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<corvane::testing::LoggedRequest> log = server.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].target, "/api/environments/7/session_recordings/s-1/snapshots?blob_v2=true");
  // One ranged request covers the first to the last listed key with decompress=false, so the
  // snappy frame reaches the client still compressed.
  EXPECT_EQ(log[1].target,
            "/api/environments/7/session_recordings/s-1/snapshots?source=blob_v2&start_blob_key=k1"
            "&end_blob_key=k2&decompress=false");

  const json::Value session = parsed(run.out);
  // The PostHog source records the host as given, the project as a number and the blob keys in
  // order.
  EXPECT_EQ(json::to_string(*session.find("source")),
            "{\"provider\":\"posthog\",\"host\":\"" + server.url() +
                "/\",\"project\":7,\"session_id\":\"s-1\",\"blob_keys\":[\"k1\",\"k2\"]}");
  const std::string digest(session.find("trace")->find("recording_digest")->as_string());
  // The trace's recording_digest is the digest of the saved recording file.
  EXPECT_EQ(digest, artifact::sha256_hex(read_file(saved)));
  EXPECT_EQ(session.find("visits")->size(), 1u);

  // The saved recording, run again from the file, compiles to the same digest.
  const Outcome again = corvane(
      {"run", "--recording", saved, "--vocab", shop_vocab, "--app", "shop", "--prepare-only"});
  ASSERT_EQ(again.status, 0) << again.err;
  // Replaying the saved file gives the same digest, so the save holds exactly what was compiled.
  EXPECT_EQ(parsed(again.out).find("trace")->find("recording_digest")->as_string(), digest);
}

TEST_F(RunSession, FailsBeforeAnyRequest) {
  struct Case {
    std::string_view name;
    std::vector<std::string> extra;
    bool posthog_key;
    std::string error;
  };
  const Case cases[] = {
      {"time-out 0", {"--prepare-only", "--timeout", "0"}, true, "timeout must be positive"},
      {"no PostHog key", {"--prepare-only"}, false, "set POSTHOG_API_KEY"},
      {"model key checked first", {"--model", "m"}, true, "set OPENROUTER_API_KEY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The key is restored right after the run, before any assertion, so the next case starts with
    // it set even if this one fails.
    if (!c.posthog_key) unsetenv("POSTHOG_API_KEY");
    FakeHttpServer server(script());
    const Outcome run = corvane(session_args(server, c.extra));
    setenv("POSTHOG_API_KEY", "phx_test", 1);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, error_line(c.error));
    // Every case fails before contacting the server.
    EXPECT_TRUE(server.requests().empty());
  }
}

TEST_F(RunSession, AFinalTooManyRequestsIsRetryable) {
  // The reply asks for a 3-second wait, longer than the --max-wait of 2 given below.
  FakeHttpServer server({FakeResponse::with_status(429, "", {{"Retry-After", "3"}})});
  const Outcome run = corvane(session_args(server, {"--prepare-only", "--max-wait", "2"}));
  // The test expects one request, exit status 75 and an error line marked retryable.
  EXPECT_EQ(run.status, 75);
  EXPECT_EQ(run.err, error_line("upstream HTTP 429 (retry after 3)", true));
  EXPECT_EQ(server.requests().size(), 1u);
}

// --- recordings fetch: the same snapshot fetch, written as the recording

TEST_F(RunSession, RecordingsFetchWritesWhatRunSaves) {
  // One server answers the run and both fetches, so all three name one host.
  std::vector<FakeResponse> answers;
  // Three copies of the script serve the run and the two fetches, two replies each.
  for (int i = 0; i < 3; ++i) {
    for (FakeResponse& r : script()) answers.push_back(std::move(r));
  }
  FakeHttpServer server(std::move(answers));
  const std::string saved = (dir_ / "saved.json").string();
  const Outcome run = corvane(session_args(server, {"--prepare-only", "--save-recording", saved}));
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string recording = read_file(saved);
  // The saved recording is a JSON artifact starting with schema_version.
  ASSERT_THAT(recording, StartsWith("{\"schema_version\":"));

  const std::vector<std::string> fetch = {"recordings", "fetch", "--session", "s-1",
                                          "--project",  "7",     "--host",    server.url() + "/"};
  const Outcome to_stdout = corvane(fetch);
  ASSERT_EQ(to_stdout.status, 0) << to_stdout.err;
  EXPECT_EQ(to_stdout.out, recording);
  EXPECT_EQ(to_stdout.err, "");

  // --out replaces an existing file whole and leaves nothing else behind.
  const fs::path out_dir = dir_ / "out";
  fs::create_directory(out_dir);
  const fs::path out = out_dir / "r.json";
  // The old content must be replaced whole.
  write_file(out, "old");
  std::vector<std::string> to_file = fetch;
  to_file.insert(to_file.end(), {"--out", out.string()});
  const Outcome written = corvane(to_file);
  ASSERT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(written.out, "");
  EXPECT_EQ(read_file(out), recording);
  // Only r.json is left in the directory: no temporary or leftover file.
  EXPECT_EQ(std::distance(fs::directory_iterator(out_dir), fs::directory_iterator()), 1);

  const std::vector<corvane::testing::LoggedRequest> log = server.requests();
  ASSERT_EQ(log.size(), 6u);
  // Each command's first request is the listing call, authorised with the bearer token from
  // POSTHOG_API_KEY.
  for (std::size_t i = 0; i < log.size(); i += 2) {
    SCOPED_TRACE(i);
    EXPECT_EQ(log[i].target, "/api/environments/7/session_recordings/s-1/snapshots?blob_v2=true");
    EXPECT_EQ(log[i].header("authorization"), "Bearer phx_test");
  }
}

TEST_F(RunSession, RecordingsFetchChecksTheTimeOutFirst) {
  struct Case {
    std::string_view name;
    std::vector<std::string> extra;
    bool posthog_key;
    std::string error;
  };
  const Case cases[] = {
      {"time-out 0 before the key", {"--timeout", "0"}, false, "timeout must be positive"},
      {"no PostHog key", {}, false, "set POSTHOG_API_KEY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.posthog_key) unsetenv("POSTHOG_API_KEY");
    FakeHttpServer server(script());
    const fs::path out = dir_ / "kept.json";
    write_file(out, "old");
    std::vector<std::string> args = {"recordings", "fetch",  "--session",  "s-1",   "--project",
                                     "7",          "--host", server.url(), "--out", out.string()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const Outcome fetched = corvane(args);
    setenv("POSTHOG_API_KEY", "phx_test", 1);
    EXPECT_EQ(fetched.status, 1);
    EXPECT_EQ(fetched.err, error_line(c.error));
    EXPECT_EQ(fetched.out, "");
    // A failed fetch leaves the existing --out file untouched.
    EXPECT_EQ(read_file(out), "old");
    EXPECT_TRUE(server.requests().empty());
  }
}

}  // namespace
}  // namespace corvane::cli
