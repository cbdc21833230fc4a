// The records of the session analysis: the chat request, the provenance that
// identifies what was analyzed, the gated summary with its check, the model
// usage and the analysis record that holds them all. Plain values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/artifact/digest.h"
#include "core/json/json.h"
#include "core/trace/model.h"

namespace corvane::analysis {

// The version of the answer gate's rules, stored in every analysis; a stored
// analysis is copied unchanged only when its version equals this one.
inline constexpr std::uint32_t gate_version = 1;
// The most model calls for one request.
inline constexpr std::uint32_t max_attempts = 2;

// ---------------------------------------------------------------------------
// The request

enum class Role : std::uint8_t { system, user, assistant };
inline constexpr std::array<std::string_view, 3> role_names = {"system", "user", "assistant"};

struct ChatMessage {
  Role role = Role::user;
  std::string content;  // sent exactly as built, never trimmed

  friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

// What an analysis or a prepared request was made from.
struct AnalysisProvenance {
  std::string app;
  std::string trace_digest;
  std::string vocab_digest;
  artifact::PromptDigest prompt;
  std::string request_digest;
  std::optional<std::uint64_t> visit;  // absent: the whole trace

  friend bool operator==(const AnalysisProvenance&, const AnalysisProvenance&) = default;
};

// The model request for one trace or visit, ready to be sent or written.
struct PreparedRequest {
  AnalysisProvenance provenance;
  std::vector<ChatMessage> messages;  // system, then user
  json::Value response_schema;        // the schema value, stored key order
};

// ---------------------------------------------------------------------------
// The answer's enumerations, named as the schema names them.

enum class TaskOutcome : std::uint8_t { done, workaround, gave_up, unclear };
inline constexpr std::array<std::string_view, 4> task_outcome_names = {"done", "workaround",
                                                                       "gave_up", "unclear"};

enum class StepOutcome : std::uint8_t { progressed, no_effect, error, abandoned, left };
inline constexpr std::array<std::string_view, 5> step_outcome_names = {
    "progressed", "no_effect", "error", "abandoned", "left"};

enum class FrictionKind : std::uint8_t {
  dead_click,
  rage_click,
  error,
  confusion_loop,
  slow,
  abandonment,
  other
};
inline constexpr std::array<std::string_view, 7> friction_kind_names = {
    "dead_click", "rage_click", "error", "confusion_loop", "slow", "abandonment", "other"};

enum class Severity : std::uint8_t { blocking, degrading, cosmetic };
inline constexpr std::array<std::string_view, 3> severity_names = {"blocking", "degrading",
                                                                   "cosmetic"};

enum class Success : std::uint8_t { yes, no, unknown };
inline constexpr std::array<std::string_view, 3> success_names = {"yes", "no", "unknown"};

// ---------------------------------------------------------------------------
// The gated summary

struct Intent {
  std::string text;
  double confidence = 0;
  friend bool operator==(const Intent&, const Intent&) = default;
};

struct Outcome {
  Success success = Success::unknown;
  std::string text;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// A friction entry, as the answer gives it and as the gate keeps it (then
// with only its refs that resolve).
struct Friction {
  std::vector<std::string> refs;
  FrictionKind kind = FrictionKind::other;
  std::string what;
  std::optional<std::string> why;
  Severity severity = Severity::cosmetic;
  friend bool operator==(const Friction&, const Friction&) = default;
};

// A kept step of the answer, with the facts the gate read from its cited rows.
struct ValidatedStep {
  std::vector<std::string> refs;  // as the answer wrote them
  std::string action;
  std::string response;
  std::optional<std::string> feature;
  StepOutcome outcome = StepOutcome::progressed;
  double at_s = 0;
  std::optional<std::string> surface;
  std::vector<std::string> changes;
  std::vector<std::string> unverified;
  friend bool operator==(const ValidatedStep&, const ValidatedStep&) = default;
};

// A kept task of the answer, with its span measured on the trace.
struct ValidatedTask {
  std::string goal;
  std::vector<std::string> refs;
  TaskOutcome outcome = TaskOutcome::unclear;
  std::optional<std::string> obstacle;
  double start_s = 0;
  double end_s = 0;
  double active_s = 0;
  std::vector<std::string> path;
  std::uint64_t actions = 0;
  std::uint64_t changes = 0;
  friend bool operator==(const ValidatedTask&, const ValidatedTask&) = default;
};

// One flagged trace row and the kept friction entries that explain it.
struct FlaggedAction {
  trace::TraceRef ref;
  double at_s = 0;
  std::optional<std::string> surface;
  std::optional<std::string> target;
  std::vector<trace::SignalKind> flags;
  std::vector<std::uint64_t> explained_by;  // positions in the kept friction list
  friend bool operator==(const FlaggedAction&, const FlaggedAction&) = default;
};

struct SessionSummary {
  std::string reasoning;
  std::string who;
  Intent intent;
  std::vector<ValidatedTask> tasks;
  std::vector<ValidatedStep> steps;
  std::vector<Friction> friction;
  std::vector<FlaggedAction> signals;
  Outcome outcome;
  std::string summary;
  friend bool operator==(const SessionSummary&, const SessionSummary&) = default;
};

// Every repair the gate made and everything the answer left out.
struct Check {
  std::vector<std::string> bad_refs;
  double bad_ref_ratio = 0;
  std::vector<std::string> dropped_friction;
  std::vector<std::string> unknown_features;
  std::vector<std::string> corrected;
  std::uint64_t unverified_numbers = 0;
  std::vector<trace::TraceRef> unexplained_signals;
  std::vector<trace::TraceRef> uncited_gestures;
  friend bool operator==(const Check&, const Check&) = default;
};

// What the model calls for one request used, summed over its attempts.
struct ModelUsage {
  std::string model;
  std::uint32_t attempts = 0;
  std::uint64_t tokens_in = 0;
  std::uint64_t tokens_out = 0;
  double cost_usd = 0;
  friend bool operator==(const ModelUsage&, const ModelUsage&) = default;
};

// A gated analysis of one trace or visit.
struct AnalysisRecord {
  AnalysisProvenance provenance;
  SessionSummary summary;
  Check check;
  std::optional<ModelUsage> model;  // absent for a given response
  std::uint32_t gate_version = analysis::gate_version;
  std::optional<std::string> answer;  // the text the summary was gated from
  friend bool operator==(const AnalysisRecord&, const AnalysisRecord&) = default;
};

// How an analysis came about.
enum class AnalysisSource : std::uint8_t { narrated, reused, regated };
inline constexpr std::array<std::string_view, 3> analysis_source_names = {"narrated", "reused",
                                                                          "regated"};

}  // namespace corvane::analysis
