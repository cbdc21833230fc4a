#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/recording/event.h"
#include "core/recording/event_view.h"
#include "core/text/text.h"
#include "core/trace/compiler/compiler.h"
#include "core/trace/compiler/context.h"
#include "core/trace/compiler/handlers.h"
#include "core/trace/compiler/seams.h"
#include "core/trace/compiler/signals.h"
#include "core/trace/compiler/timeline.h"

namespace corvane::trace::compiler {

namespace {

using recording::DecodedRecordingEvent;
using recording::EventView;

// The events already handled at the current timestamp. An event equal to one
// of them in type, window, compressed flag and data bytes is a duplicate
// (PostHog sometimes delivers an event twice). Small groups are scanned; a
// large group (many events at one millisecond) gets a hash index, so the test
// stays linear in the events of the group.
class DuplicateWindow {
 public:
  // Empties the window when `view` starts another timestamp (a NaN time
  // always does), then tells whether `view` repeats an entry.
  bool is_duplicate(const EventView& view) {
    if (!entries_.empty() && !(entries_.front().timestamp == view.timestamp)) clear();
    if (entries_.size() < index_threshold) {
      for (const EventView& entry : entries_) {
        if (same_event(entry, view)) return true;
      }
      return false;
    }
    auto [first, last] = index_.equal_range(key_of(view));
    for (auto it = first; it != last; ++it) {
      if (same_event(entries_[it->second], view)) return true;
    }
    return false;
  }

  void add(const EventView& view) {
    entries_.push_back(view);
    if (entries_.size() == index_threshold) {
      for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(key_of(entries_[i]), i);
    } else if (entries_.size() > index_threshold) {
      index_.emplace(key_of(view), entries_.size() - 1);
    }
  }

 private:
  static constexpr std::size_t index_threshold = 16;

  static bool same_event(const EventView& a, const EventView& b) {
    return a.event_type == b.event_type && a.window == b.window && a.compressed == b.compressed &&
           a.data == b.data;
  }

  static std::size_t key_of(const EventView& view) {
    std::size_t key = std::hash<std::string_view>{}(view.data);
    key ^= (static_cast<std::size_t>(view.event_type) << 1) ^
           (static_cast<std::size_t>(view.window) << 17) ^ (view.compressed ? 1u : 0u);
    return key;
  }

  void clear() {
    entries_.clear();
    index_.clear();
  }

  std::vector<EventView> entries_;
  std::unordered_multimap<std::size_t, std::size_t> index_;
};

// Page addresses announced by "$url_changed" and "$pageview" events, for
// placing snapshots whose tab has not been told its page yet.
Status collect_url_hints(const recording::LoadedRecording& recording, CompilerContext& context) {
  for (std::size_t i = 0; i < recording.events.size(); ++i) {
    const recording::RecordedEvent& event = recording.events[i];
    if (event.event_type != recording::EventType::Custom) continue;
    const EventView view = recording::event_view(recording, i, event);
    // Custom events of a mobile screen are the mobile conversion's (its
    // keyboard events): decoding draws node ids, so it happens once, in the
    // main loop.
    if (view.synthetic_screen || view.geometry.mobile_window) continue;
    DecodedRecordingEvent decoded = recording::decode_event(recording, view);
    if (auto* failure = std::get_if<DecodedRecordingEvent::Error>(&decoded.value)) {
      return std::move(failure->error);
    }
    const auto* custom = std::get_if<DecodedRecordingEvent::Custom>(&decoded.value);
    if (custom == nullptr || (custom->tag != "$url_changed" && custom->tag != "$pageview")) {
      continue;
    }
    if (!custom->payload.is_object()) continue;
    const json::Value* href = custom->payload.find("href");
    if (href == nullptr || !href->is_string()) continue;
    const std::string_view trimmed = text::trim_unicode_space(href->as_string());
    if (trimmed.empty()) continue;
    auto& hints = context.url_hints;
    auto found = std::find_if(hints.begin(), hints.end(),
                              [&](const auto& entry) { return entry.first == view.window_id; });
    if (found == hints.end()) {
      hints.emplace_back(std::string(view.window_id), std::vector<UrlHint>{});
      found = hints.end() - 1;
    }
    found->second.push_back(UrlHint{view.timestamp, std::string(trimmed)});
  }
  return ok_status();
}

// The smaller and the larger of two values; NaN on one side yields the other.
double min_of(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
double max_of(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

// Folds each double click's earlier click into the dblclick row: its
// effects, its flags and its reaction (re-measured from the dblclick row),
// then removes the earlier rows.
// A late dblclick event can pair rows that an earlier pair already folded:
// a pair whose earlier row is gone is skipped (its content went on before),
// and a pair whose dblclick row is gone folds into the row that took it, so
// nothing is lost or counted twice.
void fold_dblclick_merges(std::vector<Action>& rows, const std::vector<DblClickMerge>& merges) {
  if (merges.empty()) return;
  constexpr std::size_t not_folded = SIZE_MAX;
  std::vector<std::size_t> folded_into(rows.size(), not_folded);
  for (const DblClickMerge& merge : merges) {
    if (folded_into[merge.earlier] != not_folded) continue;
    std::size_t dblclick_row = merge.dblclick;
    while (folded_into[dblclick_row] != not_folded) dblclick_row = folded_into[dblclick_row];
    if (dblclick_row == merge.earlier) continue;
    Action& earlier = rows[merge.earlier];
    Action& dblclick = rows[dblclick_row];
    std::optional<Reaction> carried;
    if (const NodeTarget* target = node_target_of(earlier.detail); target && target->reaction) {
      const double shift = finite_difference(earlier.t_ms, dblclick.t_ms);
      carried = Reaction{finite_sum(target->reaction->react_ms, shift),
                         finite_sum(target->reaction->settle_ms, shift)};
    }
    for (Effect& effect : earlier.effects) dblclick.effects.push_back(std::move(effect));
    earlier.effects.clear();
    for (SignalKind flag : earlier.flags) {
      if (std::find(dblclick.flags.begin(), dblclick.flags.end(), flag) == dblclick.flags.end()) {
        dblclick.flags.push_back(flag);
      }
    }
    earlier.flags.clear();
    if (NodeTarget* target = node_target_of(dblclick.detail); carried && target) {
      if (!target->reaction) {
        target->reaction = carried;
      } else {
        target->reaction = Reaction{min_of(target->reaction->react_ms, carried->react_ms),
                                    max_of(target->reaction->settle_ms, carried->settle_ms)};
      }
    }
    folded_into[merge.earlier] = dblclick_row;
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (folded_into[i] != not_folded) continue;
    if (kept != i) rows[kept] = std::move(rows[i]);
    ++kept;
  }
  rows.resize(kept);
}

// Rows by time and each row's effects by time. Stable, and with strict
// less-than as the only comparison, so equal times keep creation order.
// Rows mostly arrive in time order already; sorting is then skipped, which
// spares the sort's buffer (half the rows). Only rows whose times are all
// numbers and never decrease count as in order: the sort moves rows around
// a NaN time.
void sort_rows(std::vector<Action>& rows) {
  const auto out_of_order = [](const Action& a, const Action& b) { return !(a.t_ms <= b.t_ms); };
  if (std::adjacent_find(rows.begin(), rows.end(), out_of_order) != rows.end()) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Action& a, const Action& b) { return a.t_ms < b.t_ms; });
  }
  for (Action& row : rows) {
    std::stable_sort(row.effects.begin(), row.effects.end(),
                     [](const Effect& a, const Effect& b) { return a.at < b.at; });
  }
}

}  // namespace

Result<CompiledTrace> compile_trace(const recording::LoadedRecording& recording,
                                    const vocab::Matcher& matcher, std::string_view app) {
  CompiledTrace result;
  // Lines of the input that did not read as events count as seen and malformed.
  result.coverage.events = recording.malformed;
  if (recording.malformed > 0) result.coverage.malformed["snapshot_line"] = recording.malformed;
  if (recording.events.empty()) return result;

  CompilerContext context(matcher, app, recording.events.front().timestamp);
  context.coverage = std::move(result.coverage);
  if (Status hints = collect_url_hints(recording, context); !hints.ok()) {
    return std::move(hints).error();
  }

  DuplicateWindow duplicates;
  for (std::size_t i = 0; i < recording.events.size(); ++i) {
    const EventView view = recording::event_view(recording, i, recording.events[i]);
    context.coverage.events += 1;
    if (duplicates.is_duplicate(view)) {
      context.coverage.duplicates += 1;
      continue;
    }
    duplicates.add(view);
    DecodedRecordingEvent decoded = recording::decode_event(recording, view);
    if (auto* failure = std::get_if<DecodedRecordingEvent::Error>(&decoded.value)) {
      return std::move(failure->error);
    }
    handle_event(context, view, std::move(decoded));
    if (context.search_failure.failed()) return context.search_failure.take();
  }

  // The events are over: every window closes, and what only the events
  // needed (the page mirrors, the windows, the gesture state, the click
  // index) is given back before the rows are finished.
  for (std::size_t slot = 0; slot < context.tab_count(); ++slot) {
    TabState& tab = context.tab(slot);
    close_action_window(tab, context.actions, context.t0());
    tab.window.reset();
    tab.recent_windows.reset();
    tab.pending_touch.reset();
    tab.gestures.reset();
    tab.added_at.reset();
    tab.mirror.reset();
  }
  context.clicks = ClickIndex{};
  bool mobile_elements_seen = false;
  for (std::size_t slot = 0; slot < context.tab_count(); ++slot) {
    mobile_elements_seen = mobile_elements_seen || context.tab(slot).mobile_elements_seen;
  }
  context.coverage.screenshot_only =
      context.coverage.opaque_mounts.contains("mobile_screenshot") && !mobile_elements_seen;

  fold_dblclick_merges(context.actions, context.merges);
  sort_rows(context.actions);
  run_signal_passes(context);
  if (context.search_failure.failed()) return context.search_failure.take();
  for (std::size_t i = 0; i < context.actions.size(); ++i) {
    context.actions[i].ref = TraceRef{static_cast<std::uint32_t>(i + 1)};
  }
  result.timeline = assemble_timeline(context, context.actions);
  result.actions = std::move(context.actions);
  result.coverage = std::move(context.coverage);
  return result;
}

}  // namespace corvane::trace::compiler
