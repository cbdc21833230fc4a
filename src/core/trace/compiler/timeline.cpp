/*
 * Builds the session timeline once compilation ends: window focus, offline stretches, and each
 * tab's visibility, fidelity and pages, plus user presence and the quiet pauses between presence
 * stretches. Marks still open in the bookkeeping are closed at the last event time, either the
 * tab's or the whole session's. Every time is turned into an offset from t0. sweep_fidelity turns
 * overlapping, unordered fidelity candidates into one gapless sequence per tab, and quiet_spans
 * cuts the rows' reaction windows out of the pauses between presence stretches.
 */
#include "core/trace/compiler/timeline.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "core/trace/compiler/context.h"
#include "core/trace/compiler/tab.h"

namespace corvane::trace::compiler {

namespace {

// Activity this close after a stretch continues it.
constexpr double presence_join_ms = 1000.0;

// The larger of two values; NaN on one side yields the other.
double max_of(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

// `win` is the 1-based number that rows use for the tab, and `window_id` is the tab's window.
TabTimeline assemble_tab(const TabTimelineEntry& entry, std::string_view window_id,
                         std::uint64_t win, double t0) {
  const TabTimelineMarks& marks = entry.marks();
  TabTimeline tab;
  tab.win = win;
  tab.window_id = std::string(window_id);
  tab.first_ms = finite_difference(entry.first_ms, t0);
  tab.last_ms = finite_difference(entry.last_ms, t0);
  tab.hidden = marks.hidden;
  // A tab still hidden at its end counts as hidden through its last event.
  if (marks.hidden_since) {
    tab.hidden.push_back(Span{finite_difference(*marks.hidden_since, t0), tab.last_ms});
  }
  std::vector<FidelitySpan> candidates = marks.fidelity;
  // A tab that never got a snapshot is blind over its whole life; blind stretches closed by a
  // snapshot are already among the recorded marks.
  if (!entry.has_snapshot) {
    candidates.push_back(FidelitySpan{Fidelity::blind, Span{tab.first_ms, tab.last_ms}});
  }
  // A gap still open adds nothing: any later event of the tab would have
  // closed it, so it starts at the tab's last event at the earliest.
  if (marks.resume_at && *marks.resume_at < entry.last_ms) {
    // The next snapshot clears resume_at, so one still set means the page stayed stale until the
    // tab's last event.
    candidates.push_back(
        FidelitySpan{Fidelity::stale, Span{finite_difference(*marks.resume_at, t0), tab.last_ms}});
  }
  tab.fidelity = sweep_fidelity(std::move(candidates), tab.first_ms, tab.last_ms);
  return tab;
}

}  // namespace

std::vector<FidelitySpan> sweep_fidelity(std::vector<FidelitySpan> candidates, double first,
                                         double last) {
  // The negated test also drops empty and inverted spans and any with a NaN bound.
  std::erase_if(candidates, [](const FidelitySpan& candidate) {
    return !(candidate.span.end_ms > candidate.span.start_ms);
  });
  // The sort is stable, so candidates with the same start keep their recorded order and the
  // earlier one takes the overlap.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const FidelitySpan& a, const FidelitySpan& b) {
                     return a.span.start_ms < b.span.start_ms;
                   });
  std::vector<FidelitySpan> out;
  double cursor = first;
  for (const FidelitySpan& candidate : candidates) {
    // Each candidate is clipped to start at the cursor, and any gap before it becomes exact.
    // Example: first 0, last 100, blind [10,30] and stale [20,50] give exact [0,10], blind
    // [10,30], stale [30,50] and exact [50,100].
    const double from = std::max(candidate.span.start_ms, cursor);
    if (cursor < from) out.push_back(FidelitySpan{Fidelity::exact, Span{cursor, from}});
    // A candidate wholly covered by earlier ones adds nothing and leaves the cursor where it was.
    if (candidate.span.end_ms > from) {
      out.push_back(FidelitySpan{candidate.fidelity, Span{from, candidate.span.end_ms}});
      cursor = candidate.span.end_ms;
    }
  }
  // Candidates are not clipped at `last`, so one reaching past it ends the list with no exact
  // tail. With no usable candidates the result is the single exact span [first, last], which has
  // zero length when last is not after first.
  if (cursor < last || out.empty()) {
    out.push_back(FidelitySpan{Fidelity::exact, Span{cursor, max_of(last, cursor)}});
  }
  return out;
}

std::vector<Span> presence_spans(std::span<const double> activity) {
  std::vector<Span> out;
  for (double at : activity) {
    // A join is measured from the stretch's current end, so a run of events less than 1000 ms
    // apart keeps growing one stretch: 0, 500, 1400 and 2500 give [0, 1400] and [2500, 2500].
    if (!out.empty() && at - out.back().end_ms < presence_join_ms) {
      out.back().end_ms = max_of(out.back().end_ms, at);
    } else {
      out.push_back(Span{at, at});
    }
  }
  return out;
}

std::vector<Span> quiet_spans(std::span<const Span> presence, std::vector<Span> reactions) {
  // Taking the reaction spans away one after another leaves, of each pause,
  // the parts of its inside that no reaction span touches; so the spans are
  // merged once, in start order, and each pause walks the merged ones it
  // overlaps. Spans that only touch merge: the shared instant is covered.
  std::stable_sort(reactions.begin(), reactions.end(),
                   [](const Span& a, const Span& b) { return a.start_ms < b.start_ms; });
  // Reactions with an inverted or NaN span are skipped; the rest, in start order, are merged
  // wherever they overlap or touch.
  std::vector<Span> covered;
  for (const Span& reaction : reactions) {
    if (!(reaction.end_ms >= reaction.start_ms)) continue;
    if (!covered.empty() && reaction.start_ms <= covered.back().end_ms) {
      covered.back().end_ms = std::max(covered.back().end_ms, reaction.end_ms);
    } else {
      covered.push_back(reaction);
    }
  }
  std::vector<Span> out;
  std::size_t first_covered = 0;
  // Pause i lies between the end of stretch i-1 and the start of stretch i, so a single stretch or
  // none yields no pauses.
  for (std::size_t i = 1; i < presence.size(); ++i) {
    const double start = presence[i - 1].end_ms;
    const double end = presence[i].start_ms;
    // Covered spans ending at or before this pause's start are passed for good, which relies on
    // the pauses coming in time order.
    while (first_covered < covered.size() && covered[first_covered].end_ms <= start) {
      ++first_covered;
    }
    double cursor = start;
    // Example: the pause [10, 100] with covered [20, 30] and [50, 120] leaves [10, 20] and [30,
    // 50].
    for (std::size_t k = first_covered; k < covered.size() && covered[k].start_ms < end; ++k) {
      if (covered[k].start_ms > cursor) out.push_back(Span{cursor, covered[k].start_ms});
      cursor = std::max(cursor, covered[k].end_ms);
    }
    if (cursor < end) out.push_back(Span{cursor, end});
  }
  return out;
}

std::optional<Timeline> assemble_timeline(const CompilerContext& context,
                                          std::span<const Action> rows) {
  const double t0 = context.t0();
  const TimelineBookkeeping& book = context.timeline;
  Timeline timeline;
  timeline.t0 = t0;
  timeline.end_ms = finite_difference(context.max_t, t0);

  timeline.focus = book.focus_spans;
  // A focus still held is closed at the session end. It is merged into the last recorded span when
  // that span belongs to the same window and ends exactly where the hold began. A hold starting at
  // max_t adds nothing.
  if (book.focus && book.focus->since < context.max_t) {
    const double start = finite_difference(book.focus->since, t0);
    if (!timeline.focus.empty() && timeline.focus.back().win == book.focus->win &&
        timeline.focus.back().span.end_ms == start) {
      timeline.focus.back().span.end_ms = timeline.end_ms;
    } else {
      timeline.focus.push_back(FocusSpan{book.focus->win, Span{start, timeline.end_ms}});
    }
  }
  timeline.offline = book.offline_spans;
  if (book.offline_since) {
    timeline.offline.push_back(Span{finite_difference(*book.offline_since, t0), timeline.end_ms});
  }

  // Tabs are stored in slot order and numbered slot + 1, which the page loop below relies on when
  // it indexes by win - 1.
  timeline.tabs.reserve(context.tab_count());
  for (std::size_t slot = 0; slot < context.tab_count(); ++slot) {
    timeline.tabs.push_back(
        assemble_tab(context.timeline_entry(slot), context.tab(slot).window_id, slot + 1, t0));
  }
  for (const Action& row : rows) {
    if (detail_kind(row.detail) != DetailKind::nav || !row.path) continue;
    // Rows whose window number names no known tab are dropped.
    if (row.win == 0 || row.win > timeline.tabs.size()) continue;
    timeline.tabs[row.win - 1].pages.push_back(Page{row.t_ms, *row.path});
  }

  std::vector<double> activity;
  activity.reserve(book.activity.size());
  for (const ActivityMark& mark : book.activity) {
    activity.push_back(finite_difference(mark.at, t0));
  }
  timeline.presence = presence_spans(activity);

  std::vector<Span> reactions;
  for (const Action& row : rows) {
    const NodeTarget* target = node_target_of(row.detail);
    if (target == nullptr || !target->reaction) continue;
    // A negative react_ms moves the reaction's start before the row, but a positive one does not.
    // The span therefore runs from the row's time or earlier to the row's time plus settle_ms.
    reactions.push_back(Span{finite_sum(row.t_ms, std::min(target->reaction->react_ms, 0.0)),
                             finite_sum(row.t_ms, target->reaction->settle_ms)});
  }
  timeline.quiet = quiet_spans(timeline.presence, std::move(reactions));

  timeline.capture = book.capture;
  timeline.previous_session = book.previous_session;
  timeline.next_session = book.next_session;
  return timeline;
}

}  // namespace corvane::trace::compiler
