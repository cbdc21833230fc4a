/*
 * Checks a model's answer against the trace rows and repairs it. gate_answer parses the text with
 * a depth limit, reads it as a ModelSummary and rejects it on a shape or confidence failure. It
 * then hands the summary to validate_answer, whose passes count bad refs, filter friction, build
 * one signal per flagged row, list gestures no step cites, and validate steps and tasks. The
 * bad-ref ratio is compared with its limit only after every pass has run. The RefIndex and the
 * validated rows hold pointers into `rows`, so the rows must outlive each pass.
 */
#include "core/analysis/gate.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_set>
#include <utility>

#include "core/json/json.h"
#include "core/text/js_text.h"
#include "core/trace/render.h"

namespace corvane::analysis {
namespace {

using trace::Action;
using trace::DetailKind;
using trace::SignalKind;

// A row counts as a gesture when its detail has a node target; this decides both the
// uncited-gesture list and a task's action count.
bool is_gesture(const Action& row) { return trace::node_target_of(row.detail) != nullptr; }

bool has_flag(const Action& row, std::initializer_list<SignalKind> kinds) {
  for (SignalKind flag : row.flags) {
    for (SignalKind kind : kinds) {
      if (flag == kind) return true;
    }
  }
  return false;
}

// Whether a cited row carries the evidence a friction kind needs; kinds the
// compiler cannot observe need none.
bool has_evidence(FrictionKind kind, const Action& row) {
  switch (kind) {
    case FrictionKind::dead_click:
      return has_flag(row, {SignalKind::dead, SignalKind::unresponsive});
    case FrictionKind::rage_click:
      return has_flag(row, {SignalKind::rage});
    case FrictionKind::error: {
      const DetailKind detail = trace::detail_kind(row.detail);
      // Error friction is also supported by a row whose own detail is a console or network error,
      // even without an error flag.
      return has_flag(row, {SignalKind::error_after, SignalKind::error_shown}) ||
             detail == DetailKind::console_error || detail == DetailKind::net_error;
    }
    case FrictionKind::slow:
      return has_flag(row, {SignalKind::slow});
    // Any other kind is accepted on any row, but needs_evidence keeps validate_answer from
    // resolving cited rows for those kinds at all.
    default:
      return true;
  }
}

// Must name the same kinds as the explicit cases of has_evidence. A kind listed there but not here
// would never have its evidence checked.
bool needs_evidence(FrictionKind kind) {
  return kind == FrictionKind::dead_click || kind == FrictionKind::rage_click ||
         kind == FrictionKind::error || kind == FrictionKind::slow;
}

// The texts of `refs` that resolve, in order, as written.
std::vector<std::string> valid_refs(const RefIndex& index, std::vector<std::string> refs) {
  std::vector<std::string> kept;
  kept.reserve(refs.size());
  // `refs` is taken by value, so moving its strings out affects only this copy; duplicate texts
  // are kept as written.
  for (std::string& text : refs) {
    if (resolve_ref(index, text) != nullptr) kept.push_back(std::move(text));
  }
  return kept;
}

std::optional<std::uint32_t> ref_number(std::string_view text) {
  // A text that parse_trace_ref rejects has no number, so it resolves nowhere and counts as a bad
  // ref.
  Result<trace::TraceRef> ref = trace::parse_trace_ref(text);
  if (!ref.ok()) return std::nullopt;
  return ref->number;
}

// Which windows count as present while a task's rows are walked.
struct Presence {
  // A window becomes hidden on a hidden row and present again on a visible row. An ordinary row
  // from a window that is not hidden makes that window present, even without an earlier visible
  // row.
  std::set<std::uint64_t> hidden_windows;
  std::set<std::uint64_t> present_windows;

  // Applies one row; returns whether any window is present after it.
  bool update(DetailKind kind, std::uint64_t win) {
    if (kind == DetailKind::hidden) {
      hidden_windows.insert(win);
      present_windows.erase(win);
      return !present_windows.empty();
    }
    if (kind == DetailKind::visible) {
      hidden_windows.erase(win);
      present_windows.insert(win);
      return true;
    }
    // An ordinary row from a hidden window leaves the sets unchanged. Presence then depends on the
    // other windows, for example true while another window is present and false when none is.
    if (hidden_windows.contains(win)) return !present_windows.empty();
    present_windows.insert(win);
    return true;
  }
};

// The number of leading rows for which `before` holds, by bisection. Stored
// traces are not checked for time order, so this must stay defined (and in
// range) whatever order the rows are in; on ordered rows it is the count.
template <class F>
std::size_t partition_point(std::span<const Action> rows, F&& before) {
  std::size_t low = 0;
  std::size_t high = rows.size();
  while (low < high) {
    // low only rises and high only falls, so the result stays within [0, rows.size()] whatever
    // `before` returns, and the midpoint form cannot overflow.
    const std::size_t middle = low + (high - low) / 2;
    if (before(rows[middle])) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

std::optional<std::string> most_frequent_place(std::span<const Action* const> cited) {
  // (place, count) in order of first appearance, so a tie goes to the first.
  std::vector<std::pair<std::string, std::size_t>> counts;
  for (const Action* row : cited) {
    std::optional<std::string> place = row_place(*row);
    if (!place) continue;
    auto found = std::find_if(counts.begin(), counts.end(),
                              [&place](const auto& entry) { return entry.first == *place; });
    if (found == counts.end()) {
      counts.emplace_back(std::move(*place), 1);
    } else {
      ++found->second;
    }
  }
  // Rows without a place are skipped. When no cited row has one, the step gets no surface.
  if (counts.empty()) return std::nullopt;
  const auto* best = &counts.front();
  for (const auto& entry : counts) {
    // The strict comparison keeps the earlier of two equal counts. For places A, B, B, A both
    // count 2, so the answer is A.
    if (entry.second > best->second) best = &entry;
  }
  return best->first;
}

ValidatedStep validate_step(Step step, std::vector<const Action*> cited, std::size_t number,
                            const std::unordered_set<std::string_view>& feature_ids, Check& check) {
  ValidatedStep out;
  out.action = std::move(step.action);
  out.response = std::move(step.response);
  out.outcome = step.outcome;
  out.feature = std::move(step.feature);
  // An empty feature string skips both checks and is kept as given. An unknown id is listed and
  // cleared, while a known id is cleared only when no cited row's node target carries it.
  if (out.feature && !out.feature->empty()) {
    const std::string& feature = *out.feature;
    if (!feature_ids.contains(feature)) {
      check.unknown_features.push_back(feature);
      out.feature.reset();
    } else {
      const bool on_cited = std::any_of(cited.begin(), cited.end(), [&feature](const Action* row) {
        const trace::NodeTarget* target = trace::node_target_of(row->detail);
        return target != nullptr && target->feature && *target->feature == feature;
      });
      if (!on_cited) {
        check.corrected.push_back("step " + std::to_string(number) + ": feature " + feature +
                                  " not on cited actions");
        out.feature.reset();
      }
    }
  }
  std::vector<double> shown;
  for (const Action* row : cited) {
    std::vector<double> numbers = shown_numbers(*row);
    shown.insert(shown.end(), numbers.begin(), numbers.end());
  }
  // The numbers pooled from every cited row are the only figures the response's durations are
  // checked against.
  out.unverified = unverified_durations(out.response, shown);
  check.unverified_numbers += out.unverified.size();
  out.surface = most_frequent_place(cited);
  // cited is never empty here, because validate_answer drops steps without a valid ref, and it is
  // sorted by time, so this is the earliest cited row.
  out.at_s = ms_to_seconds(cited.front()->t_ms);
  for (const Action* row : cited) {
    for (const trace::Effect* effect : change_effects(row->effects)) {
      out.changes.push_back(trace::effect_text(*effect));
    }
  }
  return out;
}

ValidatedTask validate_task(Task task, const std::vector<const Action*>& cited,
                            std::span<const Action> rows) {
  ValidatedTask out;
  out.goal = std::move(task.goal);
  out.outcome = task.outcome;
  out.obstacle = std::move(task.obstacle);
  // cited is non-empty and time-sorted, so first and last bound the task. For rows at 0, 100, 200
  // and 300 ms with citations at 100 and 200, lower is 1 and upper is 3, so the span holds the
  // rows at 100 and 200.
  const double first = cited.front()->t_ms;
  const double last = cited.back()->t_ms;
  const std::size_t lower =
      partition_point(rows, [first](const Action& r) { return r.t_ms < first; });
  const std::size_t upper =
      partition_point(rows, [last](const Action& r) { return r.t_ms <= last; });
  // Rows out of time order can put the bounds the wrong way round: the span
  // is then empty.
  const std::span<const Action> span =
      upper > lower ? rows.subspan(lower, upper - lower) : std::span<const Action>();

  // The path starts with the first span row that has a non-empty place and grows only on
  // navigation rows that move to a different place. Ordinary rows on a new place never extend it.
  for (const Action& row : span) {
    std::optional<std::string> place = row_place(row);
    if (!place || place->empty()) continue;
    if (out.path.empty()) {
      out.path.push_back(std::move(*place));
    } else if (trace::detail_kind(row.detail) == DetailKind::nav && *place != out.path.back()) {
      out.path.push_back(std::move(*place));
    }
  }

  Presence presence;
  // Replaying the rows before the span means a window hidden earlier is still hidden when the span
  // starts.
  for (std::size_t i = 0; i < lower && i < rows.size(); ++i) {
    presence.update(trace::detail_kind(rows[i].detail), rows[i].win);
  }
  double active_ms = 0;
  // A gap counts only if some window is present after row j, and each gap adds at most
  // active_gap_cap_ms. For gaps of 1000 and 60000 ms that gives 31000 ms, or 31.0 s. The last span
  // row opens no gap.
  for (std::size_t j = 0; j + 1 < span.size(); ++j) {
    if (presence.update(trace::detail_kind(span[j].detail), span[j].win)) {
      // A gap between rows out of time order adds nothing.
      const double gap = std::max(0.0, span[j + 1].t_ms - span[j].t_ms);
      active_ms += std::min(gap, active_gap_cap_ms);
    }
  }

  out.start_s = ms_to_seconds(first);
  out.end_s = ms_to_seconds(last);
  out.active_s = ms_to_seconds(active_ms);
  // The action and change counts cover every row of the span, including rows the task does not
  // cite.
  for (const Action& row : span) {
    if (is_gesture(row)) ++out.actions;
    out.changes += change_effects(row.effects).size();
  }
  return out;
}

}  // namespace

RefIndex build_ref_index(std::span<const Action> rows) {
  RefIndex index;
  index.reserve(rows.size());
  // A duplicate ref number is overwritten, so the later row wins.
  for (const Action& row : rows) index[row.ref.number] = &row;
  return index;
}

const Action* resolve_ref(const RefIndex& index, std::string_view text) {
  std::optional<std::uint32_t> number = ref_number(text);
  if (!number) return nullptr;
  auto found = index.find(*number);
  return found == index.end() ? nullptr : found->second;
}

std::vector<const Action*> resolve_refs(const RefIndex& index, std::span<const std::string> texts) {
  std::vector<const Action*> rows;
  for (const std::string& text : texts) {
    if (const Action* row = resolve_ref(index, text)) rows.push_back(row);
  }
  // The sort is stable, so rows with equal times keep the order of their texts. A text repeated in
  // `texts` yields the same row twice.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Action* a, const Action* b) { return a->t_ms < b->t_ms; });
  return rows;
}

std::optional<std::string> row_place(const Action& row) {
  if (row.surface) return *row.surface;
  // When the path has no '?', find returns npos and substr keeps the whole path; "/a?x=1" gives
  // "/a".
  if (row.path) return row.path->substr(0, row.path->find('?'));
  return std::nullopt;
}

// For example, 1234 ms gives floor(12.84) / 10 = 1.2 and 1250 ms gives floor(13.0) / 10 = 1.3.
// Halves always round upward, so -1250 ms gives -1.2.
double ms_to_seconds(double ms) { return std::floor(ms / 100 + 0.5) / 10; }

std::vector<const trace::Effect*> change_effects(std::span<const trace::Effect> effects) {
  // The first pass finds the earliest navigation time whatever order the effects are in. Changes
  // at exactly that time are excluded, since only strictly earlier ones pass.
  std::optional<double> first_nav;
  for (const trace::Effect& effect : effects) {
    if (std::holds_alternative<trace::NavEffect>(effect.kind)) {
      if (!first_nav || effect.at < *first_nav) first_nav = effect.at;
    }
  }
  std::vector<const trace::Effect*> changes;
  for (const trace::Effect& effect : effects) {
    const bool change = std::holds_alternative<trace::CellEffect>(effect.kind) ||
                        std::holds_alternative<trace::RowEffect>(effect.kind) ||
                        (std::holds_alternative<trace::StateEffect>(effect.kind) &&
                         std::get<trace::StateEffect>(effect.kind).attr == "checked");
    if (!change) continue;
    if (first_nav && !(effect.at < *first_nav)) continue;
    changes.push_back(&effect);
  }
  return changes;
}

std::vector<double> shown_numbers(const Action& row) {
  std::vector<double> numbers;
  // Absent optional durations add nothing. The order is reaction (react, then settle), then idle,
  // then request and overlay durations in effect order.
  if (const trace::NodeTarget* target = trace::node_target_of(row.detail)) {
    if (target->reaction) {
      numbers.push_back(target->reaction->react_ms);
      numbers.push_back(target->reaction->settle_ms);
    }
  }
  if (const auto* idle = std::get_if<trace::IdleDetail>(&row.detail)) {
    numbers.push_back(idle->idle_ms);
  }
  for (const trace::Effect& effect : row.effects) {
    if (const auto* request = std::get_if<trace::RequestEffect>(&effect.kind)) {
      if (request->ms) numbers.push_back(*request->ms);
    } else if (const auto* overlay = std::get_if<trace::OverlayEffect>(&effect.kind)) {
      if (overlay->lived_ms) numbers.push_back(*overlay->lived_ms);
    }
  }
  return numbers;
}

ValidatedAnalysis validate_answer(ModelSummary answer, std::span<const Action> rows,
                                  const vocab::Vocabulary& vocabulary) {
  ValidatedAnalysis out;
  Check& check = out.check;
  const RefIndex index = build_ref_index(rows);
  std::unordered_set<std::string_view> feature_ids;
  // feature_ids holds views into the vocabulary's ids, which stay alive for the whole call.
  for (const vocab::Feature& feature : vocabulary.features) feature_ids.insert(feature.id);

  // Bad references, over the answer as given: steps, friction, tasks.
  std::size_t total = 0;
  // total counts every ref text, duplicates included, and bad_refs keeps every unresolved one. For
  // example, 2 bad out of 10 gives a ratio of 0.2.
  auto count_bad = [&](const std::vector<std::string>& refs) {
    for (const std::string& text : refs) {
      ++total;
      if (resolve_ref(index, text) == nullptr) check.bad_refs.push_back(text);
    }
  };
  for (const Step& step : answer.steps) count_bad(step.refs);
  for (const Friction& friction : answer.friction) count_bad(friction.refs);
  for (const Task& task : answer.tasks) count_bad(task.refs);
  check.bad_ref_ratio =
      total == 0 ? 0.0 : static_cast<double>(check.bad_refs.size()) / static_cast<double>(total);

  // Friction: kept only with a valid ref, and with its evidence where the
  // compiler can observe the kind.
  std::vector<Friction> kept_friction;
  for (Friction& friction : answer.friction) {
    // Refs are filtered before the evidence check, so an entry left with no valid ref is dropped
    // for every kind. A dropped entry is recorded as "kind: what", using friction_kind_names
    // indexed by the enum's value.
    friction.refs = valid_refs(index, std::move(friction.refs));
    bool keep = !friction.refs.empty();
    if (keep && needs_evidence(friction.kind)) {
      const std::vector<const Action*> cited = resolve_refs(index, friction.refs);
      keep = std::any_of(cited.begin(), cited.end(), [&friction](const Action* row) {
        return has_evidence(friction.kind, *row);
      });
    }
    if (keep) {
      kept_friction.push_back(std::move(friction));
    } else {
      check.dropped_friction.push_back(
          std::string(friction_kind_names[static_cast<std::size_t>(friction.kind)]) + ": " +
          friction.what);
    }
  }

  // Signals: every flagged row with the kept entries that cite it.
  std::vector<std::vector<std::uint32_t>> friction_refs;
  // friction_refs runs parallel to kept_friction, which becomes summary.friction at the end, so
  // each explained_by index points at a kept entry.
  for (const Friction& friction : kept_friction) {
    std::vector<std::uint32_t> numbers;
    for (const std::string& text : friction.refs) {
      if (std::optional<std::uint32_t> number = ref_number(text)) numbers.push_back(*number);
    }
    friction_refs.push_back(std::move(numbers));
  }
  // Every flagged row becomes a signal whether or not it is cited. Those no kept entry cites are
  // also listed as unexplained.
  for (const Action& row : rows) {
    if (row.flags.empty()) continue;
    FlaggedAction signal;
    signal.ref = row.ref;
    signal.at_s = ms_to_seconds(row.t_ms);
    signal.surface = row_place(row);
    signal.target = trace::detail_target_text(row.detail);
    signal.flags = row.flags;
    for (std::size_t i = 0; i < friction_refs.size(); ++i) {
      const std::vector<std::uint32_t>& numbers = friction_refs[i];
      if (std::find(numbers.begin(), numbers.end(), row.ref.number) != numbers.end()) {
        signal.explained_by.push_back(i);
      }
    }
    if (signal.explained_by.empty()) check.unexplained_signals.push_back(row.ref);
    out.summary.signals.push_back(std::move(signal));
  }

  // Uncited gestures, against the refs of every step, dropped ones included.
  std::unordered_set<std::uint32_t> step_refs;
  // This pass must precede the step loop below, which moves each step's refs out. It takes the
  // refs of steps that are later dropped as well.
  for (const Step& step : answer.steps) {
    for (const std::string& text : step.refs) {
      if (std::optional<std::uint32_t> number = ref_number(text)) step_refs.insert(*number);
    }
  }
  for (const Action& row : rows) {
    if (is_gesture(row) && !step_refs.contains(row.ref.number)) {
      check.uncited_gestures.push_back(row.ref);
    }
  }

  // Steps, numbered among all the answer's steps.
  for (std::size_t i = 0; i < answer.steps.size(); ++i) {
    Step& step = answer.steps[i];
    std::vector<std::string> refs = valid_refs(index, std::move(step.refs));
    std::vector<const Action*> cited = resolve_refs(index, refs);
    if (cited.empty()) {
      check.corrected.push_back("step " + std::to_string(i + 1) + ": no valid refs, dropped");
      continue;
    }
    ValidatedStep validated =
        validate_step(std::move(step), std::move(cited), i + 1, feature_ids, check);
    validated.refs = std::move(refs);
    out.summary.steps.push_back(std::move(validated));
  }

  // Tasks, numbered among all the answer's tasks.
  for (std::size_t i = 0; i < answer.tasks.size(); ++i) {
    Task& task = answer.tasks[i];
    std::vector<std::string> refs = valid_refs(index, std::move(task.refs));
    const std::vector<const Action*> cited = resolve_refs(index, refs);
    if (cited.empty()) {
      check.corrected.push_back("task " + std::to_string(i + 1) + ": no valid refs, dropped");
      continue;
    }
    ValidatedTask validated = validate_task(std::move(task), cited, rows);
    validated.refs = std::move(refs);
    out.summary.tasks.push_back(std::move(validated));
  }

  // Steps, tasks and friction have already been moved out of `answer`; only the fields untouched
  // by the passes are taken here.
  out.summary.reasoning = std::move(answer.reasoning);
  out.summary.who = std::move(answer.who);
  out.summary.intent = std::move(answer.intent);
  out.summary.friction = std::move(kept_friction);
  out.summary.outcome = std::move(answer.outcome);
  out.summary.summary = std::move(answer.summary);
  return out;
}

GateVerdict gate_answer(std::string_view answer, std::span<const Action> rows,
                        const vocab::Vocabulary& vocabulary) {
  // The reader message is cut to schema_message_units UTF-16 code units before the period is
  // added.
  auto schema_rejection = [](const std::string& message) {
    return GateRejection{"That does not match the schema: " +
                         text::js_substring(message, 0, schema_message_units) + "."};
  };
  json::ReadOptions options;
  // The answer is outside input: deep nesting is refused like any other
  // syntax error, never followed down.
  options.max_depth = answer_max_depth;
  // A JSON syntax error, including nesting deeper than answer_max_depth, ends up as the same kind
  // of schema rejection as a shape error.
  Result<json::Value> value = json::parse(answer, options);
  if (!value.ok()) return schema_rejection(value.error().chain_text());
  std::variant<ModelSummary, ModelSummaryError> summary =
      parse_model_summary(std::move(value).value());
  if (auto* error = std::get_if<ModelSummaryError>(&summary)) {
    if (std::holds_alternative<ConfidenceOutOfRange>(*error)) {
      return schema_rejection("intent.confidence must be within [0, 1]");
    }
    return schema_rejection(std::get<Unreadable>(*error).message);
  }
  ValidatedAnalysis validated =
      validate_answer(std::move(std::get<ModelSummary>(summary)), rows, vocabulary);
  // The comparison is strict: 3 bad refs out of 20 (0.15) pass, while 4 out of 20 (0.2) are
  // rejected, listing every bad text with its duplicates.
  if (validated.check.bad_ref_ratio > max_bad_ref_ratio) {
    std::string listed;
    for (std::size_t i = 0; i < validated.check.bad_refs.size(); ++i) {
      if (i > 0) listed += ", ";
      listed += validated.check.bad_refs[i];
    }
    return GateRejection{"These refs do not exist in the trace: " + listed +
                         ". Cite only refs from the trace."};
  }
  return validated;
}

}  // namespace corvane::analysis
