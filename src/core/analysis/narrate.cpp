/*
 * Builds a narration request from inputs loaded once and obtains its analysis.
 * load_narration_inputs checks that the vocabulary matches and reads the optional files.
 * prepare_narration picks the rows (the whole trace or one visit) and the prompt, renders the
 * messages and fills the provenance with its digests. narrate first tries to reuse or regate an
 * earlier analysis whose request digest is equal, then turns to the answer source. Every accepted
 * answer passes through gate_answer against the request's rows and vocabulary, and
 * make_analysis_record stamps the current gate version.
 */
#include "core/analysis/narrate.h"

#include <algorithm>
#include <utility>

#include "core/analysis/model_attempts.h"
#include "core/analysis/request.h"
#include "core/artifact/artifact.h"
#include "core/prompts/prompts.h"
#include "core/trace/render.h"
#include "core/utf8/utf8.h"

namespace corvane::analysis {

std::string prompt_file_name(std::string_view path) {
  // The last component once "." components and repeated or trailing
  // separators are set aside; "..", a root or nothing leaves the whole path.
  std::string_view last;
  std::size_t start = 0;
  // The loop runs once more after a trailing '/' (start equals the size), visiting an empty
  // component that changes nothing. For "a/b/./" the components are "a", "b", "." and "", and last
  // ends as "b". A ".." stays last only when no normal component follows it: "../x" gives "x",
  // while "x/.." gives the whole path.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(start, end - start);
    if (!component.empty() && component != ".") last = component;
    if (component == "..") last = component;
    start = end + 1;
  }
  if (last.empty() || last == "..") return utf8::lossy(path);
  return utf8::lossy(last);
}

Result<NarrationInputs> load_narration_inputs(vocab::LoadedVocabulary vocabulary,
                                              trace::TraceArtifact trace, std::string trace_digest,
                                              const AskFiles& files) {
  if (trace.vocab_digest != vocabulary.digest) {
    return Error::plain("the trace was compiled against a different vocabulary than --vocab");
  }
  NarrationInputs inputs;
  if (files.context) {
    Result<std::string> context = artifact::read_text_file(*files.context);
    if (!context.ok()) return std::move(context).error();
    inputs.context = std::move(context).value();
  }
  if (files.system_prompt) {
    Result<std::string> text = artifact::read_text_file(*files.system_prompt);
    if (!text.ok()) return std::move(text).error();
    inputs.replacement_prompt =
        ReplacementPrompt{prompt_file_name(*files.system_prompt), std::move(text).value()};
  }
  inputs.vocabulary = std::move(vocabulary);
  inputs.trace = std::move(trace);
  inputs.trace_digest = std::move(trace_digest);
  return inputs;
}

Result<std::span<const trace::Action>> select_visit(const trace::TraceArtifact& trace,
                                                    std::uint64_t index) {
  // The index is checked against the visit list first, then the visit's bounds against the action
  // list, so a malformed stored visit fails instead of producing a span past the end. With 10
  // actions, start 4 and end 12 fails, while start 4 and end 4 gives an empty span.
  if (index >= trace.visits.size()) {
    return Error::plain("the trace has " + std::to_string(trace.visits.size()) +
                        " visits; --visit " + std::to_string(index) + " is out of range");
  }
  const trace::Visit& visit = trace.visits[index];
  if (visit.start > visit.end || visit.end > trace.actions.size()) {
    return Error::plain("visit " + std::to_string(index) + " spans actions " +
                        std::to_string(visit.start) + ".." + std::to_string(visit.end) +
                        ", outside the trace's " + std::to_string(trace.actions.size()) +
                        " actions");
  }
  return std::span<const trace::Action>(trace.actions)
      .subspan(visit.start, visit.end - visit.start);
}

std::vector<std::uint64_t> select_gesture_visits(const trace::TraceArtifact& trace) {
  std::vector<std::uint64_t> indexes;
  for (std::uint64_t index = 0; index < trace.visits.size(); ++index) {
    // A visit whose bounds are bad is skipped rather than failing the whole selection. The inner
    // loop stops at the first row with a node target, so each index is pushed at most once.
    Result<std::span<const trace::Action>> rows = select_visit(trace, index);
    if (!rows.ok()) continue;
    for (const trace::Action& row : rows.value()) {
      if (trace::node_target_of(row.detail) != nullptr) {
        indexes.push_back(index);
        break;
      }
    }
  }
  return indexes;
}

Result<NarrationRequest> prepare_narration(const NarrationInputs& inputs,
                                           std::optional<std::uint64_t> visit) {
  NarrationRequest out;
  // rendered_tsv owns the TSV re-rendered for a visit and must live as long as tsv, which may view
  // into it. For the whole trace, tsv views the stored TSV and nothing is rendered.
  std::string rendered_tsv;
  std::string_view tsv = inputs.trace.tsv;
  if (visit) {
    Result<std::span<const trace::Action>> rows = select_visit(inputs.trace, *visit);
    if (!rows.ok()) return std::move(rows).error();
    out.rows = rows.value();
    rendered_tsv = trace::render_trace_tsv(out.rows);
    tsv = rendered_tsv;
  } else {
    out.rows = inputs.trace.actions;
  }

  // The name and text chosen here feed the prompt digest, and the text also feeds the rendered
  // messages.
  std::string_view prompt_name = builtin_prompt_name;
  std::string_view prompt_text = prompts::narrate_system_prompt_text();
  if (inputs.replacement_prompt) {
    prompt_name = inputs.replacement_prompt->name;
    prompt_text = inputs.replacement_prompt->text;
  }

  PreparedRequest& request = out.request;
  request.messages = render_user_message(prompt_text, inputs.vocabulary.vocabulary,
                                         inputs.trace.app, inputs.context, out.rows, tsv);
  request.response_schema = response_schema();
  AnalysisProvenance& provenance = request.provenance;
  provenance.app = inputs.trace.app;
  provenance.trace_digest = inputs.trace_digest;
  provenance.vocab_digest = inputs.vocabulary.digest;
  provenance.prompt = prompt_digest(prompt_name, prompt_text);
  // Computed only after the messages and schema are final. This digest is the key reuse_previous
  // matches on, so any change to either gives a different key.
  provenance.request_digest = request_digest(request.messages, request.response_schema);
  provenance.visit = visit;
  return out;
}

AnalysisRecord make_analysis_record(AnalysisProvenance provenance, ValidatedAnalysis gated,
                                    std::optional<ModelUsage> usage, std::string answer) {
  AnalysisRecord record;
  record.provenance = std::move(provenance);
  record.summary = std::move(gated.summary);
  record.check = std::move(gated.check);
  record.model = std::move(usage);
  record.gate_version = gate_version;
  record.answer = std::move(answer);
  return record;
}

namespace {

// The earlier analysis of the very same request, when it can stand: copied
// when the current gate wrote it, else its kept answer gated again. Only the
// first analysis with an equal request digest is looked at.
std::optional<NarrationResult> reuse_previous(const NarrationInputs& inputs,
                                              NarrationRequest& request,
                                              std::span<const PreviousAnalysis> previous) {
  // A matching analysis with an older gate version and no kept answer cannot be regated, so the
  // request falls through to be answered afresh.
  const std::string& digest = request.request.provenance.request_digest;
  const auto match =
      std::find_if(previous.begin(), previous.end(),
                   [&digest](const PreviousAnalysis& p) { return p.request_digest == digest; });
  if (match == previous.end()) return std::nullopt;
  if (match->gate_version == gate_version) {
    AnalysisRecord record;
    // The provenance is the new request's, not the earlier one's, since only the request digest is
    // known to match; summary, check, usage and answer are copied as stored.
    record.provenance = request.request.provenance;
    record.summary = match->summary;
    record.check = match->check;
    record.model = match->model;
    record.gate_version = gate_version;
    record.answer = match->answer;
    return NarrationResult{AnalysisSource::reused, std::move(record)};
  }
  if (!match->answer) return std::nullopt;
  // Regating uses the current request's rows and vocabulary. The earlier model usage is carried
  // over, since no new call is made.
  GateVerdict verdict = gate_answer(*match->answer, request.rows, inputs.vocabulary.vocabulary);
  // A rejection is dropped: the request is answered afresh.
  if (std::holds_alternative<GateRejection>(verdict)) return std::nullopt;
  return NarrationResult{AnalysisSource::regated,
                         make_analysis_record(request.request.provenance,
                                              std::get<ValidatedAnalysis>(std::move(verdict)),
                                              match->model, *match->answer)};
}

}  // namespace

Result<NarrationResult> narrate(const NarrationInputs& inputs, std::optional<std::uint64_t> visit,
                                const AnswerSource& source,
                                std::span<const PreviousAnalysis> previous) {
  Result<NarrationRequest> prepared = prepare_narration(inputs, visit);
  if (!prepared.ok()) return std::move(prepared).error();
  NarrationRequest& request = prepared.value();
  // Reuse is tried before the source is examined, so even PrepareOnly returns a reused or regated
  // analysis when one matches.
  if (std::optional<NarrationResult> earlier = reuse_previous(inputs, request, previous)) {
    return std::move(*earlier);
  }
  // The one place the answer source is chosen.
  if (std::holds_alternative<PrepareOnly>(source)) {
    return NarrationResult{AnalysisSource::narrated, std::move(request.request)};
  }
  if (const auto* model = std::get_if<AskModel>(&source)) {
    std::optional<ValidatedAnalysis> accepted;
    // The check both judges and keeps: on acceptance it stores the gated analysis in accepted.
    // ask_model returns success only after the check returned nullopt, so accepted is set whenever
    // answer is ok below.
    const AnswerCheck check = [&](std::string_view answer) -> std::optional<std::string> {
      GateVerdict verdict = gate_answer(answer, request.rows, inputs.vocabulary.vocabulary);
      if (auto* rejected = std::get_if<GateRejection>(&verdict)) return std::move(rejected->reason);
      accepted = std::get<ValidatedAnalysis>(std::move(verdict));
      return std::nullopt;
    };
    // The schema is moved out of the request here; afterwards only the request's messages and
    // provenance are read.
    const remote::NamedSchema schema{std::string(response_schema_name),
                                     std::move(request.request.response_schema)};
    Result<ModelAnswer> answer = ask_model(*model->client, request.request.messages, schema, check);
    if (!answer.ok()) return std::move(answer).error();
    return NarrationResult{
        AnalysisSource::narrated,
        make_analysis_record(std::move(request.request.provenance), std::move(*accepted),
                             std::move(answer->usage), std::move(answer->answer))};
  }
  // Reached only when the source is neither PrepareOnly nor AskModel, so std::get finds the given
  // response.
  const std::string& response = std::get<GivenResponse>(source).text;
  // A given response is gated once and never retried.
  GateVerdict verdict = gate_answer(response, request.rows, inputs.vocabulary.vocabulary);
  if (auto* rejected = std::get_if<GateRejection>(&verdict)) {
    return Error::plain("model response rejected: " + rejected->reason);
  }
  // A given response records no usage. Its text is kept as the answer so that a later gate version
  // can regate it.
  return NarrationResult{AnalysisSource::narrated,
                         make_analysis_record(std::move(request.request.provenance),
                                              std::get<ValidatedAnalysis>(std::move(verdict)),
                                              std::nullopt, response)};
}

}  // namespace corvane::analysis
