// The answer gate: reads a model's answer, checks every claim against the
// trace rows the request showed, repairs what it can (drops unsupported
// steps, tasks and friction, clears unsupported features, lists numbers it
// cannot find) and records each repair in the Check. It rejects only an
// unreadable answer, a confidence outside [0, 1], or more than 15 % of
// citations that point nowhere.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/analysis/answer.h"
#include "core/analysis/model.h"
#include "core/trace/model.h"
#include "core/vocab/model.h"

namespace corvane::analysis {

inline constexpr double max_bad_ref_ratio = 0.15;
// The most UTF-16 code units of a reader message in a schema rejection.
inline constexpr std::size_t schema_message_units = 500;
// The most one gap between span rows adds to a task's active time.
inline constexpr double active_gap_cap_ms = 30000;
// Nesting deeper than this in an answer is an ordinary rejection.
inline constexpr std::size_t answer_max_depth = 128;

struct ValidatedAnalysis {
  SessionSummary summary;
  Check check;
};

// Why an answer was refused, worded for the model.
struct GateRejection {
  std::string reason;
};

using GateVerdict = std::variant<ValidatedAnalysis, GateRejection>;

// Reads, checks and repairs the answer against `rows` (in trace order) and
// the vocabulary's feature ids. Never fails otherwise.
GateVerdict gate_answer(std::string_view answer, std::span<const trace::Action> rows,
                        const vocab::Vocabulary& vocabulary);

// Every pass of the gate over a readable answer (taken over); never fails.
ValidatedAnalysis validate_answer(ModelSummary answer, std::span<const trace::Action> rows,
                                  const vocab::Vocabulary& vocabulary);

// --- The pieces the passes share, exposed for their tests.

// Ref number to row, later rows winning; the rows must outlive the index.
using RefIndex = std::unordered_map<std::uint32_t, const trace::Action*>;
RefIndex build_ref_index(std::span<const trace::Action> rows);

// The row a ref text names among the indexed rows, or nullptr.
const trace::Action* resolve_ref(const RefIndex& index, std::string_view text);
// The rows of the texts that resolve, stably sorted by time.
std::vector<const trace::Action*> resolve_refs(const RefIndex& index,
                                               std::span<const std::string> texts);

// The row's surface when it has one, else its path before any "?", else none.
std::optional<std::string> row_place(const trace::Action& row);
// Milliseconds as seconds with one decimal: floor(ms / 100 + 0.5) / 10.
double ms_to_seconds(double ms);

// The row's cell and row effects and "checked" state changes, in order,
// strictly before its first navigation effect.
std::vector<const trace::Effect*> change_effects(std::span<const trace::Effect> effects);

// The millisecond figures a row shows: its reaction, its idle time, and its
// requests' and overlays' durations.
std::vector<double> shown_numbers(const trace::Action& row);

// The durations written in `text` (number, at most one white-space
// character, unit) that no number in `shown` matches within max(5 %, 50 ms),
// each as written, in text order.
std::vector<std::string> unverified_durations(std::string_view text, std::span<const double> shown);

}  // namespace corvane::analysis
