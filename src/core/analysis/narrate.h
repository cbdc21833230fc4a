// The narration flow: the inputs loaded once per command, the request for
// the whole trace or one visit, and the answer source that turns the request
// into a prepared request or a gated analysis.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/analysis/gate.h"
#include "core/analysis/model.h"
#include "core/remote/remote.h"
#include "core/result.h"
#include "core/trace/model.h"
#include "core/vocab/load.h"

namespace corvane::analysis {

// A system prompt given by file, in place of the embedded one.
struct ReplacementPrompt {
  std::string name;  // the file's name, as the prompt digest carries it
  std::string text;
};

// Everything a narration needs, loaded once per command, read-only after.
struct NarrationInputs {
  std::string context;  // empty when no context file was given
  std::optional<ReplacementPrompt> replacement_prompt;
  vocab::LoadedVocabulary vocabulary;
  trace::TraceArtifact trace;
  std::string trace_digest;
};

// The files the ask options name ("-" is standard input).
struct AskFiles {
  std::optional<std::string> context;
  std::optional<std::string> system_prompt;
};

// Checks that the trace was compiled against this vocabulary (before any
// file is read), then reads the context and the replacement prompt. Fails
// with "the trace was compiled against a different vocabulary than --vocab"
// or the file reader's error.
Result<NarrationInputs> load_narration_inputs(vocab::LoadedVocabulary vocabulary,
                                              trace::TraceArtifact trace, std::string trace_digest,
                                              const AskFiles& files);

// The name a replacement prompt file carries: the path's last component when
// it is a normal file name, else the whole path; invalid UTF-8 as U+FFFD.
std::string prompt_file_name(std::string_view path);

// The rows of visit `index`: fails with "the trace has {} visits; --visit {}
// is out of range" or "visit {} spans actions {}..{}, outside the trace's {}
// actions". The span points into `trace`.
Result<std::span<const trace::Action>> select_visit(const trace::TraceArtifact& trace,
                                                    std::uint64_t index);

// The ascending indexes of the visits that select without error and hold at
// least one click, dblclick, contextmenu or input row.
std::vector<std::uint64_t> select_gesture_visits(const trace::TraceArtifact& trace);

// One request ready for an answer: the rows it shows (a view into the
// inputs' trace) and the prepared request with its provenance.
struct NarrationRequest {
  std::span<const trace::Action> rows;
  PreparedRequest request;
};

// Builds the request for the whole trace or visit `visit`: rows and TSV,
// prompt, messages, provenance with both digests. Fails only with the visit
// selection's errors. The request borrows the inputs' rows.
Result<NarrationRequest> prepare_narration(const NarrationInputs& inputs,
                                           std::optional<std::uint64_t> visit);

// The analysis record of an accepted answer: the request's provenance, the
// gated summary and check, the usage (none for a given response), the
// current gate version and the answer text.
AnalysisRecord make_analysis_record(AnalysisProvenance provenance, ValidatedAnalysis gated,
                                    std::optional<ModelUsage> usage, std::string answer);

// Where the answer comes from.
struct PrepareOnly {};
struct GivenResponse {
  std::string text;  // the --response file's text
};
// The model behind a client that the caller owns and keeps alive for the
// call; it is asked at most max_attempts times per request.
struct AskModel {
  remote::OpenRouterClient* client = nullptr;
};
using AnswerSource = std::variant<PrepareOnly, GivenResponse, AskModel>;

// An analysis of an earlier session, offered for reuse when its request
// digest equals a new request's.
struct PreviousAnalysis {
  std::string request_digest;
  SessionSummary summary;
  Check check;
  std::optional<ModelUsage> model;
  std::uint32_t gate_version = 1;  // a stored analysis without one counts as 1
  std::optional<std::string> answer;
};

struct NarrationResult {
  AnalysisSource source = AnalysisSource::narrated;
  std::variant<PreparedRequest, AnalysisRecord> record;
};

// Prepares the request and obtains its answer. The first previous analysis
// with the same request digest is reused when its gate version is this
// build's, or regated when it kept its answer and the gate accepts it now;
// otherwise the answer comes from `source`: prepare only gives the prepared
// request; a given response is gated once, and a rejection fails with "model
// response rejected: {reason}"; the model is asked by ask_model, whose
// failures are returned unchanged, and its analysis carries the model usage.
Result<NarrationResult> narrate(const NarrationInputs& inputs, std::optional<std::uint64_t> visit,
                                const AnswerSource& source,
                                std::span<const PreviousAnalysis> previous = {});

}  // namespace corvane::analysis
