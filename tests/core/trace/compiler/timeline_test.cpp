// The timeline: the bookkeeping kept while events are handled (focus,
// fidelity, hidden and offline stretches, sessions, capture) and its
// assembly (presence, quiet, fidelity sweep, pages), with its exact JSON.
#include "core/trace/compiler/timeline.h"

#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "compile_support.h"
#include "core/trace/trace.h"

namespace corvane::trace::compiler {
namespace {

using testing::compile;
using testing::custom;
using testing::event;
using testing::lines;
using testing::meta;
using testing::Mouse;
using testing::mouse;
using testing::scroll;

// A snapshot event in window win whose payload is a document node with id 1 and no children; it
// gives the tab a snapshot without counting as activity.
std::string snapshot(double t, std::string_view win = "w1") {
  return event(2, t, R"({"node":{"type":0,"id":1,"childNodes":[]}})", win);
}

// Compiles the input and expects a timeline. When none is produced, an empty Timeline is returned,
// so the caller's comparisons fail with a diff instead of reading an empty optional.
Timeline timeline_of(std::string_view input) {
  CompiledTrace trace = compile(input);
  EXPECT_TRUE(trace.timeline.has_value());
  return trace.timeline.value_or(Timeline{});
}

FidelitySpan fid(Fidelity fidelity, double start, double end) {
  return FidelitySpan{fidelity, Span{start, end}};
}

FocusSpan focus(std::uint64_t win, double start, double end) {
  return FocusSpan{win, Span{start, end}};
}

// serialize_timeline writes a member rather than a whole object, so it is wrapped in one here; the
// result reads {"timeline":{...}}, as the exact-form test expects.
std::string timeline_json(const Timeline& timeline) {
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  serialize_timeline(timeline, writer);
  writer.end_object();
  EXPECT_TRUE(writer.finish().ok());
  return out;
}

TEST(TimelineFocus, FollowsActivityAndVisibility) {
  struct Case {
    std::string name;
    std::string input;
    std::vector<FocusSpan> focus;
  };
  // Windows are numbered in order of first appearance, w1 as 1 and w2 as 2. A focus span runs
  // until the next change or the last event, as in the first case, from the meta at 0 to the
  // scroll at 3000.
  const std::vector<Case> cases = {
      {"one window throughout", lines({meta(0, "/"), scroll(3000)}), {focus(1, 0, 3000)}},
      // A snapshot is no activity; the click is.
      {"second window clicked",
       lines({meta(0, "/", "w1"), snapshot(5000, "w2"), mouse(6000, Mouse::click, 3, "w2"),
              scroll(7000, "w2")}),
       {focus(1, 0, 6000), focus(2, 6000, 7000)}},
      // Hidden and visible at the same instant: the spans touch and join.
      {"touching spans join",
       lines({meta(0, "/"), custom(2000, "window hidden", "{}"),
              custom(2000, "window visible", "{}"), scroll(5000, "w2"), scroll(6000, "w2")}),
       {focus(1, 0, 5000), focus(2, 5000, 6000)}},
      {"a gap keeps two spans",
       lines({meta(0, "/"), custom(2000, "window hidden", "{}"),
              custom(2500, "window visible", "{}"), scroll(5000, "w2"), scroll(6000, "w2")}),
       {focus(1, 0, 2000), focus(1, 2500, 5000), focus(2, 5000, 6000)}},
      // A focus taken at the very end has no length and leaves no span.
      {"taken at the end",
       lines({meta(0, "/"), custom(2000, "window hidden", "{}"), scroll(4000, "w2")}),
       {focus(1, 0, 2000)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(timeline_of(c.input).focus, c.focus);
  }
}

TEST(TimelineFidelity, MarksBlindDroppedAndStaleStretches) {
  struct Case {
    std::string name;
    std::string input;
    std::vector<FidelitySpan> fidelity;
  };
  // In the idle cases a dropped stretch starts at the later of the event's time and its
  // eventTimestamp (10000 over 9000, but 12000 over 10000) and ends at the next activity. A
  // snapshot 500 or 100 ms after that activity makes it exact from the activity on, while one 2000
  // ms later leaves a stale stretch until it arrives. After a pause with no new snapshot the tail
  // stays stale to the last event, and a gap still open when the events end is left out.
  const std::vector<Case> cases = {
      {"snapshot first", lines({snapshot(0), scroll(5000)}), {fid(Fidelity::exact, 0, 5000)}},
      {"never a snapshot", lines({scroll(0), scroll(7000)}), {fid(Fidelity::blind, 0, 7000)}},
      // A Meta event before the snapshot opens no blind span; a scroll does.
      {"meta before the snapshot",
       lines({meta(0, "/"), snapshot(1000), scroll(5000)}),
       {fid(Fidelity::exact, 0, 5000)}},
      {"scroll before the snapshot",
       lines({meta(0, "/"), scroll(400), snapshot(1000), scroll(5000)}),
       {fid(Fidelity::exact, 0, 400), fid(Fidelity::blind, 400, 1000),
        fid(Fidelity::exact, 1000, 5000)}},
      {"idle, snapshot soon after",
       lines({snapshot(0), custom(10000, "sessionIdle", R"({"eventTimestamp":9000})"),
              scroll(70000), snapshot(70500), scroll(80000)}),
       {fid(Fidelity::exact, 0, 10000), fid(Fidelity::dropped, 10000, 70000),
        fid(Fidelity::exact, 70000, 80000)}},
      {"idle, snapshot late",
       lines({snapshot(0), custom(10000, "sessionIdle", R"({"eventTimestamp":9000})"),
              scroll(70000), snapshot(72000), scroll(80000)}),
       {fid(Fidelity::exact, 0, 10000), fid(Fidelity::dropped, 10000, 70000),
        fid(Fidelity::stale, 70000, 72000), fid(Fidelity::exact, 72000, 80000)}},
      {"idle timestamp later than the event",
       lines({snapshot(0), custom(10000, "sessionIdle", R"({"eventTimestamp":12000})"),
              scroll(70000), snapshot(70100)}),
       {fid(Fidelity::exact, 0, 12000), fid(Fidelity::dropped, 12000, 70000),
        fid(Fidelity::exact, 70000, 70100)}},
      {"paused, no snapshot again",
       lines({snapshot(0), custom(1000, "recording paused", "{}"), scroll(3000), scroll(9000)}),
       {fid(Fidelity::exact, 0, 1000), fid(Fidelity::dropped, 1000, 3000),
        fid(Fidelity::stale, 3000, 9000)}},
      {"gap still open at the end",
       lines({snapshot(0), custom(1000, "recording paused", "{}")}),
       {fid(Fidelity::exact, 0, 1000)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Timeline timeline = timeline_of(c.input);
    // Every input here is in one window, so a single tab is expected.
    ASSERT_EQ(timeline.tabs.size(), 1u);
    EXPECT_EQ(timeline.tabs[0].fidelity, c.fidelity);
  }
}

TEST(TimelineFidelity, SweepClipsOverlapsAndFillsWithExact) {
  struct Case {
    std::string name;
    std::vector<FidelitySpan> candidates;
    double first;
    double last;
    std::vector<FidelitySpan> out;
  };
  // Candidates may overlap and come in any order. In both overlap cases the dropped span keeps its
  // whole length and the stale span keeps only what lies outside it, while every uncovered stretch
  // between first and last is filled with exact. An empty candidate is discarded, and a tab of one
  // instant still gets one exact span of zero length.
  const std::vector<Case> cases = {
      {"nothing", {}, 1000, 10000, {fid(Fidelity::exact, 1000, 10000)}},
      {"stale inside",
       {fid(Fidelity::stale, 5000, 6500)},
       1000,
       10000,
       {fid(Fidelity::exact, 1000, 5000), fid(Fidelity::stale, 5000, 6500),
        fid(Fidelity::exact, 6500, 10000)}},
      {"stale clipped by dropped",
       {fid(Fidelity::stale, 7000, 9000), fid(Fidelity::dropped, 3000, 8000)},
       0,
       10000,
       {fid(Fidelity::exact, 0, 3000), fid(Fidelity::dropped, 3000, 8000),
        fid(Fidelity::stale, 8000, 9000), fid(Fidelity::exact, 9000, 10000)}},
      {"swallowed candidate",
       {fid(Fidelity::dropped, 3000, 8000), fid(Fidelity::stale, 4000, 5000)},
       0,
       8000,
       {fid(Fidelity::exact, 0, 3000), fid(Fidelity::dropped, 3000, 8000)}},
      {"empty candidate dropped",
       {fid(Fidelity::stale, 4000, 4000)},
       0,
       8000,
       {fid(Fidelity::exact, 0, 8000)}},
      {"blind over the whole tab",
       {fid(Fidelity::blind, 2000, 9000)},
       2000,
       9000,
       {fid(Fidelity::blind, 2000, 9000)}},
      {"tab of one instant", {}, 5, 5, {fid(Fidelity::exact, 5, 5)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sweep_fidelity(c.candidates, c.first, c.last), c.out);
  }
}

// Taking each reaction span away from every piece in turn, as the quiet
// stretches are defined.
std::vector<Span> quiet_reference(const std::vector<Span>& presence,
                                  const std::vector<Span>& reactions) {
  std::vector<Span> out;
  // Each pause runs from the end of one presence span to the start of the next, so n presence
  // spans give n - 1 pauses before any reaction is taken away.
  for (std::size_t i = 1; i < presence.size(); ++i) {
    std::vector<Span> pieces = {Span{presence[i - 1].end_ms, presence[i].start_ms}};
    for (const Span& r : reactions) {
      std::vector<Span> next;
      for (const Span& x : pieces) {
        // A reaction that only touches a piece, ending at its start or starting at its end, leaves
        // it whole. Otherwise the parts before and after the reaction survive, so an instant
        // reaction at 3000 inside 1200–5000 splits it into 1200–3000 and 3000–5000.
        if (r.end_ms <= x.start_ms || r.start_ms >= x.end_ms) {
          next.push_back(x);
          continue;
        }
        if (x.start_ms < r.start_ms) next.push_back(Span{x.start_ms, r.start_ms});
        if (r.end_ms < x.end_ms) next.push_back(Span{r.end_ms, x.end_ms});
      }
      pieces = std::move(next);
    }
    out.insert(out.end(), pieces.begin(), pieces.end());
  }
  return out;
}

TEST(TimelinePresence, JoinsActivityLessThanASecondApart) {
  // Gaps of 500 and 700 ms join 0–1200, and one of 999.5 joins 5000–5999.5, while gaps of 3800 and
  // 1000.5 break the runs; a lone activity at 7000 still gives a span of zero length.
  const double activity[] = {0, 500, 1200, 5000, 5999.5, 7000};
  EXPECT_EQ(presence_spans(activity), (std::vector<Span>{{0, 1200}, {5000, 5999.5}, {7000, 7000}}));
}

TEST(TimelineQuiet, IsThePausesLessTheReactions) {
  // These presence spans leave two pauses, 1200–5000 and 5000–9000; the zero-length span at 5000
  // is what separates them.
  const std::vector<Span> presence = {{0, 1200}, {5000, 5000}, {9000, 9500}};
  struct Case {
    std::string name;
    std::vector<Span> reactions;
    std::vector<Span> quiet;
  };
  // A reaction may overlap presence as well as pauses: 1100–2000 makes the first pause begin at
  // 2000, and 4000–9200 keeps only 1200–4000, removing the second pause entirely.
  const std::vector<Case> cases = {
      {"no reaction", {}, {{1200, 5000}, {5000, 9000}}},
      {"reaction at the pause's start", {{1100, 2000}}, {{2000, 5000}, {5000, 9000}}},
      {"reaction inside", {{6000, 7000}}, {{1200, 5000}, {5000, 6000}, {7000, 9000}}},
      {"instant reaction splits", {{3000, 3000}}, {{1200, 3000}, {3000, 5000}, {5000, 9000}}},
      {"reaction over a whole pause and more", {{4000, 9200}}, {{1200, 4000}}},
      {"touching reactions",
       {{2000, 3000}, {3000, 4000}},
       {{1200, 2000}, {4000, 5000}, {5000, 9000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quiet_spans(presence, c.reactions), c.quiet);
    // Each case is also run through quiet_reference, so the reference is checked against
    // hand-worked answers before the random test relies on it.
    EXPECT_EQ(quiet_reference(presence, c.reactions), c.quiet);
  }
}

TEST(TimelineQuiet, MatchesTakingReactionsAwayOneByOne) {
  // The fixed seed makes every round reproducible, and SCOPED_TRACE names the round that failed.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> small(0, 40);
  for (int round = 0; round < 3000; ++round) {
    SCOPED_TRACE(round);
    std::vector<Span> presence;
    double at = small(random);
    // Up to four presence spans, each 0 to 3 long and separated by at least 1, so they come sorted
    // and never touch.
    for (int i = 0, n = small(random) % 5; i < n; ++i) {
      const double start = at;
      at += small(random) % 4;
      presence.push_back(Span{start, at});
      at += 1 + small(random);
    }
    std::vector<Span> reactions;
    // Up to five reactions starting at multiples of 4 up to 160 and lasting 0 to 11, unsorted and
    // free to overlap each other and the presence spans.
    for (int i = 0, n = small(random) % 6; i < n; ++i) {
      const double start = small(random) * 4;
      reactions.push_back(Span{start, start + small(random) % 12});
    }
    ASSERT_EQ(quiet_spans(presence, reactions), quiet_reference(presence, reactions));
  }
}

TEST(TimelineTabs, HoldHiddenStretchesAndPagesPerWindow) {
  // w1 is hidden at 1000, visible at 3000 and hidden again at 5000 with no later visible, so its
  // second hidden stretch closes at its last event, 6000. w2 first appears through a meta at 1500
  // and never gets a snapshot, so its whole span is blind; its pages come from the meta URL and
  // the $pageview href, kept as paths.
  const Timeline timeline = timeline_of(lines({
      meta(0, "https://shop.example/", "w1"),
      snapshot(0, "w1"),
      custom(1000, "window hidden", "{}", "w1"),
      meta(1500, "https://shop.example/cart", "w2"),
      custom(3000, "window visible", "{}", "w1"),
      custom(5000, "window hidden", "{}", "w1"),
      custom(5500, "$pageview", R"({"href":"https://shop.example/p/7"})", "w2"),
      scroll(6000, "w1"),
      scroll(6500, "w2"),
  }));
  ASSERT_EQ(timeline.tabs.size(), 2u);
  const TabTimeline& first = timeline.tabs[0];
  EXPECT_EQ(first.win, 1u);
  EXPECT_EQ(first.window_id, "w1");
  EXPECT_EQ(first.first_ms, 0);
  EXPECT_EQ(first.last_ms, 6000);
  EXPECT_EQ(first.hidden, (std::vector<Span>{{1000, 3000}, {5000, 6000}}));
  EXPECT_EQ(first.pages, (std::vector<Page>{{0, "/"}}));
  const TabTimeline& second = timeline.tabs[1];
  EXPECT_EQ(second.win, 2u);
  EXPECT_EQ(second.window_id, "w2");
  EXPECT_EQ(second.first_ms, 1500);
  EXPECT_EQ(second.last_ms, 6500);
  EXPECT_TRUE(second.hidden.empty());
  EXPECT_EQ(second.pages, (std::vector<Page>{{1500, "/cart"}, {5500, "/p/7"}}));
  EXPECT_EQ(second.fidelity, (std::vector<FidelitySpan>{fid(Fidelity::blind, 1500, 6500)}));
  // The timeline ends at the last event of any tab.
  EXPECT_EQ(timeline.end_ms, 6500);
}

TEST(TimelineRecording, KeepsOfflineStretchesSessionsAndCapture) {
  const Timeline timeline = timeline_of(lines({
      meta(0, "/"),
      custom(500, "browser online", "{}"),  // never offline before: nothing
      custom(1000, "browser offline", "{}"),
      custom(2000, "browser online", "{}"),
      custom(3000, "$session_starting", R"({"previousSessionId":"s0","previousWindowId":7})"),
      custom(3100, "$session_options",
             R"({"activePlugins":["a",3,"b"],"maskAllInputs":false,)"
             R"("sessionRecordingOptions":{"maskAllInputs":true,"x":1}})"),
      custom(4000, "browser offline", "{}"),
      scroll(9000),
  }));
  // The online at 500 comes before any offline and opens nothing. The first offline stretch closes
  // at the next online; the second never gets one and closes at the last event, 9000.
  EXPECT_EQ(timeline.offline, (std::vector<Span>{{1000, 2000}, {4000, 9000}}));
  // previousWindowId is a number, not a string, so the link has no window id; the link takes the
  // time of the $session_starting event.
  EXPECT_EQ(timeline.previous_session, (SessionLink{"s0", std::nullopt, 3000}));
  EXPECT_EQ(timeline.next_session, std::nullopt);
  ASSERT_TRUE(timeline.capture.has_value());
  // The non-string plugin 3 is skipped.
  EXPECT_EQ(timeline.capture->plugins, (std::vector<std::string>{"a", "b"}));
  // Recorder options are the keys of sessionRecordingOptions, and the masking flag is read from
  // there: its true is kept, while the top-level false is not read.
  EXPECT_EQ(timeline.capture->recorder_options, (std::vector<std::string>{"maskAllInputs", "x"}));
  EXPECT_EQ(timeline.capture->mask_all_inputs, true);
}

TEST(TimelineRecording, SessionChangeEndsTheWindowsSessionBookkeeping) {
  struct Case {
    std::string name;
    std::string input;
    std::optional<SessionLink> previous;
    std::optional<SessionLink> next;
    std::optional<Capture> capture;
  };
  // A $session_id_change with a string id fills next_session, and later id changes,
  // $session_starting and $session_options in that window are then ignored. $session_ending still
  // replaces next_session, an id change without a string id sets no gate, and a gate in w1 does
  // not stop w2. A $session_options payload that is not an object still yields an empty Capture.
  const std::vector<Case> cases = {
      {"options without settings", lines({custom(0, "$session_options", "7")}), std::nullopt,
       std::nullopt, Capture{}},
      {"top-level maskAllInputs ignored",
       lines({custom(0, "$session_options", R"({"maskAllInputs":true})")}), std::nullopt,
       std::nullopt, Capture{}},
      {"id change then the rest ignored",
       lines({custom(0, "$session_id_change", R"({"sessionId":"s2","windowId":"w9"})"),
              custom(10, "$session_id_change", R"({"sessionId":"s3"})"),
              custom(20, "$session_starting", R"({"previousSessionId":"s1"})"),
              custom(30, "$session_options", R"({"activePlugins":["a"]})")}),
       std::nullopt, SessionLink{"s2", "w9", 0}, std::nullopt},
      {"ending is not gated",
       lines({custom(0, "$session_id_change", R"({"sessionId":"s2"})"),
              custom(10, "$session_ending", R"({"nextSessionId":"s4","nextWindowId":"w4"})")}),
       std::nullopt, SessionLink{"s4", "w4", 10}, std::nullopt},
      {"id change without a string id",
       lines({custom(0, "$session_id_change", R"({"sessionId":5})"),
              custom(10, "$session_starting", R"({"previousSessionId":"s1"})")}),
       SessionLink{"s1", std::nullopt, 10}, std::nullopt, std::nullopt},
      {"gate is per window",
       lines({custom(0, "$session_id_change", R"({"sessionId":"s2"})", "w1"),
              custom(10, "$session_starting", R"({"previousSessionId":"s1"})", "w2")}),
       SessionLink{"s1", std::nullopt, 10}, SessionLink{"s2", std::nullopt, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Timeline timeline = timeline_of(c.input);
    EXPECT_EQ(timeline.previous_session, c.previous);
    EXPECT_EQ(timeline.next_session, c.next);
    EXPECT_EQ(timeline.capture, c.capture);
  }
}

TEST(TimelineRecording, IsWrittenInItsExactForm) {
  // Activity at 0 and 5000 with a click whose page changed in its window.
  CompiledTrace trace = compile(lines({
      meta(1000000, "/"),
      snapshot(1000000),
      mouse(1000000, Mouse::click, 4),
      meta(1000300, "/cart"),
      custom(1002500, "browser offline", "{}"),
      scroll(1005000),
  }));
  ASSERT_TRUE(trace.timeline.has_value());
  // Times are written relative to t0, the first event. Presence is two instants, 0 and 5000, since
  // neither the meta nor the offline event counts as activity. The pause between them is quiet
  // only from 300, where the page changed after the click, and the offline stretch from 2500 runs
  // to the last event.
  EXPECT_EQ(timeline_json(*trace.timeline),
            R"({"timeline":{"t0":1000000.0,"end_ms":5000.0,"tabs":[{"win":1,"window_id":"w1",)"
            R"("first_ms":0.0,"last_ms":5000.0,"pages":[{"at_ms":0.0,"path":"/"},)"
            R"({"at_ms":300.0,"path":"/cart"}],"fidelity":[{"fidelity":"exact","start_ms":0.0,)"
            R"("end_ms":5000.0}]}],"presence":[{"start_ms":0.0,"end_ms":0.0},)"
            R"({"start_ms":5000.0,"end_ms":5000.0}],"focus":[{"win":1,"start_ms":0.0,)"
            R"("end_ms":5000.0}],"quiet":[{"start_ms":300.0,"end_ms":5000.0}],)"
            R"("offline":[{"start_ms":2500.0,"end_ms":5000.0}]}})");
}

// An empty input compiles to a trace with no timeline at all, rather than an empty one.
TEST(TimelineRecording, AbsentWithoutEvents) { EXPECT_FALSE(compile("").timeline.has_value()); }

}  // namespace
}  // namespace corvane::trace::compiler
