#include "core/analysis/answer.h"

#include <array>
#include <span>
#include <utility>

namespace corvane::analysis {
namespace {

using json::FieldSpec;
using json::Value;

const json::ReadContext context = json::ReadContext::of_value();

Status read_text(const Value& v, std::string& out) {
  Result<std::string> text = json::read_string(v, context);
  if (!text.ok()) return std::move(text).error();
  out = std::move(text).value();
  return Done{};
}

Status read_optional_text(const Value& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return Done{};
  }
  std::string text;
  Status read = read_text(v, text);
  if (!read.ok()) return read;
  out = std::move(text);
  return Done{};
}

Status read_texts(const Value& v, std::vector<std::string>& out) {
  Result<std::span<const Value>> items = json::read_seq(v, context);
  if (!items.ok()) return std::move(items).error();
  out.clear();
  out.reserve(items->size());
  for (const Value& item : items.value()) {
    std::string text;
    Status read = read_text(item, text);
    if (!read.ok()) return read;
    out.push_back(std::move(text));
  }
  return Done{};
}

template <class E, std::size_t N>
Status read_name(const Value& v, const std::array<std::string_view, N>& names, E& out) {
  Result<std::size_t> index = json::read_enum(v, context, names);
  if (!index.ok()) return std::move(index).error();
  out = static_cast<E>(index.value());
  return Done{};
}

// A list of records, each read by `read_one`.
template <class T, class F>
Status read_list(const Value& v, std::vector<T>& out, F&& read_one) {
  Result<std::span<const Value>> items = json::read_seq(v, context);
  if (!items.ok()) return std::move(items).error();
  out.clear();
  out.reserve(items->size());
  for (const Value& item : items.value()) {
    T record;
    Status read = read_one(item, record);
    if (!read.ok()) return read;
    out.push_back(std::move(record));
  }
  return Done{};
}

constexpr std::array<FieldSpec, 2> intent_fields = {{{"text"}, {"confidence"}}};
constexpr std::array<FieldSpec, 4> task_fields = {{{"goal"}, {"refs"}, {"outcome"}, {"obstacle"}}};
constexpr std::array<FieldSpec, 5> step_fields = {
    {{"refs"}, {"action"}, {"response"}, {"feature"}, {"outcome"}}};
constexpr std::array<FieldSpec, 5> friction_fields = {
    {{"refs"}, {"kind"}, {"what"}, {"why"}, {"severity"}}};
constexpr std::array<FieldSpec, 2> outcome_fields = {{{"success"}, {"text"}}};
constexpr std::array<FieldSpec, 8> summary_fields = {{{"reasoning"},
                                                      {"who"},
                                                      {"intent"},
                                                      {"tasks"},
                                                      {"steps"},
                                                      {"friction"},
                                                      {"outcome"},
                                                      {"summary"}}};

Status read_intent_value(const Value& v, Intent& out) {
  return json::read_record(v, context, "Intent", intent_fields,
                           [&out](std::size_t field, const Value& value) -> Status {
                             if (field == 0) return read_text(value, out.text);
                             Result<double> confidence = json::read_f64(value, context);
                             if (!confidence.ok()) return std::move(confidence).error();
                             out.confidence = confidence.value();
                             return Done{};
                           });
}

Status read_outcome_value(const Value& v, Outcome& out) {
  return json::read_record(v, context, "Outcome", outcome_fields,
                           [&out](std::size_t field, const Value& value) -> Status {
                             if (field == 0) return read_name(value, success_names, out.success);
                             return read_text(value, out.text);
                           });
}

Status read_task(const Value& v, Task& out) {
  return json::read_record(v, context, "Task", task_fields,
                           [&out](std::size_t field, const Value& value) -> Status {
                             switch (field) {
                               case 0:
                                 return read_text(value, out.goal);
                               case 1:
                                 return read_texts(value, out.refs);
                               case 2:
                                 return read_name(value, task_outcome_names, out.outcome);
                               default:
                                 return read_optional_text(value, out.obstacle);
                             }
                           });
}

Status read_step(const Value& v, Step& out) {
  return json::read_record(v, context, "Step", step_fields,
                           [&out](std::size_t field, const Value& value) -> Status {
                             switch (field) {
                               case 0:
                                 return read_texts(value, out.refs);
                               case 1:
                                 return read_text(value, out.action);
                               case 2:
                                 return read_text(value, out.response);
                               case 3:
                                 return read_optional_text(value, out.feature);
                               default:
                                 return read_name(value, step_outcome_names, out.outcome);
                             }
                           });
}

Status read_friction(const Value& v, Friction& out) {
  return json::read_record(v, context, "Friction", friction_fields,
                           [&out](std::size_t field, const Value& value) -> Status {
                             switch (field) {
                               case 0:
                                 return read_texts(value, out.refs);
                               case 1:
                                 return read_name(value, friction_kind_names, out.kind);
                               case 2:
                                 return read_text(value, out.what);
                               case 3:
                                 return read_optional_text(value, out.why);
                               default:
                                 return read_name(value, severity_names, out.severity);
                             }
                           });
}

}  // namespace

static Status read_task_value(const Value& v, std::vector<Task>& out) {
  return read_list(v, out, read_task);
}
static Status read_step_value(const Value& v, std::vector<Step>& out) {
  return read_list(v, out, read_step);
}
static Status read_friction_value(const Value& v, std::vector<Friction>& out) {
  return read_list(v, out, read_friction);
}

std::variant<ModelSummary, ModelSummaryError> parse_model_summary(json::Value value) {
  ModelSummary summary;
  Status read = json::read_record(value, context, "ModelSummary", summary_fields,
                                  [&summary](std::size_t field, const Value& v) -> Status {
                                    switch (field) {
                                      case 0:
                                        return read_text(v, summary.reasoning);
                                      case 1:
                                        return read_text(v, summary.who);
                                      case 2:
                                        return read_intent_value(v, summary.intent);
                                      case 3:
                                        return read_task_value(v, summary.tasks);
                                      case 4:
                                        return read_step_value(v, summary.steps);
                                      case 5:
                                        return read_friction_value(v, summary.friction);
                                      case 6:
                                        return read_outcome_value(v, summary.outcome);
                                      default:
                                        return read_text(v, summary.summary);
                                    }
                                  });
  if (!read.ok()) return ModelSummaryError{Unreadable{read.error().chain_text()}};
  const double confidence = summary.intent.confidence;
  if (!(confidence >= 0.0 && confidence <= 1.0)) return ModelSummaryError{ConfidenceOutOfRange{}};
  return summary;
}

}  // namespace corvane::analysis
