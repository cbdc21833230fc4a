// `corvane compile` end to end: the built executable on the fixtures of
// tests/fixtures/compile/ and on every real recording. Regenerate the golden
// trace after a change to the compiler's output with
//   CORVANE_UPDATE_GOLDEN=1 tests_trace_compiler --gtest_filter='CompileCommand.*'
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "compile_support.h"
#include "core/artifact/artifact.h"
#include "core/json/json.h"
#include "core/trace/trace.h"
#include "support/command_runner.h"

namespace corvane::trace::compiler {
namespace {

namespace fs = std::filesystem;
using corvane::testing::CommandTest;
using corvane::testing::Outcome;
using corvane::testing::read_file;
using testing::fixture_path;

// Runs the built executable as compile against the shop vocabulary and app shop, appending any
// extra arguments after those.
class CompileCommand : public CommandTest {
 protected:
  Outcome compile(const std::string& recording, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {
        "compile", "--recording", recording, "--vocab", fixture_path("shop.yaml"), "--app", "shop"};
    args.insert(args.end(), extra.begin(), extra.end());
    return corvane(args);
  }
};

TEST_F(CompileCommand, WritesTheGoldenTraceOfAWebRecording) {
  const Outcome run = compile(fixture_path("web.jsonl"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::string golden_path = fixture_path("web.trace.json");
  // With the variable set, the output is written over the golden file first, so the comparison
  // that follows passes by construction.
  if (std::getenv("CORVANE_UPDATE_GOLDEN") != nullptr) {
    // Binary mode so the bytes on disk match run.out exactly.
    std::ofstream(golden_path, std::ios::binary) << run.out;
  }
  EXPECT_EQ(run.out, read_file(golden_path));

  // The trace reads back strictly (its TSV re-renders from its rows) and
  // names the digests of the exact input and vocabulary bytes.
  Result<TraceArtifact> trace = read_trace_artifact(run.out);
  ASSERT_TRUE(trace.ok()) << trace.error().chain_text();
  EXPECT_EQ(trace->recording_digest, artifact::sha256_hex(read_file(fixture_path("web.jsonl"))));
  EXPECT_EQ(trace->vocab_digest, artifact::sha256_hex(read_file(fixture_path("shop.yaml"))));
  EXPECT_EQ(trace->app, "shop");
  // The version number the compiler stamps into the trace.
  EXPECT_EQ(trace->compiler_version, 7u);
}

TEST_F(CompileCommand, CompressedInputGivesTheSameTraceWithItsOwnDigest) {
  const fs::path out = dir_ / "trace.json";
  const Outcome plain = compile(fixture_path("web.jsonl"));
  // With --out the trace goes to the file, so standard output must stay empty.
  const Outcome packed = compile(fixture_path("web.jsonl.gz"), {"--out", out.string()});
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(packed.status, 0) << packed.err;
  EXPECT_EQ(packed.out, "");

  Result<TraceArtifact> from_plain = read_trace_artifact(plain.out);
  Result<TraceArtifact> from_packed = read_trace_artifact(read_file(out));
  ASSERT_TRUE(from_plain.ok());
  ASSERT_TRUE(from_packed.ok()) << from_packed.error().chain_text();
  EXPECT_EQ(from_packed->recording_digest,
            artifact::sha256_hex(read_file(fixture_path("web.jsonl.gz"))));
  // The digest is taken over the compressed bytes, so it differs from the plain file's.
  EXPECT_NE(from_packed->recording_digest, from_plain->recording_digest);
  // Once the digest is copied over, every other field of the two traces must be equal.
  from_packed->recording_digest = from_plain->recording_digest;
  EXPECT_EQ(from_packed.value(), from_plain.value());
}

TEST_F(CompileCommand, TimingsGoToStandardErrorAsOneLine) {
  const Outcome plain = compile(fixture_path("web.jsonl"));
  const Outcome timed = compile(fixture_path("web.jsonl"), {"--timings"});
  ASSERT_EQ(timed.status, 0) << timed.err;
  // Asking for timings leaves the trace on standard output unchanged.
  EXPECT_EQ(timed.out, plain.out);

  ASSERT_FALSE(timed.err.empty());
  // The first newline is the last character, so the error stream holds exactly one line.
  EXPECT_EQ(timed.err.find('\n'), timed.err.size() - 1);
  Result<json::Value> line = json::parse(timed.err);
  ASSERT_TRUE(line.ok()) << timed.err;
  std::vector<std::string> keys;
  for (const json::Member& member : line->members()) keys.emplace_back(member.key);
  EXPECT_THAT(keys,
              ::testing::ElementsAre("events", "actions", "read_ms", "decode_ms", "compile_ms"));
  Result<TraceArtifact> trace = read_trace_artifact(plain.out);
  ASSERT_TRUE(trace.ok());
  EXPECT_EQ(line->find("actions")->as_u64(), trace->actions.size());
  // The web.jsonl fixture holds 24 events.
  EXPECT_EQ(line->find("events")->as_u64(), 24u);
  for (const char* key : {"read_ms", "decode_ms", "compile_ms"}) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(line->find(key)->is_number());
    // Timings must be written as floating-point numbers, even when a value is whole.
    EXPECT_EQ(line->find(key)->number_type(), json::NumberType::f64);
    EXPECT_GE(line->find(key)->as_f64(), 0);
  }
}

TEST_F(CompileCommand, UnknownAppFailsBeforeTheRecordingIsOpened) {
  const Outcome run = corvane({"compile", "--recording", (dir_ / "missing.jsonl").string(),
                               "--vocab", fixture_path("shop.yaml"), "--app", "backoffice"});
  // Failure exits with status 1 and prints one JSON error line, marked not retryable, on standard
  // error only.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "{\"error\":\"the vocabulary has no app backoffice\",\"retryable\":false}\n");
}

TEST_F(CompileCommand, CompilesEveryRealRecording) {
  const fs::path realdata = fs::path(CORVANE_FIXTURES) / "realdata";
  int compiled = 0;
  // Every file except Markdown notes is treated as a recording and must compile and read back.
  for (const fs::directory_entry& entry : fs::directory_iterator(realdata)) {
    if (entry.path().extension() == ".md") continue;
    SCOPED_TRACE(entry.path().filename().string());
    const Outcome run = compile(entry.path().string());
    ASSERT_EQ(run.status, 0) << run.err;
    Result<TraceArtifact> trace = read_trace_artifact(run.out);
    EXPECT_TRUE(trace.ok()) << trace.error().chain_text();
    ++compiled;
  }
  // Requiring at least four compiled files keeps an empty directory from passing.
  EXPECT_GE(compiled, 4);
}

}  // namespace
}  // namespace corvane::trace::compiler
