/*
 * Turns a recording file and a loaded vocabulary into a trace artifact for one app. compile_timed
 * reads the input under a byte budget while a digest of it is taken, decodes it, and hands the
 * decoded recording to build_trace. build_trace builds a matcher, compiles the recording into
 * actions, coverage and a timeline, and assembles the artifact from them. When asked,
 * compile_timed also writes the read, decode and compile times to standard error as one JSON line.
 * write_trace_artifact_only publishes an already built trace. Both compile_timed and build_trace
 * check the app first, so an unknown app fails before any input is read.
 */
#include "cli/trace_builder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "core/artifact/artifact.h"
#include "core/json/json.h"
#include "core/recording/loader.h"
#include "core/trace/compiler/compiler.h"
#include "core/trace/trace.h"
#include "core/vocab/matcher.h"

namespace corvane::cli {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds from `from` to `to`, both read against `origin`, as seconds
// plus nanoseconds so fractions of a millisecond survive.
double elapsed_ms(Clock::time_point origin, Clock::time_point from, Clock::time_point to) {
  // Both points are taken relative to origin, so the span is to minus from. For example, from at
  // origin+2ms and to at origin+5ms give 3ms.
  const auto span =
      std::chrono::duration_cast<std::chrono::nanoseconds>((to - origin) - (from - origin));
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span);
  // This is the part below one second. A 1.5ms span gives 0 seconds and 1,500,000 ns, which
  // becomes (0 + 0.0015) * 1000 = 1.5.
  const auto nanoseconds = span - seconds;
  return (static_cast<double>(seconds.count()) + static_cast<double>(nanoseconds.count()) / 1e9) *
         1000.0;
}

void write_timings(std::uint64_t events, std::uint64_t actions, double read_ms, double decode_ms,
                   Clock::time_point origin, Clock::time_point decoded) {
  std::string line;
  json::Writer writer(line);
  writer.begin_object();
  writer.key("events");
  writer.u64(events);
  writer.key("actions");
  writer.u64(actions);
  writer.key("read_ms");
  writer.f64(read_ms);
  writer.key("decode_ms");
  writer.f64(decode_ms);
  writer.key("compile_ms");
  // Compiling ends here, once everything before it is in place.
  writer.f64(elapsed_ms(origin, decoded, Clock::now()));
  writer.end_object();
  (void)writer.finish();
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

Status require_app(const vocab::Vocabulary& vocabulary, std::string_view app) {
  if (vocab::find_app(vocabulary.apps, app) == nullptr) {
    return Error::plain("the vocabulary has no app " + std::string(app));
  }
  return ok_status();
}

Result<trace::TraceArtifact> build_trace(recording::LoadedRecording recording,
                                         std::string recording_digest,
                                         const vocab::LoadedVocabulary& vocabulary,
                                         std::string_view app) {
  if (Status known = require_app(vocabulary.vocabulary, app); !known.ok()) {
    return std::move(known).error();
  }
  const vocab::Matcher matcher = vocab::build_matcher(vocabulary.vocabulary);
  Result<trace::compiler::CompiledTrace> compiled =
      trace::compiler::compile_trace(recording, matcher, app);
  if (!compiled.ok()) return std::move(compiled).error();

  trace::TraceArtifact trace;
  trace.app = std::string(app);
  trace.recording_digest = std::move(recording_digest);
  trace.vocab_digest = vocabulary.digest;
  trace.actions = std::move(compiled->actions);
  trace.coverage = std::move(compiled->coverage);
  // The TSV and the visits are derived from trace.actions, so they must come after the actions are
  // moved in.
  trace.tsv = trace::render_trace_tsv(trace.actions);
  trace.visits = trace::split_visits(trace.actions, vocabulary.vocabulary.thresholds);
  trace.timeline = std::move(compiled->timeline);
  return trace;
}

Result<CompileResult> compile_timed(std::string_view recording_path,
                                    const vocab::LoadedVocabulary& vocabulary, std::string_view app,
                                    bool timings, std::uint64_t budget) {
  if (Status known = require_app(vocabulary.vocabulary, app); !known.ok()) {
    return std::move(known).error();
  }
  const Clock::time_point origin = Clock::now();
  // The recording digest is taken on a helper thread as the input arrives
  // and while it is decoded.
  artifact::InputDigest input_digest;
  // The digest is fed as the input is read, so it needs complete with the same bytes and finish
  // after decoding.
  Result<std::string> bytes = artifact::read_input(recording_path, budget, input_digest);
  if (!bytes.ok()) return std::move(bytes).error();
  input_digest.complete(bytes.value());
  // The max calls keep the time points from going backwards (origin ≤ read ≤ decoded), so no
  // elapsed time is negative.
  const Clock::time_point read = std::max(Clock::now(), origin);
  Result<recording::LoadedRecording> loaded = recording::load_recording(bytes.value(), budget);
  const Clock::time_point decoded = std::max(Clock::now(), read);
  // The digest is finished before the decode result is checked, so it is finished whether or not
  // decoding succeeded.
  std::string digest = input_digest.finish();
  if (!loaded.ok()) return std::move(loaded).error();
  // The decoded recording holds the text it needs; the input can go.
  std::string().swap(bytes.value());
  // The event count is taken here because the recording is moved into build_trace next.
  const std::uint64_t events = loaded->events.size();
  Result<trace::TraceArtifact> trace =
      build_trace(std::move(loaded).value(), digest, vocabulary, app);
  if (!trace.ok()) return std::move(trace).error();
  if (timings) {
    // Compile time is measured inside write_timings from decoded onward, so it also covers the
    // matcher build and the assembly in build_trace.
    write_timings(events, trace->actions.size(), elapsed_ms(origin, origin, read),
                  elapsed_ms(origin, read, decoded), origin, decoded);
  }
  return CompileResult{std::move(digest), std::move(trace).value()};
}

Status write_trace_artifact_only(const trace::TraceArtifact& trace,
                                 std::optional<std::string_view> out) {
  return artifact::publish_artifact_unhashed(out, [&](json::Writer& writer) {
    trace::serialize_trace_artifact(trace, writer);
    return ok_status();
  });
}

}  // namespace corvane::cli
