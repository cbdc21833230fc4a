// A browser tab as the compiler follows it: its page, its reaction window
// (the span after a gesture during which the page's changes become that
// gesture's effects), the windows it closed recently, and the gesture state
// that pairs presses with clicks and taps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/replay/dom_mirror.h"
#include "core/trace/compiler/added_times.h"
#include "core/trace/model.h"
#include "core/trace/window/observation.h"
#include "core/vocab/matcher.h"
#include "core/vocab/model.h"

namespace corvane::trace::compiler {

using window::GridRulesHandle;
using window::WatchSet;
using window::WindowObservation;

// A part of a tab or window that many never use (a recording can hold a
// million windows of one event each): allocated by its first write and read
// as its empty value until then, so a tab costs only what it holds. State
// that a tab gains only as it is used (a page mirror, timeline records)
// belongs in such a part rather than inline in `TabState`.
template <class T>
class LazyPart {
 public:
  LazyPart() = default;
  LazyPart(LazyPart&&) noexcept = default;
  LazyPart& operator=(LazyPart&&) noexcept = default;

  // The part, or the empty value when it was never written. The reference
  // stays valid until the next edit() or reset().
  const T& get() const { return part_ ? *part_ : empty(); }
  // The part for writing, allocated by the first call.
  T& edit() {
    if (!part_) part_ = std::make_unique<T>();
    return *part_;
  }
  bool allocated() const { return part_ != nullptr; }
  // The part when it was ever written, else nullptr: for edits that need
  // not make it (clearing what was never set).
  T* if_allocated() { return part_.get(); }
  // Back to the empty value, giving the memory back.
  void reset() { part_.reset(); }

 private:
  static const T& empty() {
    static const T value{};
    return value;
  }
  std::unique_ptr<T> part_;
};

enum class WindowState : std::uint8_t {
  none,     // no window opened yet
  pending,  // opened by a press, not yet bound to a row
  open,     // bound to the row `ReactionWindow::action`
};

struct ReactionWindow {
  WindowState state = WindowState::none;
  std::size_t action = 0;  // index into the compiler's rows when `open`
  // Set by the input step to the latest keystroke folded into the window's
  // row: the reaction is measured from it and earlier changes are ignored.
  std::optional<double> react_from;
  std::vector<Effect> pending_effects;
  // Made by opening the window and given back when it closes: what it
  // observed is then in its row, and a closed window observes nothing.
  LazyPart<WindowObservation> observation;
  double start = 0;  // absolute ms; t lies in the window when start <= t <= end
  double end = 0;
  double origin = 0;  // the compilation's t0
  bool closed = false;
  std::vector<SignalKind> pending_flags;  // without repeats

  // Not `none` and not closed.
  bool is_live() const { return state != WindowState::none && !closed; }
  bool contains(double t) const { return start <= t && t <= end; }
};

// A bound window after it closed: late network responses still find their
// row through it.
struct ClosedWindow {
  double start = 0;
  double end = 0;
  std::size_t action = 0;
};

// The last 32 closed bound windows of a tab, oldest dropped first. Its
// memory grows with the entries held: most tabs close few windows or none.
// A tab's window enters its ring when the next window replaces it, so a tab
// that opens one window never makes a ring.
class ClosedWindowRing {
 public:
  static constexpr std::size_t capacity = 32;

  void push(ClosedWindow window);
  std::size_t size() const { return entries_.size(); }
  // The entry `age` steps back from the newest (0 = newest); age < size().
  const ClosedWindow& newest(std::size_t age) const;

 private:
  std::vector<ClosedWindow> entries_;
  // Once the ring is full, where the next entry goes (the oldest); 0 while
  // it grows, when the entries stand oldest first.
  std::uint32_t next_ = 0;
};

// A mobile touch start waiting for the touch end that makes it a tap.
struct PressRecord {
  NodeTarget target;  // node, label, feature and element of the future row
  TargetClass target_class = TargetClass::unresolved;
  std::optional<std::string> path;
  std::optional<std::string> surface;
  std::int64_t event_node = 0;  // the touch start's node: the pairing key
  double at = 0;                // absolute ms
  double x = 0;
  double y = 0;
};

// A double click that arrived while the press window was still pending; the
// next click on the node turns into the double click.
struct PendingDblClick {
  std::int64_t node = 0;
  double at = 0;
};

// The latest input row of a tab, into which further keystrokes on the same
// field fold.
struct LastInput {
  std::int64_t node = 0;
  std::size_t action = 0;               // index of the input row
  std::uint64_t window_generation = 0;  // the tab's windows_opened when recorded
  double at = 0;                        // latest keystroke folded in, absolute ms
};

// One page the tab entered.
struct PageVisit {
  std::string path;
  double at = 0;  // absolute ms
};

// Where a tab is: set by its first navigation.
struct TabPage {
  std::optional<std::string> path;  // as normalize_url gives it
  std::optional<std::string> surface;
  std::vector<PageVisit> pages;
};

// What a tab remembers between the user's gestures: set by double clicks,
// inputs and selections.
struct GestureMemory {
  std::optional<PendingDblClick> pending_dblclick;
  std::optional<LastInput> last_input;
  std::optional<std::string> last_selection;
};

// Everything the compiler remembers of one window id. Created by the first
// event of the id and kept for the whole compilation. A recording can hold
// a million window ids of one event each, so a tab holds inline only a few
// words: every part that only some tabs use is a LazyPart or a pointer, made
// on first use (a tab of one custom event costs about a hundred bytes).
struct TabState {
  // A view of the recording's window id, which outlives the compilation.
  std::string_view window_id;
  std::uint64_t win = 0;  // 1 for the first window id seen, 2 for the next, ...
  // The latest window; made by the tab's first gesture.
  LazyPart<ReactionWindow> window;
  // The bound windows closed before `window`, for late effects.
  LazyPart<ClosedWindowRing> recent_windows;
  std::unique_ptr<PressRecord> pending_touch;  // a touch start awaiting its end
  LazyPart<GestureMemory> gestures;
  LazyPart<TabPage> page;
  std::optional<std::int64_t> root;  // root of the last installed snapshot
  LazyPart<AddedTimes> added_at;     // node id -> absolute ms
  // The page as the recording last showed it; made by the first snapshot or
  // mutation.
  LazyPart<replay::DomMirror> mirror;
  std::uint64_t windows_opened = 0;
  bool wireframes_seen = false;
  bool mobile_screen = false;
  bool mobile_elements_seen = false;
  bool hidden = false;

  const std::optional<std::string>& path() const { return page.get().path; }
  const std::optional<std::string>& surface() const { return page.get().surface; }
};

// Whether the tab's window is a press's pending window that can still be
// bound at t: not closed, and t within gesture_ms of its start.
inline bool pending_window_takes(const TabState& tab, double t, double gesture_ms) {
  const ReactionWindow& window = tab.window.get();
  return window.state == WindowState::pending && !window.closed && t - window.start <= gesture_ms;
}

// What page handling needs of the compilation.
// The first vocabulary search the compilation could not decide (see
// support/regex.h). Steps that meet one record it and go on as if nothing
// matched; the compilation then fails with it after that event.
class SearchFailure {
 public:
  void record(Error error) {
    if (!error_) error_ = std::move(error);
  }
  bool failed() const { return error_.has_value(); }
  Error take() { return std::move(*error_); }

 private:
  std::optional<Error> error_;
};

struct CompileParameters {
  const vocab::Matcher* matcher = nullptr;
  SearchFailure* search_failure = nullptr;  // never null during a compilation
  const vocab::Thresholds* thresholds = nullptr;
  std::string_view app;
  double t0 = 0;
};

// `a - b`, kept finite: a difference past the range of doubles saturates at
// the largest finite value of its sign. Every time the trace shows goes
// through this, so no recording can make one infinite.
double finite_difference(double a, double b);
// `a + b`, saturated the same way.
double finite_sum(double a, double b);

// Replaces the tab's window by a new pending one [start, end], after clipping
// the old window's end to start - 1 and closing it.
void open_window(TabState& tab, GridRulesHandle grid_rules, WatchSet class_watch,
                 std::vector<Action>& rows, double t0, double start, double end);

// Closes the tab's window when it is live. A pending window closes without
// effect; a bound one moves its effects and flags into its row, measures the
// row's reaction and enters the ring of recent windows.
void close_action_window(TabState& tab, std::vector<Action>& rows, double t0);

// A new row of the tab at absolute time t (ref 0, no effects, no flags).
Action make_action_row(const TabState& tab, Detail detail, double t0, double t);

// Who owns what happens at absolute time t.
struct ReactionOwner {
  enum class Kind : std::uint8_t { nothing, open_window, row };
  Kind kind = Kind::nothing;
  std::size_t row = 0;  // for Kind::row
};

// The live window containing t; with `late`, also a closed bound window
// containing t (the tab's last window, then the ring newest first).
ReactionOwner find_reaction_owner(const TabState& tab, bool late, double t);

// Hands an effect at time t to its owner, or drops it.
void attribute_effect(TabState& tab, Effect effect, bool late, std::vector<Action>& rows, double t);

// The tab enters the page `href` at absolute time t: unless it is already on
// that path, a nav effect for the live window, a nav row (flagged thrash on
// a quick return to the page before the last) and a page entry.
void navigate(TabState& tab, const CompileParameters& parameters, std::string_view href,
              std::vector<Action>& rows, double t);

}  // namespace corvane::trace::compiler
