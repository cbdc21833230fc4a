/*
 * Reads a parsed JSON value into a ModelSummary through field tables. Each table binds a JSON key
 * to a member, either directly with into or through a reader with via: read_name for enumeration
 * names, read_one for one nested record and read_records for an array of records.
 * parse_model_summary reads the top record with a value-level context and turns any reading
 * failure into Unreadable with the error's chain text. It then tests intent.confidence.
 */
#include "core/analysis/answer.h"

#include <array>
#include <span>
#include <utility>

#include "core/analysis/read_support.h"
#include "core/json/record.h"

namespace corvane::analysis {
namespace {

using detail::friction_record;
using detail::intent_record;
using detail::outcome_record;
using detail::read_name;
using detail::read_one;
using detail::read_records;
using json::Field;
using json::into;
using json::Record;
using json::Value;
using json::via;

// Every field of the model's answer is required; optional texts are null.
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

constexpr Field<ModelSummary> summary_fields[] = {
    {"reasoning", into<&ModelSummary::reasoning>},
    {"who", into<&ModelSummary::who>},
    {"intent", via<&ModelSummary::intent, read_one<Intent, intent_record>>},
    {"tasks", via<&ModelSummary::tasks, read_records<Task, task_record>>},
    {"steps", via<&ModelSummary::steps, read_records<Step, step_record>>},
    {"friction", via<&ModelSummary::friction, read_records<Friction, friction_record>>},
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
  // The test is a negated range check, so a NaN, which fails both comparisons, is rejected along
  // with values such as 1.2 or -0.1. The bounds 0.0 and 1.0 themselves pass.
  if (!(confidence >= 0.0 && confidence <= 1.0)) return ModelSummaryError{ConfidenceOutOfRange{}};
  return summary;
}

}  // namespace corvane::analysis
