/*
 * Writes the analysis records as JSON through json::Writer. Small helpers write text lists,
 * reference lists, optional texts and enum names. Per-item serializers for tasks, steps, friction
 * and signals nest inside the summary, which sits with the check and model usage inside the
 * analysis object. Provenance keys are written flat into whichever object the caller has open. The
 * key order is exactly the call order, and previous.cpp reads these same key names back. The two
 * write_ functions pass a serializer to artifact::publish_artifact_unhashed as a callback that
 * always reports Done.
 */
#include "core/analysis/records.h"

#include "core/analysis/request.h"
#include "core/artifact/artifact.h"
#include "core/trace/trace.h"

namespace corvane::analysis {
namespace {

// An absent text is written as null, so the key is always present. This differs from "model" and
// "answer" in serialize_analysis, which are left out entirely.
void optional_text(const std::optional<std::string>& text, json::Writer& out) {
  if (text) {
    out.string(*text);
  } else {
    out.null();
  }
}

void text_list(std::span<const std::string> texts, json::Writer& out) {
  out.begin_array();
  for (const std::string& text : texts) out.string(text);
  out.end_array();
}

void ref_list(std::span<const trace::TraceRef> refs, json::Writer& out) {
  out.begin_array();
  for (trace::TraceRef ref : refs) out.string(trace::trace_ref_text(ref));
  out.end_array();
}

// The enumerator's underlying value is used as the index, so `names` must list names in enumerator
// order. read_name in read_support.h maps a name back to its index the same way.
template <std::size_t N, class E>
std::string_view name_of(const std::array<std::string_view, N>& names, E value) {
  return names[static_cast<std::size_t>(value)];
}

// Times are written as f64 and counts as u64. The counts are read back by read_count, which
// accepts only unsigned integers.
void serialize_task(const ValidatedTask& task, json::Writer& out) {
  out.begin_object();
  out.key("goal");
  out.string(task.goal);
  out.key("refs");
  text_list(task.refs, out);
  out.key("outcome");
  out.string(name_of(task_outcome_names, task.outcome));
  out.key("obstacle");
  optional_text(task.obstacle, out);
  out.key("start_s");
  out.f64(task.start_s);
  out.key("end_s");
  out.f64(task.end_s);
  out.key("active_s");
  out.f64(task.active_s);
  out.key("path");
  text_list(task.path, out);
  out.key("actions");
  out.u64(task.actions);
  out.key("changes");
  out.u64(task.changes);
  out.end_object();
}

// "feature" and "surface" become null when absent. The reader marks only "surface" as
// Need::optional.
void serialize_step(const ValidatedStep& step, json::Writer& out) {
  out.begin_object();
  out.key("refs");
  text_list(step.refs, out);
  out.key("action");
  out.string(step.action);
  out.key("response");
  out.string(step.response);
  out.key("feature");
  optional_text(step.feature, out);
  out.key("outcome");
  out.string(name_of(step_outcome_names, step.outcome));
  out.key("at_s");
  out.f64(step.at_s);
  out.key("surface");
  optional_text(step.surface, out);
  out.key("changes");
  text_list(step.changes, out);
  out.key("unverified");
  text_list(step.unverified, out);
  out.end_object();
}

void serialize_friction(const Friction& friction, json::Writer& out) {
  out.begin_object();
  out.key("refs");
  text_list(friction.refs, out);
  out.key("kind");
  out.string(name_of(friction_kind_names, friction.kind));
  out.key("what");
  out.string(friction.what);
  out.key("why");
  optional_text(friction.why, out);
  out.key("severity");
  out.string(name_of(severity_names, friction.severity));
  out.end_object();
}

// trace::serialize_flags is called with no key before it, so it writes its own key or keys into
// this object.
void serialize_signal(const FlaggedAction& signal, json::Writer& out) {
  out.begin_object();
  out.key("ref");
  out.string(trace::trace_ref_text(signal.ref));
  out.key("at_s");
  out.f64(signal.at_s);
  out.key("surface");
  optional_text(signal.surface, out);
  out.key("target");
  optional_text(signal.target, out);
  // Whatever serialize_flags writes here must be what trace::read_signal_kinds reads under "flags"
  // in previous.cpp.
  trace::serialize_flags(signal.flags, out);
  out.key("explained_by");
  out.begin_array();
  for (std::uint64_t index : signal.explained_by) out.u64(index);
  out.end_array();
  out.end_object();
}

}  // namespace

// Writes keys only, with no begin_object or end_object, so the caller must have an object open.
// For example, a provenance with visit 3 adds "visit":3, and one without a visit adds no "visit"
// key.
void serialize_analysis_provenance(const AnalysisProvenance& provenance, json::Writer& out) {
  out.key("app");
  out.string(provenance.app);
  out.key("trace_digest");
  out.string(provenance.trace_digest);
  out.key("vocab_digest");
  out.string(provenance.vocab_digest);
  out.key("prompt");
  artifact::serialize_prompt_digest(provenance.prompt, out);
  out.key("request_digest");
  out.string(provenance.request_digest);
  if (provenance.visit) {
    out.key("visit");
    out.u64(*provenance.visit);
  }
}

// The header comes first, then the provenance keys in the same object, then the messages. The
// schema is written as a JSON value rather than as a string.
void serialize_analysis_request(const PreparedRequest& request, json::Writer& out) {
  out.begin_object();
  artifact::serialize_header(artifact::header_of(artifact::ArtifactKind::analysis_request), out);
  serialize_analysis_provenance(request.provenance, out);
  out.key("messages");
  serialize_messages(request.messages, out);
  out.key("response_schema");
  out.value(request.response_schema);
  out.end_object();
}

// Intent and outcome are written inline here, while tasks, steps, friction and signals go through
// their helpers, each in list order. An empty list is written as [].
void serialize_session_summary(const SessionSummary& summary, json::Writer& out) {
  out.begin_object();
  out.key("reasoning");
  out.string(summary.reasoning);
  out.key("who");
  out.string(summary.who);
  out.key("intent");
  out.begin_object();
  out.key("text");
  out.string(summary.intent.text);
  out.key("confidence");
  out.f64(summary.intent.confidence);
  out.end_object();
  out.key("tasks");
  out.begin_array();
  for (const ValidatedTask& task : summary.tasks) serialize_task(task, out);
  out.end_array();
  out.key("steps");
  out.begin_array();
  for (const ValidatedStep& step : summary.steps) serialize_step(step, out);
  out.end_array();
  out.key("friction");
  out.begin_array();
  for (const Friction& friction : summary.friction) serialize_friction(friction, out);
  out.end_array();
  out.key("signals");
  out.begin_array();
  for (const FlaggedAction& signal : summary.signals) serialize_signal(signal, out);
  out.end_array();
  out.key("outcome");
  out.begin_object();
  out.key("success");
  // The outcome's success is written by name through success_names, the table the shared
  // outcome_record reads it back with.
  out.string(name_of(success_names, summary.outcome.success));
  out.key("text");
  out.string(summary.outcome.text);
  out.end_object();
  out.key("summary");
  out.string(summary.summary);
  out.end_object();
}

void serialize_check(const Check& check, json::Writer& out) {
  out.begin_object();
  out.key("bad_refs");
  text_list(check.bad_refs, out);
  out.key("bad_ref_ratio");
  out.f64(check.bad_ref_ratio);
  out.key("dropped_friction");
  text_list(check.dropped_friction, out);
  out.key("unknown_features");
  text_list(check.unknown_features, out);
  out.key("corrected");
  text_list(check.corrected, out);
  out.key("unverified_numbers");
  out.u64(check.unverified_numbers);
  out.key("unexplained_signals");
  ref_list(check.unexplained_signals, out);
  out.key("uncited_gestures");
  ref_list(check.uncited_gestures, out);
  out.end_object();
}

void serialize_model_usage(const ModelUsage& usage, json::Writer& out) {
  out.begin_object();
  out.key("model");
  out.string(usage.model);
  out.key("attempts");
  out.u64(usage.attempts);
  out.key("tokens_in");
  out.u64(usage.tokens_in);
  out.key("tokens_out");
  out.u64(usage.tokens_out);
  out.key("cost_usd");
  out.f64(usage.cost_usd);
  out.end_object();
}

// "gate_version" is always written, even though the reader treats it as optional. "model" and
// "answer" are written only when present.
void serialize_analysis(const AnalysisRecord& record, json::Writer& out) {
  out.begin_object();
  artifact::serialize_header(artifact::header_of(artifact::ArtifactKind::analysis), out);
  serialize_analysis_provenance(record.provenance, out);
  out.key("summary");
  serialize_session_summary(record.summary, out);
  out.key("check");
  serialize_check(record.check, out);
  if (record.model) {
    out.key("model");
    serialize_model_usage(*record.model, out);
  }
  out.key("gate_version");
  out.u64(record.gate_version);
  if (record.answer) {
    out.key("answer");
    out.string(*record.answer);
  }
  out.end_object();
}

// Both writers emit the record's JSON only from inside the publication callback. Any error they
// return is the publication's own.
Status write_analysis_request(const PreparedRequest& request, std::optional<std::string_view> out) {
  return artifact::publish_artifact_unhashed(out, [&request](json::Writer& writer) -> Status {
    serialize_analysis_request(request, writer);
    return Done{};
  });
}

Status write_analysis_artifact(const AnalysisRecord& record, std::optional<std::string_view> out) {
  return artifact::publish_artifact_unhashed(out, [&record](json::Writer& writer) -> Status {
    serialize_analysis(record, writer);
    return Done{};
  });
}

}  // namespace corvane::analysis
