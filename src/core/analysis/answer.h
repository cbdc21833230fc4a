// The model's answer read as the typed ModelSummary the answer gate checks.
// Reading demands what the response schema demands (every key, every type,
// enumeration names exactly) and is lenient in three ways: unread keys are
// skipped, a record may be an array of its values, and an enumeration may be
// an object whose one key is the name and whose value is null.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/analysis/model.h"
#include "core/json/json.h"

namespace corvane::analysis {

struct Task {
  std::string goal;
  std::vector<std::string> refs;
  TaskOutcome outcome = TaskOutcome::unclear;
  std::optional<std::string> obstacle;
};

struct Step {
  std::vector<std::string> refs;
  std::string action;
  std::string response;
  std::optional<std::string> feature;
  StepOutcome outcome = StepOutcome::progressed;
};

// The answer as the model gave it; fields in the order of its array form.
struct ModelSummary {
  std::string reasoning;
  std::string who;
  Intent intent;
  std::vector<Task> tasks;
  std::vector<Step> steps;
  std::vector<Friction> friction;
  Outcome outcome;
  std::string summary;
};

// The answer does not have the summary's shape: the first reading error's
// message, one line, without position or path.
struct Unreadable {
  std::string message;
};
// The shape is right but intent.confidence lies outside [0, 1].
struct ConfidenceOutOfRange {};
using ModelSummaryError = std::variant<Unreadable, ConfidenceOutOfRange>;

// Reads the value (taken over) as a ModelSummary. The confidence is tested
// only after the whole value read, so a shape error always wins.
std::variant<ModelSummary, ModelSummaryError> parse_model_summary(json::Value value);

}  // namespace corvane::analysis
