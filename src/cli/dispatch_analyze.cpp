// The analyze pipeline: load the vocabulary and the trace (stored, or
// compiled now from a recording), load the narration inputs, choose the
// answer source, narrate once, and write the prepared request or the
// analysis.
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "cli/answer_source.h"
#include "cli/pipelines.h"
#include "cli/report.h"
#include "core/analysis/analysis.h"
#include "core/artifact/artifact.h"
#include "core/remote/remote.h"
#include "core/trace/compiler/compiler.h"
#include "core/trace/trace.h"
#include "core/vocab/load.h"

namespace corvane::cli {
namespace {

struct LoadedTrace {
  trace::TraceArtifact trace;
  std::string digest;
};

// The stored trace named by --trace, or the trace compiled from --recording
// for --app, with the digest of its artifact bytes either way.
Result<LoadedTrace> load_trace(const AnalyzeArgs& args, const vocab::LoadedVocabulary& vocabulary,
                               std::uint64_t budget) {
  if (!args.trace) {
    if (!args.recording || !args.app) {
      return Error::plain("either --trace, or --recording with --app, is required");
    }
    Result<trace::compiler::CompiledRecording> compiled = trace::compiler::compile_recording_file(
        args.recording->string(), vocabulary, *args.app, budget);
    if (!compiled.ok()) return std::move(compiled).error();
    // The digest of the bytes `compile` would write, so a stored copy of
    // this trace gives the same provenance.
    Result<std::string> digest = trace::trace_artifact_digest(compiled->trace);
    if (!digest.ok()) return std::move(digest).error();
    return LoadedTrace{std::move(compiled->trace), std::move(digest).value()};
  }
  Result<trace::StoredTrace> stored = trace::load_trace_artifact(args.trace->string());
  if (!stored.ok()) return std::move(stored).error();
  return LoadedTrace{std::move(stored->trace), std::move(stored->digest)};
}

// The answer source, first match wins: --prepare-only, then the model when
// no --response is given, then the --response text.
Status choose_answer_source(const AnalyzeArgs& args, analysis::AnswerSource& source,
                            std::optional<remote::OpenRouterClient>& client) {
  if (args.ask.prepare_only || !args.response) {
    return choose_model_source(args.ask, args.network, source, client);
  }
  // The parser never lets --response stand beside --prepare-only; beside
  // --model the response is used and no client is made.
  Result<std::string> text = artifact::read_text_file(args.response->string());
  if (!text.ok()) return std::move(text).error();
  source = analysis::GivenResponse{std::move(text).value()};
  return Done{};
}

}  // namespace

Status analyze_command(AnalyzeArgs args, std::uint64_t budget) {
  Result<vocab::LoadedVocabulary> vocabulary = vocab::load_vocabulary(args.vocab.vocab.string());
  if (!vocabulary.ok()) return std::move(vocabulary).error();
  Result<LoadedTrace> loaded = load_trace(args, vocabulary.value(), budget);
  if (!loaded.ok()) return std::move(loaded).error();
  if (args.app && *args.app != loaded->trace.app) {
    return Error::plain("--app " + *args.app + " disagrees with the trace's app " +
                        loaded->trace.app);
  }

  analysis::AskFiles files;
  if (args.ask.context) files.context = args.ask.context->string();
  if (args.ask.system_prompt) files.system_prompt = args.ask.system_prompt->string();
  Result<analysis::NarrationInputs> inputs = analysis::load_narration_inputs(
      std::move(vocabulary).value(), std::move(loaded->trace), std::move(loaded->digest), files);
  if (!inputs.ok()) return std::move(inputs).error();

  analysis::AnswerSource source;
  std::optional<remote::OpenRouterClient> client;
  Status chosen = choose_answer_source(args, source, client);
  if (!chosen.ok()) return chosen;

  std::optional<std::uint64_t> visit;
  if (args.visit) visit = *args.visit;
  Result<analysis::NarrationResult> result = analysis::narrate(inputs.value(), visit, source);
  if (!result.ok()) return std::move(result).error();

  std::optional<std::string> out_path;
  if (args.output.out) out_path = args.output.out->string();
  std::optional<std::string_view> out;
  if (out_path) out = *out_path;
  if (const auto* request = std::get_if<analysis::PreparedRequest>(&result->record)) {
    return analysis::write_analysis_request(*request, out);
  }
  return analysis::write_analysis_artifact(std::get<analysis::AnalysisRecord>(result->record), out);
}

}  // namespace corvane::cli
