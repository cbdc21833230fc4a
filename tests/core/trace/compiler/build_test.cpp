// The trace artifact of a recording file: the read-decode-compile road gives
// the trace that assembling the loaded recording gives, with the digest of
// the bytes read and stage counts, and checks the app before any reading.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "compile_support.h"
#include "core/artifact/artifact.h"
#include "core/trace/compiler/compiler.h"
#include "core/trace/trace.h"
#include "support/files.h"

namespace corvane::trace::compiler {
namespace {

using testing::fixture_path;

// 2^30 bytes (1073741824), the same limit testing::load passes to load_recording.
constexpr std::uint64_t budget = std::uint64_t{1} << 30;

TEST(CompileRecordingFile, GivesTheAssembledTraceWithTheInputDigestAndCounts) {
  Result<vocab::LoadedVocabulary> vocabulary = vocab::load_vocabulary(fixture_path("shop.yaml"));
  ASSERT_TRUE(vocabulary.ok()) << vocabulary.error().chain_text();
  const std::string bytes = test_support::read_file(fixture_path("web.jsonl"));

  Result<CompiledRecording> compiled =
      compile_recording_file(fixture_path("web.jsonl"), vocabulary.value(), "shop", budget);
  ASSERT_TRUE(compiled.ok()) << compiled.error().chain_text();
  // The digest covers the raw file bytes read here, so both the result and its trace must carry
  // the digest of exactly these bytes.
  const std::string digest = artifact::sha256_hex(bytes);
  EXPECT_EQ(compiled->recording_digest, digest);
  EXPECT_EQ(compiled->trace.recording_digest, digest);

  recording::LoadedRecording loaded = testing::load(bytes);
  // Counted before the move on the next line, because build_trace takes the loaded recording.
  const std::uint64_t events = loaded.events.size();
  Result<TraceArtifact> assembled =
      build_trace(std::move(loaded), digest, vocabulary.value(), "shop");
  ASSERT_TRUE(assembled.ok()) << assembled.error().chain_text();
  // The two artifacts are compared through their digests rather than field by field.
  Result<std::string> expected = trace_artifact_digest(assembled.value());
  Result<std::string> got = trace_artifact_digest(compiled->trace);
  ASSERT_TRUE(expected.ok() && got.ok());
  EXPECT_EQ(got.value(), expected.value());

  // A non-empty trace keeps the action-count check from passing trivially on zero.
  ASSERT_GT(compiled->trace.actions.size(), 0u);
  EXPECT_EQ(compiled->timings.events, events);
  EXPECT_EQ(compiled->timings.actions, compiled->trace.actions.size());
  // Durations vary from run to run, so only their sign is checked.
  EXPECT_GE(compiled->timings.read_ms, 0.0);
  EXPECT_GE(compiled->timings.decode_ms, 0.0);
  EXPECT_GE(compiled->timings.compile_ms, 0.0);
}

TEST(CompileRecordingFile, AnUnknownAppFailsBeforeTheRecordingIsOpened) {
  Result<vocab::LoadedVocabulary> vocabulary = vocab::load_vocabulary(fixture_path("shop.yaml"));
  ASSERT_TRUE(vocabulary.ok()) << vocabulary.error().chain_text();
  // The recording path does not exist. Getting the app error instead of a file error shows the app
  // is checked before the file is opened.
  Result<CompiledRecording> compiled = compile_recording_file(
      fixture_path("no-such-recording.jsonl"), vocabulary.value(), "nope", budget);
  ASSERT_FALSE(compiled.ok());
  EXPECT_EQ(compiled.error().chain_text(), "the vocabulary has no app nope");
  // build_trace gives the same message even for an empty recording.
  Result<TraceArtifact> built =
      build_trace(recording::LoadedRecording{}, "digest", vocabulary.value(), "nope");
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().chain_text(), "the vocabulary has no app nope");
}

}  // namespace
}  // namespace corvane::trace::compiler
