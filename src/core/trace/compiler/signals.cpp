#include "core/trace/compiler/signals.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>

#include "core/text/js_text.h"
#include "core/trace/compiler/context.h"
#include "core/trace/compiler/tab.h"

namespace corvane::trace::compiler {

namespace {

// Longer texts are page content rather than a message; they are not tested.
constexpr std::size_t max_error_text_chars = 200;

void add_flag(Action& row, SignalKind flag) {
  if (std::find(row.flags.begin(), row.flags.end(), flag) == row.flags.end()) {
    row.flags.push_back(flag);
  }
}

bool is_pointer_row(const Action& row) {
  const DetailKind kind = detail_kind(row.detail);
  return kind == DetailKind::click || kind == DetailKind::dblclick;
}

bool is_gesture_row(const Action& row) { return node_target_of(row.detail) != nullptr; }

bool has_selection(const Action& row) {
  return std::any_of(row.effects.begin(), row.effects.end(), [](const Effect& effect) {
    return std::holds_alternative<SelectionEffect>(effect.kind);
  });
}

// Whether a later pointer row hit close enough to the burst's first one.
bool same_spot(const Press& first, const Press& later, double rage_px) {
  if (first.point && later.point) {
    return std::hypot(later.point->x - first.point->x, later.point->y - first.point->y) <= rage_px;
  }
  return first.target.node == later.target.node;
}

// The text an effect shows that could be an error message.
const std::string* shown_text(const Effect& effect) {
  if (const auto* text = std::get_if<TextEffect>(&effect.kind)) {
    return text->op == TextOp::remove ? nullptr : &text->text;
  }
  if (const auto* overlay = std::get_if<OverlayEffect>(&effect.kind)) {
    return overlay->op == OverlayOp::open ? &overlay->title : nullptr;
  }
  if (const auto* cell = std::get_if<CellEffect>(&effect.kind)) return &cell->after;
  return nullptr;
}

Result<bool> shows_error(const Action& row, std::span<const support::Regex> patterns) {
  for (const Effect& effect : row.effects) {
    if (!effect.visible) continue;
    const std::string* text = shown_text(effect);
    if (text == nullptr || text::char_count(*text) > max_error_text_chars) continue;
    for (const support::Regex& pattern : patterns) {
      Result<bool> found = pattern.is_match(*text);
      if (!found.ok() || found.value()) return found;
    }
  }
  return false;
}

}  // namespace

void mark_rage(std::vector<Action>& rows, const vocab::Thresholds& thresholds) {
  std::vector<std::size_t> pointer_rows;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (is_pointer_row(rows[i])) pointer_rows.push_back(i);
  }
  const auto clicks_of = [&](std::size_t row) -> std::uint64_t {
    return detail_kind(rows[row].detail) == DetailKind::dblclick ? 2 : 1;
  };
  // Each pointer row starts its own group and is judged alone, so a row may
  // be flagged by a burst that started before it.
  std::vector<std::size_t> group;
  for (std::size_t k = 0; k < pointer_rows.size(); ++k) {
    const Action& start = rows[pointer_rows[k]];
    const Press& start_press = *press_of(start.detail);
    group.assign(1, pointer_rows[k]);
    std::uint64_t clicks = clicks_of(pointer_rows[k]);
    for (std::size_t j = k + 1; j < pointer_rows.size(); ++j) {
      const Action& later = rows[pointer_rows[j]];
      if (later.t_ms - start.t_ms > thresholds.rage_window_ms) break;
      // Several clicks that select text are a user selecting words or
      // lines, not a user hammering a button.
      if (has_selection(later)) continue;
      if (!same_spot(start_press, *press_of(later.detail), thresholds.rage_px)) continue;
      if (later.win != start.win) continue;
      group.push_back(pointer_rows[j]);
      clicks += clicks_of(pointer_rows[j]);
    }
    if (clicks >= thresholds.rage_clicks) {
      for (std::size_t row : group) add_flag(rows[row], SignalKind::rage);
    }
  }
}

Status mark_error_shown(std::vector<Action>& rows, std::span<const support::Regex> patterns) {
  for (Action& row : rows) {
    if (!is_gesture_row(row)) continue;
    // A navigation replaces the page: what it shows is the next page, not
    // the gesture's failure.
    const bool navigated = std::any_of(row.effects.begin(), row.effects.end(), [](const Effect& e) {
      return std::holds_alternative<NavEffect>(e.kind);
    });
    if (navigated) continue;
    Result<bool> shown = shows_error(row, patterns);
    if (!shown.ok()) return std::move(shown).error();
    if (shown.value()) add_flag(row, SignalKind::error_shown);
  }
  return Done{};
}

std::vector<Action> finish_rows(std::vector<Action> rows, const vocab::Thresholds& thresholds) {
  // The flags are set in place and the idle rows collected first, then the
  // rows spread out to make room for them: the trace's rows are never held
  // twice (a recording can make a million of them).
  struct IdleBefore {
    std::size_t row = 0;  // the idle row goes just before this one
    Action idle;
  };
  std::vector<IdleBefore> idles;
  std::unordered_set<std::uint64_t> hidden_windows;  // membership only
  for (std::size_t i = 0; i < rows.size(); ++i) {
    Action& row = rows[i];
    if (is_pointer_row(row)) {
      const bool reacted = node_target_of(row.detail)->reaction.has_value() ||
                           std::any_of(row.effects.begin(), row.effects.end(),
                                       [](const Effect& effect) { return effect.visible; });
      if (!reacted) {
        const TargetClass target_class = press_of(row.detail)->target_class;
        if (target_class == TargetClass::interactive) add_flag(row, SignalKind::unresponsive);
        if (target_class == TargetClass::inert) add_flag(row, SignalKind::dead);
      }
    }
    if (const NodeTarget* target = node_target_of(row.detail);
        target && target->reaction && target->reaction->react_ms >= thresholds.slow_ms) {
      add_flag(row, SignalKind::slow);
    }
    const DetailKind kind = detail_kind(row.detail);
    if (i > 0 && !hidden_windows.contains(rows[i - 1].win)) {
      const Action& before = rows[i - 1];
      const double gap = finite_difference(row.t_ms, before.t_ms);
      if (gap >= thresholds.idle_ms && kind != DetailKind::visible) {
        Action idle;
        // One millisecond after the row before the gap, but never past the
        // row after it: a gap shorter than 1 ms (idle_ms below 1) would
        // otherwise put the idle row out of time order.
        idle.t_ms = std::min(finite_sum(before.t_ms, 1), row.t_ms);
        idle.win = before.win;
        idle.detail = IdleDetail{gap};
        idles.push_back(IdleBefore{i, std::move(idle)});
      }
    }
    if (kind == DetailKind::hidden) hidden_windows.insert(row.win);
    if (kind == DetailKind::visible) hidden_windows.erase(row.win);
  }
  if (idles.empty()) return rows;
  const std::size_t count = rows.size();
  rows.resize(count + idles.size());
  // From the back: row i moves up by the number of idle rows at or before it.
  std::size_t to = rows.size();
  std::size_t next_idle = idles.size();
  // Rows before the first idle row stay where they are.
  for (std::size_t i = count; next_idle > 0 && i-- > 0;) {
    rows[--to] = std::move(rows[i]);
    if (next_idle > 0 && idles[next_idle - 1].row == i) {
      rows[--to] = std::move(idles[--next_idle].idle);
    }
  }
  return rows;
}

void run_signal_passes(CompilerContext& context) {
  mark_rage(context.actions, context.thresholds());
  if (Status shown = mark_error_shown(context.actions, context.matcher().error_patterns());
      !shown.ok()) {
    context.search_failure.record(std::move(shown).error());
    return;
  }
  context.actions = finish_rows(std::move(context.actions), context.thresholds());
}

}  // namespace corvane::trace::compiler
