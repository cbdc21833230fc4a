/*
 * Runs a tab's reaction window through its life and records page entries. open_window clips and
 * closes the current window, pushes a bound one's span into the ring, and installs a fresh pending
 * window. close_action_window moves a bound window's effects and flags into its row and measures
 * the row's reaction. find_reaction_owner and attribute_effect route each effect at time t to the
 * live window, a closed bound window's row (only when late), or nowhere. navigate turns a path
 * change into a nav effect, a nav row and a page visit, with all time arithmetic kept finite.
 */
#include "core/trace/compiler/tab.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <variant>

#include "core/support/support.h"
#include "core/trace/compiler/seams.h"

namespace corvane::trace::compiler {

namespace {

constexpr double max_finite = std::numeric_limits<double>::max();
constexpr double infinity = std::numeric_limits<double>::infinity();

// Only the infinities change: they map to the largest finite double of the same sign, while finite
// values and NaN pass through.
double saturate(double value) {
  if (value == infinity) return max_finite;
  if (value == -infinity) return -max_finite;
  return value;
}

// The smaller of two values; NaN on one side yields the other.
double min_of(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}

// Keeps each flag list free of repeats, so merging pending flags into a row that already has them
// adds nothing.
void add_flag(std::vector<SignalKind>& flags, SignalKind flag) {
  if (std::find(flags.begin(), flags.end(), flag) == flags.end()) flags.push_back(flag);
}

// Measures the reaction of `row` from its effects and the window's DOM
// change times. Only gesture rows carry a reaction.
void measure_reaction(Action& row, const ReactionWindow& window, double t0) {
  NodeTarget* target = node_target_of(row.detail);
  if (target == nullptr) return;
  double reference = row.t_ms;
  double lower = -infinity;
  // After keystrokes fold into the row, both the reference and the lower bound move to the latest
  // keystroke, so changes made before it are ignored.
  if (window.react_from) {
    reference = finite_difference(*window.react_from, t0);
    lower = reference;
  }
  double first = infinity;
  double last = -infinity;
  // NaN never passes the comparisons below, so it never moves first or last.
  auto take = [&](double from, double to) {
    if (from < first) first = from;
    if (to > last) last = to;
  };
  for (const Effect& effect : row.effects) {
    // Written as a negation so an effect whose time is NaN is skipped too.
    if (!effect.visible || !(effect.at >= lower)) continue;
    if (std::holds_alternative<VisibilityEffect>(effect.kind)) continue;
    // An effect with an end spans from at to end. Example: row t_ms 100 with effects at 150 and at
    // 300 ending 420 gives Reaction{50, 320}.
    take(effect.at, effect.end.value_or(effect.at));
  }
  for (double at : window.observation.get().mutation_times) {
    if (at >= lower) take(at, at);
  }
  // first stays infinite when nothing qualified, which clears any earlier reaction rather than
  // keeping it.
  if (!std::isfinite(first)) {
    target->reaction.reset();
    return;
  }
  target->reaction =
      Reaction{finite_difference(first, reference), finite_difference(last, reference)};
}

}  // namespace

double finite_difference(double a, double b) { return saturate(a - b); }
double finite_sum(double a, double b) { return saturate(a + b); }

void ClosedWindowRing::push(ClosedWindow window) {
  // Grows until 32 entries, then overwrites the oldest at next_ and advances it modulo capacity.
  if (entries_.size() < capacity) {
    entries_.push_back(window);
    return;
  }
  entries_[next_] = window;
  next_ = static_cast<std::uint32_t>((next_ + 1) % capacity);
}

const ClosedWindow& ClosedWindowRing::newest(std::size_t age) const {
  const std::size_t size = entries_.size();
  // Example: a full ring with next_ 5 gives index (5 + 31 - 0) % 32 = 4 for age 0, the last
  // written; a growing ring of 3 gives index 2.
  return entries_[(next_ + size - 1 - age) % size];
}

void open_window(TabState& tab, GridRulesHandle grid_rules, WatchSet class_watch,
                 std::vector<Action>& rows, double t0, double start, double end) {
  if (tab.window.get().is_live()) {
    ReactionWindow& window = tab.window.edit();
    // Clipping to start - 1 keeps the old span from overlapping the new one, so a time belongs to
    // at most one of them; min_of keeps the old end when start - 1 is NaN.
    window.end = min_of(window.end, start - 1);
  }
  close_action_window(tab, rows, t0);
  // The window being replaced leaves its span to the ring when it was bound.
  if (const ReactionWindow& old = tab.window.get(); old.state == WindowState::open) {
    tab.recent_windows.edit().push(ClosedWindow{old.start, old.end, old.action});
  }
  // The generation lets a recorded LastInput tell whether a newer window opened since.
  tab.windows_opened += 1;
  ReactionWindow fresh;
  fresh.state = WindowState::pending;
  WindowObservation& observation = fresh.observation.edit();
  observation.class_watch = std::move(class_watch);
  observation.grid_rules = std::move(grid_rules);
  fresh.start = start;
  fresh.end = end;
  fresh.origin = t0;
  tab.window.edit() = std::move(fresh);
}

void close_action_window(TabState& tab, std::vector<Action>& rows, double t0) {
  // Windows of state none or already closed return here, so closing twice is harmless.
  if (!tab.window.get().is_live()) return;
  ReactionWindow& window = tab.window.edit();
  if (window.state == WindowState::pending) {
    // What a press window collected without a click to bind it is never
    // attributed.
    window.closed = true;
    window.observation.reset();
    return;
  }
  // Net effects join pending_effects first so the move below carries them into the row;
  // window.action must index rows.
  compute_net_effects(window, tab);
  window.closed = true;
  Action& row = rows[window.action];
  for (Effect& effect : window.pending_effects) row.effects.push_back(std::move(effect));
  window.pending_effects.clear();
  for (SignalKind flag : window.pending_flags) add_flag(row.flags, flag);
  window.pending_flags.clear();
  // Measured after the effects moved, so they count toward the reaction.
  measure_reaction(row, window, t0);
  window.observation.reset();
}

Action make_action_row(const TabState& tab, Detail detail, double t0, double t) {
  Action row;
  row.t_ms = finite_difference(t, t0);
  row.win = tab.win;
  row.path = tab.path();
  row.surface = tab.surface();
  row.detail = std::move(detail);
  return row;
}

ReactionOwner find_reaction_owner(const TabState& tab, bool late, double t) {
  const ReactionWindow& window = tab.window.get();
  if (window.state != WindowState::none && window.contains(t)) {
    if (!window.closed) return {ReactionOwner::Kind::open_window, 0};
    // A non-late effect inside a closed window's span is dropped, not given to its row.
    if (!late) return {};
    if (window.state == WindowState::open) return {ReactionOwner::Kind::row, window.action};
    // A closed press window owns nothing; look among the bound ones.
  } else if (!late) {
    return {};
  }
  // The latest 32 bound windows are searched: a closed bound window is the
  // newest of them, and its span was checked above.
  const ClosedWindowRing& ring = tab.recent_windows.get();
  std::size_t searched = ring.size();
  if (window.state == WindowState::open && window.closed) {
    // The closed current window is not in the ring yet, so the ring gives at most 31 more, keeping
    // the search at 32 windows.
    searched = std::min(searched, ClosedWindowRing::capacity - 1);
  }
  for (std::size_t age = 0; age < searched; ++age) {
    const ClosedWindow& closed = ring.newest(age);
    if (closed.start <= t && t <= closed.end) return {ReactionOwner::Kind::row, closed.action};
  }
  return {};
}

void attribute_effect(TabState& tab, Effect effect, bool late, std::vector<Action>& rows,
                      double t) {
  const ReactionOwner owner = find_reaction_owner(tab, late, t);
  switch (owner.kind) {
    case ReactionOwner::Kind::open_window:
      tab.window.edit().pending_effects.push_back(std::move(effect));
      break;
    case ReactionOwner::Kind::row:
      rows[owner.row].effects.push_back(std::move(effect));
      break;
    case ReactionOwner::Kind::nothing:
      break;
  }
}

void navigate(TabState& tab, const CompileParameters& parameters, std::string_view href,
              std::vector<Action>& rows, double t) {
  std::string path = support::normalize_url(href);
  // The same path again adds no effect, row or visit.
  if (tab.path() && *tab.path() == path) return;
  TabPage& page = tab.page.edit();
  const bool had_path = page.path.has_value();
  // The query is cut before surface matching; without '?' find gives npos and the whole path is
  // kept.
  const std::string_view route_part = std::string_view(path).substr(0, path.find('?'));
  Result<const vocab::Surface*> surface =
      match_surface(*parameters.matcher, parameters.app, route_part);
  // A failed search is recorded and the page is treated as having no surface.
  if (!surface.ok()) parameters.search_failure->record(std::move(surface).error());
  page.surface = surface.ok() && surface.value() != nullptr
                     ? std::optional<std::string>(surface.value()->id)
                     : std::nullopt;
  page.path = path;

  Effect effect;
  effect.at = finite_difference(t, parameters.t0);
  effect.visible = true;
  effect.kind = NavEffect{path};
  // Not late: only a live window containing t receives the nav effect.
  attribute_effect(tab, std::move(effect), false, rows, t);

  Action row = make_action_row(tab, NavDetail{}, parameters.t0, t);
  // A -> B -> A within thrash_ms: the user bounced back to where they were.
  if (had_path && page.pages.size() >= 2) {
    const PageVisit& before_last = page.pages[page.pages.size() - 2];
    if (before_last.path == path &&
        finite_difference(t, before_last.at) <= parameters.thresholds->thrash_ms) {
      row.flags.push_back(SignalKind::thrash);
    }
  }
  // Appended after the check so before_last names the page before the one being left.
  page.pages.push_back(PageVisit{std::move(path), t});
  rows.push_back(std::move(row));
}

}  // namespace corvane::trace::compiler
