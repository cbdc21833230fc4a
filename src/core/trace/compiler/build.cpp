#include "core/trace/compiler/build.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/artifact/artifact.h"
#include "core/recording/loader.h"
#include "core/trace/compiler/compiler.h"
#include "core/trace/trace.h"
#include "core/vocab/matcher.h"

namespace corvane::trace::compiler {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds from `from` to `to`, both read against `origin`, as seconds
// plus nanoseconds so fractions of a millisecond survive.
double elapsed_ms(Clock::time_point origin, Clock::time_point from, Clock::time_point to) {
  const auto span =
      std::chrono::duration_cast<std::chrono::nanoseconds>((to - origin) - (from - origin));
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span);
  const auto nanoseconds = span - seconds;
  return (static_cast<double>(seconds.count()) + static_cast<double>(nanoseconds.count()) / 1e9) *
         1000.0;
}

}  // namespace

Status require_app(const vocab::Vocabulary& vocabulary, std::string_view app) {
  if (vocab::find_app(vocabulary.apps, app) == nullptr) {
    return Error::plain("the vocabulary has no app " + std::string(app));
  }
  return ok_status();
}

Result<TraceArtifact> build_trace(recording::LoadedRecording recording,
                                  std::string recording_digest,
                                  const vocab::LoadedVocabulary& vocabulary, std::string_view app) {
  if (Status known = require_app(vocabulary.vocabulary, app); !known.ok()) {
    return std::move(known).error();
  }
  const vocab::Matcher matcher = vocab::build_matcher(vocabulary.vocabulary);
  Result<CompiledTrace> compiled = compile_trace(recording, matcher, app);
  if (!compiled.ok()) return std::move(compiled).error();

  TraceArtifact trace;
  trace.app = std::string(app);
  trace.recording_digest = std::move(recording_digest);
  trace.vocab_digest = vocabulary.digest;
  trace.actions = std::move(compiled->actions);
  trace.coverage = std::move(compiled->coverage);
  trace.tsv = render_trace_tsv(trace.actions);
  trace.visits = split_visits(trace.actions, vocabulary.vocabulary.thresholds);
  trace.timeline = std::move(compiled->timeline);
  return trace;
}

Result<CompiledRecording> compile_recording_file(std::string_view recording_path,
                                                 const vocab::LoadedVocabulary& vocabulary,
                                                 std::string_view app, std::uint64_t budget) {
  if (Status known = require_app(vocabulary.vocabulary, app); !known.ok()) {
    return std::move(known).error();
  }
  const Clock::time_point origin = Clock::now();
  // The recording digest is taken on a helper thread while the recording is
  // decoded.
  artifact::InputDigest input_digest;
  Result<std::string> bytes = artifact::read_input(recording_path, budget);
  if (!bytes.ok()) return std::move(bytes).error();
  input_digest.complete(bytes.value());
  const Clock::time_point read = std::max(Clock::now(), origin);
  // The loader takes the input's buffer as the recording's text without
  // writing to it, so the digest can go on reading it.
  Result<recording::LoadedRecording> loaded =
      recording::load_recording_taking(bytes.value(), budget);
  const Clock::time_point decoded = std::max(Clock::now(), read);
  std::string digest = input_digest.finish();
  if (!loaded.ok()) return std::move(loaded).error();
  // What the recording did not take (compressed input, or a text repaired
  // in a copy) can go.
  std::string().swap(bytes.value());
  CompileTimings timings;
  timings.events = loaded->events.size();
  Result<TraceArtifact> trace = build_trace(std::move(loaded).value(), digest, vocabulary, app);
  if (!trace.ok()) return std::move(trace).error();
  // Compiling ends here, once everything before it is in place.
  timings.compile_ms = elapsed_ms(origin, decoded, Clock::now());
  timings.actions = trace->actions.size();
  timings.read_ms = elapsed_ms(origin, origin, read);
  timings.decode_ms = elapsed_ms(origin, read, decoded);
  return CompiledRecording{std::move(digest), std::move(trace).value(), timings};
}

}  // namespace corvane::trace::compiler
