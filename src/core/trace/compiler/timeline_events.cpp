/*
 * Keeps the timeline bookkeeping current as recording events are handled one at a time, for
 * assemble_timeline to read at the end. record_timeline_event takes one event of a tab's window.
 * It opens focus on the first event, closes recording gaps as dropped spans, tracks blind
 * stretches before the first snapshot and stale ones after a resumption, logs user activity and
 * routes recorder custom events. Open marks such as gap_since, hidden_since, blind_since,
 * resume_at, offline_since and the focus holder stay in the bookkeeping until a later event closes
 * them. update_focus lets at most one window hold focus and turns each hand-over into a focus
 * span, while handle_visibility adds a tab's hidden or visible row and its effect.
 */
#include "core/trace/compiler/timeline_events.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <utility>

#include "core/trace/compiler/context.h"
#include "core/trace/compiler/seams.h"
#include "core/trace/compiler/tab.h"

namespace corvane::trace::compiler {

namespace {

using recording::DecodedRecordingEvent;
using Kind = DecodedRecordingEvent::Kind;

// A recording resumed after a gap is faithful again only with a snapshot;
// one this soon after the resumption still shows the page of the moment.
constexpr double stale_after_ms = 1000.0;

// The larger of two values; NaN on one side yields the other.
double max_of(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

const json::Value* member(const json::Value& object, std::string_view key) {
  // Missing keys and non-object values both give null, so callers can probe nested members without
  // checking types first.
  return object.is_object() ? object.find(key) : nullptr;
}

std::optional<std::string> string_member(const json::Value& object, std::string_view key) {
  const json::Value* value = member(object, key);
  // A key holding a non-string value counts as absent.
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string(value->as_string());
}

// The session named by `id_key` of the payload, with the window of
// `window_key` when that is a string.
std::optional<SessionLink> session_link(const json::Value& payload, std::string_view id_key,
                                        std::string_view window_key, double at_ms) {
  std::optional<std::string> id = string_member(payload, id_key);
  if (!id) return std::nullopt;
  return SessionLink{std::move(*id), string_member(payload, window_key), at_ms};
}

void record_session_options(TimelineBookkeeping& book, const json::Value& payload) {
  // The capture record is created on the first options event and updated in place by later ones.
  Capture& capture = book.capture ? *book.capture : book.capture.emplace();
  static const json::Value null_value;
  const json::Value* found = member(payload, "sessionRecordingOptions");
  // When the options member is missing, a null value stands in, so the lookups below find nothing
  // and leave the capture as it was.
  const json::Value& options = found ? *found : null_value;
  // Only the recorder's own options say whether inputs are masked; a
  // top-level "maskAllInputs" is not its setting.
  if (const json::Value* mask = member(options, "maskAllInputs"); mask && mask->is_bool()) {
    // A non-boolean maskAllInputs leaves the previous setting in place.
    capture.mask_all_inputs = mask->as_bool();
  }
  if (options.is_object()) {
    // Only the option names are kept, and they replace those of any earlier options event.
    capture.recorder_options.clear();
    for (const json::Member& option : options.members()) {
      capture.recorder_options.emplace_back(option.key);
    }
  }
  if (const json::Value* plugins = member(payload, "activePlugins");
      plugins && plugins->is_array()) {
    capture.plugins.clear();
    // The plugin list is replaced wholesale only when it is an array, and non-string items are
    // skipped.
    for (const json::Value& item : plugins->items()) {
      if (item.is_string()) capture.plugins.emplace_back(item.as_string());
    }
  }
}

// The timeline effects of the recorder's housekeeping and visibility events.
void record_custom(CompilerContext& context, TabTimelineEntry& entry, std::uint64_t win, double t,
                   const DecodedRecordingEvent::Custom& custom) {
  TimelineBookkeeping& book = context.timeline;
  const std::string& tag = custom.tag;
  const json::Value& payload = custom.payload;
  const double at_ms = finite_difference(t, context.t0());
  if (tag == "sessionIdle") {
    // The idle gap starts at the reported eventTimestamp when that is later than the event itself,
    // and at the event's time otherwise; a NaN timestamp also falls back to the event's time.
    double since = t;
    if (const json::Value* at = member(payload, "eventTimestamp"); at && at->is_number()) {
      since = at->as_f64();
    }
    TabTimelineMarks& marks = entry.edit_marks();
    // A gap already open keeps its earlier start.
    if (!marks.gap_since) marks.gap_since = max_of(since, t);
  } else if (tag == "recording paused") {
    TabTimelineMarks& marks = entry.edit_marks();
    if (!marks.gap_since) marks.gap_since = t;
  } else if (tag == "window hidden") {
    TabTimelineMarks& marks = entry.edit_marks();
    if (!marks.hidden_since) marks.hidden_since = t;
    // Hiding a window releases focus only when that window holds it.
    if (book.focus && book.focus->win == win) update_focus(context, false, win, t);
  } else if (tag == "window visible") {
    if (entry.marks().hidden_since) {
      TabTimelineMarks& marks = entry.edit_marks();
      // The hidden stretch runs from the hidden mark to this event; a visible event without a
      // hidden mark only takes focus.
      marks.hidden.push_back(Span{finite_difference(*marks.hidden_since, context.t0()), at_ms});
      marks.hidden_since.reset();
    }
    update_focus(context, true, win, t);
  } else if (tag == "browser offline") {
    // Offline state is shared by all windows: the first offline event opens a stretch and the next
    // online one closes it.
    if (!book.offline_since) book.offline_since = t;
  } else if (tag == "browser online") {
    if (book.offline_since) {
      book.offline_spans.push_back(
          Span{finite_difference(*book.offline_since, context.t0()), at_ms});
      book.offline_since.reset();
    }
  } else if (tag == "$session_ending") {
    // Not gated by a session change: the ending names the session that
    // follows whatever this window saw before.
    if (auto link = session_link(payload, "nextSessionId", "nextWindowId", at_ms)) {
      book.next_session = std::move(link);
    }
  } else if (tag == "$session_id_change") {
    // Only a window's first accepted session change is taken; after it, that window's
    // session-start, options and further session-change events are ignored.
    if (entry.session_changed) return;
    if (auto link = session_link(payload, "sessionId", "windowId", at_ms)) {
      entry.session_changed = true;
      book.next_session = std::move(link);
    }
  } else if (tag == "$session_starting") {
    if (entry.session_changed) return;
    // previous_session is overwritten by each accepted start event.
    if (auto link = session_link(payload, "previousSessionId", "previousWindowId", at_ms)) {
      book.previous_session = std::move(link);
    }
  } else if (tag == "$session_options") {
    if (entry.session_changed) return;
    record_session_options(book, payload);
  }
}

}  // namespace

bool is_user_activity(const DecodedRecordingEvent& event) {
  switch (event.kind()) {
    case Kind::mouse_interaction:
    case Kind::input:
      return true;
    case Kind::uninterpreted: {
      // Uninterpreted events count as activity only under one of these labels; every other kind,
      // custom and snapshot events included, does not.
      static constexpr std::array<std::string_view, 6> labels = {
          "drag", "scroll", "mouse_move", "touch_move", "viewport_resize", "media_interaction"};
      const std::string_view label = event.label();
      return std::find(labels.begin(), labels.end(), label) != labels.end();
    }
    default:
      return false;
  }
}

void update_focus(CompilerContext& context, bool visible, std::uint64_t win, double t) {
  TimelineBookkeeping& book = context.timeline;
  if (book.focus) {
    // The holder is copied because book.focus is reassigned below.
    const FocusHolder held = *book.focus;
    // A visible event from the holder keeps its hold and its original start.
    if (visible && held.win == win) return;
    // A hand-over at or before the hold's start closes no span, and a span that continues the same
    // window's last span extends it. Example: window 1 holding from 100 ms and window 2 active at
    // 300 ms give window 1 the span [100, 300] and window 2 the hold from 300.
    if (t > held.since) {
      const double start = finite_difference(held.since, context.t0());
      const double end = finite_difference(t, context.t0());
      if (!book.focus_spans.empty() && book.focus_spans.back().win == held.win &&
          book.focus_spans.back().span.end_ms == start) {
        book.focus_spans.back().span.end_ms = end;
      } else {
        book.focus_spans.push_back(FocusSpan{held.win, Span{start, end}});
      }
    }
  }
  // Anything that is not a visible event leaves no window holding focus.
  if (visible) {
    book.focus = FocusHolder{win, t};
  } else {
    book.focus.reset();
  }
}

void record_timeline_event(CompilerContext& context, std::size_t slot, bool first_event,
                           const recording::EventView& view, const DecodedRecordingEvent& event) {
  const double t = view.timestamp;
  const double t0 = context.t0();
  const std::uint64_t win = slot + 1;
  TimelineBookkeeping& book = context.timeline;
  TabTimelineEntry& entry = context.timeline_entry(slot);

  // The first event of a tab takes focus only when no window has held it yet.
  if (first_event && !book.focus && book.focus_spans.empty()) book.focus = FocusHolder{win, t};

  // Any later event of the window ends a recording gap.
  if (const std::optional<double> gap = entry.marks().gap_since; gap && t > *gap) {
    TabTimelineMarks& marks = entry.edit_marks();
    marks.fidelity.push_back(FidelitySpan{
        Fidelity::dropped, Span{finite_difference(*gap, t0), finite_difference(t, t0)}});
    marks.gap_since.reset();
    // resume_at marks where replay awaits a snapshot to be faithful again; a snapshot in this same
    // event clears it below without a stale span.
    marks.resume_at = t;
  }

  const Kind kind = event.kind();
  // Meta and custom events neither start nor end a blind stretch.
  if (kind != Kind::meta && kind != Kind::custom) {
    const bool snapshot = kind == Kind::dom_snapshot || kind == Kind::mobile_snapshot;
    // Before the first snapshot, the first other event opens a blind stretch and the snapshot
    // closes it; a tab with no snapshot at all is made blind as a whole by assemble_timeline
    // instead.
    if (!entry.has_snapshot) {
      if (!snapshot) {
        if (!entry.blind_since) entry.blind_since = t;
      } else if (entry.blind_since) {
        entry.edit_marks().fidelity.push_back(FidelitySpan{
            Fidelity::blind,
            Span{finite_difference(*entry.blind_since, t0), finite_difference(t, t0)}});
        entry.blind_since.reset();
      }
    }
    if (snapshot) {
      entry.has_snapshot = true;
      if (const std::optional<double> resumed = entry.marks().resume_at) {
        TabTimelineMarks& marks = entry.edit_marks();
        marks.resume_at.reset();
        // Example: after a resumption at 5000 ms, a snapshot at 5600 adds nothing, while one at
        // 7000 adds stale from 5000 to 7000.
        if (t - *resumed > stale_after_ms) {
          marks.fidelity.push_back(FidelitySpan{
              Fidelity::stale, Span{finite_difference(*resumed, t0), finite_difference(t, t0)}});
        }
      }
    }
  }

  if (is_user_activity(event)) {
    // Activity both marks presence and gives focus to its window.
    book.activity.push_back(ActivityMark{t, win});
    update_focus(context, true, win, t);
  }

  // Custom events are routed after the gap and fidelity checks.
  if (const auto* custom = std::get_if<DecodedRecordingEvent::Custom>(&event.value)) {
    record_custom(context, entry, win, t, *custom);
  }
}

void handle_visibility(CompilerContext& context, TabState& tab, const recording::EventView& view,
                       bool hidden) {
  const double t = view.timestamp;
  Effect effect;
  effect.at = finite_difference(t, context.t0());
  effect.visible = true;
  effect.kind = VisibilityEffect{hidden};
  // What the page showed up to now belongs to the window's gesture; a hidden
  // tab's changes are no longer watched.
  if (hidden && !tab.hidden && tab.window.get().is_live() && tab.window.get().contains(t)) {
    compute_net_effects(tab.window.edit(), tab);
  }
  tab.hidden = hidden;
  attribute_effect(tab, std::move(effect), false, context.actions, t);
  // The row records only the visibility change and carries no path or surface.
  Action row = make_action_row(tab, hidden ? Detail(HiddenDetail{}) : Detail(VisibleDetail{}),
                               context.t0(), t);
  row.path.reset();
  row.surface.reset();
  context.actions.push_back(std::move(row));
}

}  // namespace corvane::trace::compiler
