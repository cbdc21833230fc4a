#include "core/analysis/answer.h"

#include <array>
#include <span>
#include <utility>

#include "core/json/record.h"

namespace corvane::analysis {
namespace {

using json::Field;
using json::into;
using json::Record;
using json::Value;
using json::via;

// The name of an enumerator among `Names`, as a reader for json::via.
template <class E, const auto& Names>
Result<E> read_name(const Value& v, const json::ReadContext& ctx) {
  Result<std::size_t> index = json::read_enum(v, ctx, Names);
  if (!index.ok()) return std::move(index).error();
  return static_cast<E>(index.value());
}

// A list of records, each read through its table.
template <class T, const Record<T>& R>
Result<std::vector<T>> read_list(const Value& v, const json::ReadContext& ctx) {
  Result<std::span<const Value>> items = json::read_seq(v, ctx);
  if (!items.ok()) return std::move(items).error();
  std::vector<T> out;
  out.reserve(items->size());
  for (const Value& item : items.value()) {
    Status read = json::read_record(item, ctx, R, out.emplace_back());
    if (!read.ok()) return std::move(read).error();
  }
  return out;
}

// Every field of the model's answer is required; optional texts are null.
constexpr Field<Intent> intent_fields[] = {
    {"text", into<&Intent::text>},
    {"confidence", into<&Intent::confidence>},
};
constexpr Record<Intent> intent_record{"Intent", intent_fields};

constexpr Field<Task> task_fields[] = {
    {"goal", into<&Task::goal>},
    {"refs", into<&Task::refs>},
    {"outcome", via<&Task::outcome, read_name<TaskOutcome, task_outcome_names>>},
    {"obstacle", into<&Task::obstacle>},
};
constexpr Record<Task> task_record{"Task", task_fields};

constexpr Field<Step> step_fields[] = {
    {"refs", into<&Step::refs>},
    {"action", into<&Step::action>},
    {"response", into<&Step::response>},
    {"feature", into<&Step::feature>},
    {"outcome", via<&Step::outcome, read_name<StepOutcome, step_outcome_names>>},
};
constexpr Record<Step> step_record{"Step", step_fields};

constexpr Field<Friction> friction_fields[] = {
    {"refs", into<&Friction::refs>},
    {"kind", via<&Friction::kind, read_name<FrictionKind, friction_kind_names>>},
    {"what", into<&Friction::what>},
    {"why", into<&Friction::why>},
    {"severity", via<&Friction::severity, read_name<Severity, severity_names>>},
};
constexpr Record<Friction> friction_record{"Friction", friction_fields};

constexpr Field<Outcome> outcome_fields[] = {
    {"success", via<&Outcome::success, read_name<Success, success_names>>},
    {"text", into<&Outcome::text>},
};
constexpr Record<Outcome> outcome_record{"Outcome", outcome_fields};

template <class T, const Record<T>& R>
Result<T> read_one(const Value& v, const json::ReadContext& ctx) {
  return json::read_record(v, ctx, R);
}

constexpr Field<ModelSummary> summary_fields[] = {
    {"reasoning", into<&ModelSummary::reasoning>},
    {"who", into<&ModelSummary::who>},
    {"intent", via<&ModelSummary::intent, read_one<Intent, intent_record>>},
    {"tasks", via<&ModelSummary::tasks, read_list<Task, task_record>>},
    {"steps", via<&ModelSummary::steps, read_list<Step, step_record>>},
    {"friction", via<&ModelSummary::friction, read_list<Friction, friction_record>>},
    {"outcome", via<&ModelSummary::outcome, read_one<Outcome, outcome_record>>},
    {"summary", into<&ModelSummary::summary>},
};
constexpr Record<ModelSummary> summary_record{"ModelSummary", summary_fields};

}  // namespace

std::variant<ModelSummary, ModelSummaryError> parse_model_summary(json::Value value) {
  ModelSummary summary;
  Status read = json::read_record(value, json::ReadContext::of_value(), summary_record, summary);
  if (!read.ok()) return ModelSummaryError{Unreadable{read.error().chain_text()}};
  const double confidence = summary.intent.confidence;
  if (!(confidence >= 0.0 && confidence <= 1.0)) return ModelSummaryError{ConfidenceOutOfRange{}};
  return summary;
}

}  // namespace corvane::analysis
