// The timeline's raw material, kept while events stream through the
// compiler: each window's first and last event, hidden stretches and
// fidelity spans; the focus, the user's activity, offline stretches, the
// recorder's capture settings and the neighbouring sessions. Also the
// visibility events, which make rows as well as timeline marks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/recording/event.h"
#include "core/recording/event_view.h"
#include "core/trace/compiler/tab.h"
#include "core/trace/model.h"

namespace corvane::trace::compiler {

class CompilerContext;

// What a window's timeline entry holds only once the window was hidden,
// idle or paused; most windows never are, so it is allocated on first use.
struct TabTimelineMarks {
  std::optional<double> hidden_since;  // absolute ms of the open hidden stretch
  std::optional<double> gap_since;     // absolute ms of the open recording gap
  std::optional<double> resume_at;     // absolute ms the last gap ended, until a snapshot
  std::vector<Span> hidden;            // closed hidden stretches, relative to t0
  std::vector<FidelitySpan> fidelity;  // blind, dropped and stale spans, relative to t0
};

// The raw material of one window's timeline, created by its first event.
// One per window id, like the tab: the window id itself is the tab's.
struct TabTimelineEntry {
  double first_ms = 0;                // absolute
  double last_ms = 0;                 // absolute; grows to the window's latest event
  std::optional<double> blind_since;  // absolute ms of the first event before any snapshot
  bool has_snapshot = false;
  bool session_changed = false;  // a "$session_id_change" was seen in this window

  const TabTimelineMarks& marks() const { return marks_.get(); }
  TabTimelineMarks& edit_marks() { return marks_.edit(); }

 private:
  LazyPart<TabTimelineMarks> marks_;
};

// The window holding the user's attention since an absolute time.
struct FocusHolder {
  std::uint64_t win = 0;
  double since = 0;
};

// One user-activity event.
struct ActivityMark {
  double at = 0;  // absolute
  std::uint64_t win = 0;
};

// The recording-wide part of the timeline bookkeeping.
struct TimelineBookkeeping {
  std::optional<FocusHolder> focus;
  std::vector<FocusSpan> focus_spans;   // relative to t0
  std::vector<ActivityMark> activity;   // in event order
  std::optional<double> offline_since;  // absolute
  std::vector<Span> offline_spans;      // relative to t0
  std::optional<Capture> capture;
  std::optional<SessionLink> previous_session;
  std::optional<SessionLink> next_session;
};

// True for pointer and input events and the uninterpreted kinds that only a
// present user makes (drags, scrolls, pointer and touch moves, resizes,
// media interactions).
bool is_user_activity(const recording::DecodedRecordingEvent& event);

// The rest of the window's timeline bookkeeping after its entry and last
// time are updated: the first window's focus, recording gaps, blind and
// stale spans, user activity and focus, and the timeline effects of the
// housekeeping custom events.
void record_timeline_event(CompilerContext& context, std::size_t slot, bool first_event,
                           const recording::EventView& view,
                           const recording::DecodedRecordingEvent& event);

// Focus moves to window `win` at absolute time t when `visible`, or leaves
// it when not; a focus on another window, or left, is closed into a focus
// span first (extending the last span when it is the same window's and ends
// exactly where this one starts).
void update_focus(CompilerContext& context, bool visible, std::uint64_t win, double t);

// "window hidden" and "window visible": the visibility effect and row. A
// visible event on a visible tab still makes both.
void handle_visibility(CompilerContext& context, TabState& tab, const recording::EventView& view,
                       bool hidden);

}  // namespace corvane::trace::compiler
