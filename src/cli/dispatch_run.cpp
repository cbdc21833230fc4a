// The run pipeline: the vocabulary and the answer source first, then the
// recording (fetched from PostHog or read from a file) and its trace, saved
// on request as soon as they exist, then the previous session, one narration
// per selected visit, and the session artifact.
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "cli/answer_source.h"
#include "cli/pipelines.h"
#include "cli/report.h"
#include "core/analysis/analysis.h"
#include "core/recording/recording.h"
#include "core/remote/remote.h"
#include "core/trace/compiler/compiler.h"
#include "core/trace/trace.h"
#include "core/vocab/load.h"

namespace corvane::cli {
namespace {

std::optional<std::string_view> target_of(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  return std::string_view(*path);
}

std::optional<std::string> path_text(const std::optional<Path>& path) {
  if (!path) return std::nullopt;
  return path->string();
}

struct RunTrace {
  recording::RecordingSource source;
  trace::TraceArtifact trace;
};

// Fetches the session's snapshots and compiles them. The recording digest is
// that of the recording artifact the fetch makes, written to
// --save-recording when asked, so a saved copy compiles to the same trace.
Result<RunTrace> fetch_and_compile(const RunArgs& args, const vocab::LoadedVocabulary& vocabulary,
                                   std::uint64_t budget) {
  if (!args.project) return Error::plain("--session requires --project");
  remote::SnapshotFetch request;
  request.host = args.host;
  request.session_id = *args.session;
  request.project = *args.project;
  request.max_requests = args.max_requests;
  request.max_wait = args.max_wait;
  request.max_bytes = budget;
  Result<recording::RecordingArtifact> fetched =
      remote::fetch_recording(request, args.network.timeout);
  if (!fetched.ok()) return std::move(fetched).error();

  const std::optional<std::string> save = path_text(args.save_recording);
  Result<std::string> digest = save ? recording::write_recording_artifact(*fetched, *save)
                                    : recording::recording_artifact_digest(*fetched);
  if (!digest.ok()) return std::move(digest).error();
  Result<trace::TraceArtifact> trace = trace::compiler::build_trace(
      std::move(fetched->recording), std::move(digest).value(), vocabulary, args.app);
  if (!trace.ok()) return std::move(trace).error();
  return RunTrace{std::move(fetched->source), std::move(trace).value()};
}

Result<RunTrace> recording_trace(const RunArgs& args, const vocab::LoadedVocabulary& vocabulary,
                                 std::uint64_t budget) {
  if (args.session) return fetch_and_compile(args, vocabulary, budget);
  if (!args.recording) return Error::plain("either --session or --recording is required");
  Result<trace::compiler::CompiledRecording> compiled = trace::compiler::compile_recording_file(
      args.recording->string(), vocabulary, args.app, budget);
  if (!compiled.ok()) return std::move(compiled).error();
  return RunTrace{recording::FileSource{std::move(compiled->recording_digest)},
                  std::move(compiled->trace)};
}

// The digest of the trace's artifact bytes, writing them to --save-trace
// when asked.
Result<std::string> trace_digest(const RunArgs& args, const trace::TraceArtifact& trace) {
  const std::optional<std::string> save = path_text(args.save_trace);
  if (!save) return trace::trace_artifact_digest(trace);
  return trace::write_trace_artifact(trace, *save);
}

Result<std::vector<analysis::PreviousAnalysis>> previous_analyses(const RunArgs& args) {
  if (!args.previous) return std::vector<analysis::PreviousAnalysis>{};
  return analysis::load_previous_session(args.previous->string());
}

}  // namespace

Status run_command(RunArgs args, std::uint64_t budget) {
  Result<vocab::LoadedVocabulary> vocabulary = vocab::load_vocabulary(args.vocab.vocab.string());
  if (!vocabulary.ok()) return std::move(vocabulary).error();
  if (Status app = trace::compiler::require_app(vocabulary->vocabulary, args.app); !app.ok()) {
    return app;
  }

  // The answer source is chosen before any recording is touched, so a
  // missing --model or key fails the run at once.
  analysis::AnswerSource source;
  std::optional<remote::OpenRouterClient> client;
  if (Status chosen = choose_model_source(args.ask, args.network, source, client); !chosen.ok()) {
    return chosen;
  }

  Result<RunTrace> compiled = recording_trace(args, vocabulary.value(), budget);
  if (!compiled.ok()) return std::move(compiled).error();
  Result<std::string> digest = trace_digest(args, compiled->trace);
  if (!digest.ok()) return std::move(digest).error();
  Result<std::vector<analysis::PreviousAnalysis>> previous = previous_analyses(args);
  if (!previous.ok()) return std::move(previous).error();

  analysis::AskFiles files;
  files.context = path_text(args.ask.context);
  files.system_prompt = path_text(args.ask.system_prompt);
  Result<analysis::NarrationInputs> inputs = analysis::load_narration_inputs(
      std::move(vocabulary).value(), std::move(compiled->trace), std::move(digest).value(), files);
  if (!inputs.ok()) return std::move(inputs).error();

  std::vector<std::uint64_t> visits;
  if (args.visit) {
    visits.push_back(*args.visit);
  } else {
    visits = analysis::select_gesture_visits(inputs->trace);
  }
  Result<std::vector<analysis::SessionVisit>> entries =
      analysis::narrate_each_visit(inputs.value(), visits, source, previous.value());
  if (!entries.ok()) return std::move(entries).error();

  // The narration is done with the trace: the session artifact takes it.
  analysis::SessionArtifact session{std::move(compiled->source), std::move(inputs->trace),
                                    std::move(entries).value()};
  return analysis::write_session_artifact(session, target_of(path_text(args.output.out)));
}

}  // namespace corvane::cli
