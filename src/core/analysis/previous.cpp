// Reading an earlier session artifact back for reuse: the analyses of its
// visit entries, with their stored summary, check, model usage, gate version
// and answer, read as written (nothing is tested against a trace).
#include <array>
#include <span>
#include <string>
#include <utility>

#include "core/analysis/read_support.h"
#include "core/analysis/session.h"
#include "core/artifact/artifact.h"
#include "core/json/record.h"
#include "core/trace/trace.h"

namespace corvane::analysis {
namespace {

using detail::friction_record;
using detail::intent_record;
using detail::outcome_record;
using detail::read_list;
using detail::read_name;
using detail::read_one;
using detail::read_records;
using json::Field;
using json::into;
using json::Need;
using json::ReadContext;
using json::Record;
using json::Value;
using json::via;

// A count: a JSON integer from 0 to 2^64 - 1; "usize" is the type the
// messages name.
Result<std::uint64_t> read_count(const Value& v, const ReadContext& ctx) {
  // Only a number held as u64 is accepted. A number held as i64 is reported as an invalid value.
  // Anything else, including a number of any other type, a string or null, is reported as an
  // invalid type. Both messages name "usize".
  if (v.is_number() && v.number_type() == json::NumberType::u64) return v.as_u64();
  if (v.is_number() && v.number_type() == json::NumberType::i64) {
    return json::invalid_value(v, "usize", ctx);
  }
  return json::invalid_type(v, "usize", ctx);
}

// Reads a JSON string and parses it as a trace reference. This is the inverse of
// trace::trace_ref_text, which records.cpp uses when writing references.
Result<trace::TraceRef> read_ref(const Value& v, const ReadContext& ctx) {
  Result<std::string> text = json::read_string(v, ctx);
  // A value that is not a string fails with json::read_string's error, unchanged.
  if (!text.ok()) return std::move(text).error();
  Result<trace::TraceRef> ref = trace::parse_trace_ref(text.value());
  // A parse failure is re-issued through ctx.error with `v`, so the message keeps the parser's
  // wording but points at this value in the artifact text.
  if (!ref.ok()) return ctx.error(ref.error().message(), v);
  return ref.value();
}

// Records the session writes only as objects ("invalid type: {}, expected
// struct {name}" for an array too).
constexpr json::RecordOptions object_only() {
  json::RecordOptions options;
  options.positional = false;
  return options;
}

// Most keys are read straight into their member. "outcome" is matched against task_outcome_names
// and cast from its index. "actions" and "changes" go through read_count, so a negative or
// non-integer count is refused.
constexpr Field<ValidatedTask> task_fields[] = {
    {"goal", into<&ValidatedTask::goal>},
    {"refs", into<&ValidatedTask::refs>},
    {"outcome", via<&ValidatedTask::outcome, read_name<TaskOutcome, task_outcome_names>>},
    {"obstacle", into<&ValidatedTask::obstacle>},
    {"start_s", into<&ValidatedTask::start_s>},
    {"end_s", into<&ValidatedTask::end_s>},
    {"active_s", into<&ValidatedTask::active_s>},
    {"path", into<&ValidatedTask::path>},
    {"actions", via<&ValidatedTask::actions, read_count>},
    {"changes", via<&ValidatedTask::changes, read_count>},
};
// The task and step tables take object_only(). The other tables in this file take the default
// record options.
constexpr Record<ValidatedTask> task_record{"ValidatedTask", task_fields, object_only()};

// In this table only "surface" is marked Need::optional. The reader must keep the same key names
// that serialize_step in records.cpp writes.
constexpr Field<ValidatedStep> step_fields[] = {
    {"refs", into<&ValidatedStep::refs>},
    {"action", into<&ValidatedStep::action>},
    {"response", into<&ValidatedStep::response>},
    {"feature", into<&ValidatedStep::feature>},
    {"outcome", via<&ValidatedStep::outcome, read_name<StepOutcome, step_outcome_names>>},
    {"at_s", into<&ValidatedStep::at_s>},
    {"surface", into<&ValidatedStep::surface>, Need::optional},
    {"changes", into<&ValidatedStep::changes>},
    {"unverified", into<&ValidatedStep::unverified>},
};
constexpr Record<ValidatedStep> step_record{"ValidatedStep", step_fields, object_only()};

// "ref" is parsed into a trace reference, "flags" is read by trace::read_signal_kinds, and
// "explained_by" is a list of counts. Any element that fails read_count fails the whole list.
constexpr Field<FlaggedAction> flagged_fields[] = {
    {"ref", via<&FlaggedAction::ref, read_ref>},
    {"at_s", into<&FlaggedAction::at_s>},
    {"surface", into<&FlaggedAction::surface>, Need::optional},
    {"target", into<&FlaggedAction::target>, Need::optional},
    {"flags", via<&FlaggedAction::flags, trace::read_signal_kinds>},
    {"explained_by", via<&FlaggedAction::explained_by, read_list<std::uint64_t, read_count>>},
};
constexpr Record<FlaggedAction> flagged_record{"FlaggedAction", flagged_fields};

// Intent, outcome and friction use the record tables shared through read_support.h. A failure in
// any element of "tasks", "steps", "friction" or "signals" fails the whole summary.
constexpr Field<SessionSummary> summary_fields[] = {
    {"reasoning", into<&SessionSummary::reasoning>},
    {"who", into<&SessionSummary::who>},
    {"intent", via<&SessionSummary::intent, read_one<Intent, intent_record>>},
    {"tasks", via<&SessionSummary::tasks, read_records<ValidatedTask, task_record>>},
    {"steps", via<&SessionSummary::steps, read_records<ValidatedStep, step_record>>},
    {"friction", via<&SessionSummary::friction, read_records<Friction, friction_record>>},
    {"signals", via<&SessionSummary::signals, read_records<FlaggedAction, flagged_record>>},
    {"outcome", via<&SessionSummary::outcome, read_one<Outcome, outcome_record>>},
    {"summary", into<&SessionSummary::summary>},
};
constexpr Record<SessionSummary> summary_record{"SessionSummary", summary_fields};

// The two signal lists are parsed back into trace references with read_ref. The other lists are
// read as plain text through `into`.
constexpr Field<Check> check_fields[] = {
    {"bad_refs", into<&Check::bad_refs>},
    {"bad_ref_ratio", into<&Check::bad_ref_ratio>},
    {"dropped_friction", into<&Check::dropped_friction>},
    {"unknown_features", into<&Check::unknown_features>},
    {"corrected", into<&Check::corrected>},
    {"unverified_numbers", via<&Check::unverified_numbers, read_count>},
    {"unexplained_signals", via<&Check::unexplained_signals, read_list<trace::TraceRef, read_ref>>},
    {"uncited_gestures", via<&Check::uncited_gestures, read_list<trace::TraceRef, read_ref>>},
};
constexpr Record<Check> check_record{"Check", check_fields};

// A missing key or null: no usage; otherwise all five keys.
constexpr Field<ModelUsage> usage_fields[] = {
    {"model", into<&ModelUsage::model>},         {"attempts", into<&ModelUsage::attempts>},
    {"tokens_in", into<&ModelUsage::tokens_in>}, {"tokens_out", into<&ModelUsage::tokens_out>},
    {"cost_usd", into<&ModelUsage::cost_usd>},
};
constexpr Record<ModelUsage> usage_record{"ModelUsage", usage_fields};

// "request_digest", "summary" and "check" are required. "model", "gate_version" and "answer" may
// be missing. The summary and check go through the public readers defined below, so a stored
// analysis and a direct read accept the same shapes.
constexpr Field<PreviousAnalysis> analysis_fields[] = {
    {"request_digest", into<&PreviousAnalysis::request_digest>},
    {"summary", via<&PreviousAnalysis::summary, read_session_summary>},
    {"check", via<&PreviousAnalysis::check, read_check>},
    {"model", via<&PreviousAnalysis::model, read_one<ModelUsage, usage_record>>, Need::optional},
    {"gate_version", into<&PreviousAnalysis::gate_version>, Need::optional},
    {"answer", into<&PreviousAnalysis::answer>, Need::optional},
};
constexpr Record<PreviousAnalysis> analysis_record{"PreviousAnalysis", analysis_fields};

// A visit entry adds its analysis, when it has one, to the list read so far.
using Analyses = std::vector<PreviousAnalysis>;

// The table's target is the whole list of analyses rather than a per-visit struct, so each visit
// object appends to the same vector. A missing "analysis" key adds nothing.
constexpr Field<Analyses> visit_fields[] = {
    {"analysis",
     +[](const Value& v, const ReadContext& ctx, Analyses& out) -> Status {
       // A null analysis is skipped just like a missing one. This is why the final vector can be
       // shorter than the number of visits.
       if (v.is_null()) return Done{};
       PreviousAnalysis previous;
       // The record is read into a local and pushed only on success. An error is returned at once
       // and stops the reading of all visits.
       if (Status one = json::read_record(v, ctx, analysis_record, previous); !one.ok()) return one;
       out.push_back(std::move(previous));
       return Done{};
     },
     Need::optional},
};
// The record name "PreviousVisit" is the name error messages use for these objects.
constexpr Record<Analyses> visit_record{"PreviousVisit", visit_fields};

constexpr Field<Analyses> previous_fields[] = {
    {"visits",
     +[](const Value& v, const ReadContext& ctx, Analyses& out) -> Status {
       // "visits" must be a sequence. Each entry is read as a visit record in order, and the first
       // failing entry ends the read with its error.
       Result<std::span<const Value>> entries = json::read_seq(v, ctx);
       if (!entries.ok()) return std::move(entries).error();
       for (const Value& entry : entries.value()) {
         if (Status one = json::read_record(entry, ctx, visit_record, out); !one.ok()) return one;
       }
       return Done{};
     }},
};
constexpr Record<Analyses> previous_record{"Previous", previous_fields};

}  // namespace

// These are the public entry points for one "summary" or "check" object. They are also used by
// analysis_fields.
Result<SessionSummary> read_session_summary(const Value& v, const ReadContext& ctx) {
  return json::read_record(v, ctx, summary_record);
}

Result<Check> read_check(const Value& v, const ReadContext& ctx) {
  return json::read_record(v, ctx, check_record);
}

// Analyses come back in visit order. Visits that have no analysis leave no gap, so a position in
// the result is not a visit number.
Result<std::vector<PreviousAnalysis>> read_previous_session(std::string_view text) {
  constexpr artifact::ArtifactKind kind = artifact::ArtifactKind::session;
  // The header is checked against the session kind before any JSON parsing. Its error is returned
  // as is, without invalid_artifact_error.
  if (Result<artifact::Header> header = artifact::check_artifact_header(text, kind); !header.ok()) {
    return std::move(header.error());
  }
  const json::ReadOptions options = json::ReadOptions::for_records();
  Result<Value> document = json::parse(text, options);
  // Parse failures and record failures below are both wrapped as invalid session artifacts. Header
  // failures are not.
  if (!document.ok()) return artifact::invalid_artifact_error(kind, std::move(document.error()));
  // The context is built from the full text so that field errors can point into it.
  const ReadContext ctx = ReadContext::of_text(text);

  std::vector<PreviousAnalysis> analyses;
  Status read = json::read_record(document.value(), ctx, previous_record, analyses);
  if (!read.ok()) return artifact::invalid_artifact_error(kind, std::move(read).error());
  return analyses;
}

// A read failure from read_path_or_stdin is returned unchanged. Only content errors get the
// "loading previous session" context with the path.
Result<std::vector<PreviousAnalysis>> load_previous_session(std::string_view path) {
  Result<std::string> bytes = artifact::read_path_or_stdin(path);
  if (!bytes.ok()) return std::move(bytes).error();
  Result<std::vector<PreviousAnalysis>> previous = read_previous_session(bytes.value());
  if (!previous.ok()) {
    return std::move(previous).error().with_context("loading previous session " +
                                                    std::string(path));
  }
  return previous;
}

}  // namespace corvane::analysis
