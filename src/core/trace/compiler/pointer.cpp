/*
 * Turns pointer and touch events into click, context-menu, double-click and tap rows, and opens or
 * binds the tab's reaction window around them. A press (mousedown, or touchstart off a wireframe
 * screen) opens a window that waits gesture_ms. A click within that time binds it, or else opens
 * its own window, and binding extends the window to effect_window_ms. Touches on wireframe screens
 * are hit-tested and held as a PressRecord until the touch end decides whether they were a tap.
 * Double clicks turn an existing click row into a double-click row through the per-node click
 * index in context.clicks, and may record a merge with the click before it.
 */
#include "core/trace/compiler/pointer.h"

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/text/js_number.h"
#include "core/trace/compiler/coverage.h"
#include "core/trace/compiler/page_changes.h"
#include "core/trace/compiler/targets.h"

namespace corvane::trace::compiler {

namespace {

using recording::MouseInteraction;
using recording::PointerKind;

// How far a finger may move between touch start and touch end and still tap.
constexpr double tap_distance_px = 20.0;

std::optional<Point> point_of(const MouseInteraction& event) {
  // Both coordinates must be present; unlike has_finite_point, they are not checked for
  // finiteness.
  if (event.x && event.y) return Point{*event.x, *event.y};
  return std::nullopt;
}

void forget_pending_dblclick(TabState& tab) {
  // Only touches gesture memory that already exists; nothing is allocated just to clear it.
  if (GestureMemory* memory = tab.gestures.if_allocated()) memory->pending_dblclick.reset();
}

void forget_last_input(TabState& tab) {
  if (GestureMemory* memory = tab.gestures.if_allocated()) memory->last_input.reset();
}

bool has_finite_point(const MouseInteraction& event) {
  return event.x && event.y && std::isfinite(*event.x) && std::isfinite(*event.y);
}

// Binds the tab's window to the row about to be appended, until t +
// effect_window_ms.
void bind_window(CompilerContext& context, TabState& tab, double t) {
  // Called just before the row is pushed, so actions.size() is the index it will take: with 3
  // rows, action is 3 and the next push lands at 3. The end becomes t + effect_window_ms,
  // replacing the gesture deadline.
  ReactionWindow& window = tab.window.edit();
  window.end = t + context.thresholds().effect_window_ms;
  window.state = WindowState::open;
  window.action = context.actions.size();
}

void append_click_row(CompilerContext& context, Action row, std::int64_t node) {
  // win is read before the row is moved; the index then records the row at its final position.
  const std::uint64_t win = row.win;
  context.actions.push_back(std::move(row));
  context.clicks.add(win, node, context.actions.size() - 1);
}

void press(CompilerContext& context, TabState& tab, const MouseInteraction& event, double t) {
  // A new press drops a double click that was waiting for its click.
  forget_pending_dblclick(tab);
  // The window watches the pressed node and its ancestors and waits gesture_ms for a click to bind
  // it.
  open_window(tab, context.grid_rules(), watch_ids(tab, event.id), context.actions, context.t0(), t,
              t + context.thresholds().gesture_ms);
  // A mouse press drops any held touch, so the touch's end makes no tap.
  tab.pending_touch.reset();
}

// A touch on a mobile screen: hit-tested against the screen's boxes, held
// until the touch end decides whether it was a tap.
void touch_on_screen(CompilerContext& context, TabState& tab, const MouseInteraction& event,
                     double t) {
  forget_pending_dblclick(tab);
  const double x = *event.x;
  const double y = *event.y;
  PressRecord record;
  WatchSet watch;
  std::optional<std::int64_t> hit;
  // Hit-testing needs a root; without one the touch is labelled by its position.
  if (tab.root) hit = hit_test_touch(tab, x, y);
  if (hit) {
    record.target.node = *hit;
    if (std::optional<DescribedTarget> described =
            describe_target(tab, context.parameters(), context.grid_rules(), *hit, true)) {
      record.target.target = std::move(described->target);
      record.target.feature = std::move(described->feature);
      record.target.element = std::move(described->element);
      record.target_class = described->target_class;
    } else {
      // A hit that cannot be described is still kept, as unresolved.
      record.target_class = TargetClass::unresolved;
    }
    watch = watch_ids(tab, *hit);
  } else {
    record.target.node = event.id;
    // Example: a touch at (12.5, 40) that hits nothing is labelled "screen (12.5,40)".
    record.target.target =
        "screen (" + text::js_number_to_string(x) + "," + text::js_number_to_string(y) + ")";
    record.target_class = TargetClass::unresolved;
    watch = watch_ids(tab, event.id);
  }
  // Opened before the record is stored, watching the hit node's ancestors, or else the event
  // node's.
  open_window(tab, context.grid_rules(), std::move(watch), context.actions, context.t0(), t,
              t + context.thresholds().gesture_ms);
  record.event_node = event.id;
  record.at = t;
  record.x = x;
  record.y = y;
  // Path and surface are taken at touch start; the tap row in touch_end uses these, not the tab's
  // state at touch end.
  record.path = tab.path();
  record.surface = tab.surface();
  tab.pending_touch = std::make_unique<PressRecord>(std::move(record));
}

void click(CompilerContext& context, TabState& tab, const MouseInteraction& event, double t) {
  const vocab::Thresholds& thresholds = context.thresholds();
  // A click clears the remembered last input.
  forget_last_input(tab);

  Press press_detail;
  press_detail.target.node = event.id;
  if (std::optional<DescribedTarget> described =
          describe_target(tab, context.parameters(), context.grid_rules(), event.id, false)) {
    press_detail.target.target = std::move(described->target);
    press_detail.target.feature = std::move(described->feature);
    press_detail.target.element = std::move(described->element);
    press_detail.target_class = described->target_class;
  } else {
    // Example: node 42 that cannot be described gives "UNRESOLVED node#42".
    press_detail.target.target = "UNRESOLVED node#" + std::to_string(event.id);
    press_detail.target_class = TargetClass::unresolved;
  }
  press_detail.point = point_of(event);
  const bool is_click = event.kind == PointerKind::click;
  Detail detail = is_click ? Detail(ClickDetail{std::move(press_detail)})
                           : Detail(ContextMenuDetail{std::move(press_detail)});
  // The row is made now, from the tab's state before any window is opened or bound.
  Action row = make_action_row(tab, std::move(detail), context.t0(), t);

  // A click binds the window its press opened; without a recent press it
  // opens its own.
  if (!pending_window_takes(tab, t, thresholds.gesture_ms)) {
    // The watch set starts empty here and is filled through class_watch below.
    open_window(tab, context.grid_rules(), WatchSet{}, context.actions, context.t0(), t,
                -std::numeric_limits<double>::infinity());
  }
  WatchSet watched = watch_ids(tab, event.id);
  if (!watched.empty()) {
    // The clicked node's ancestors join the class watch, whether the window came from a press or
    // was just opened; dblclick later looks ids up there.
    tab.window.edit().observation.edit().class_watch.insert(watched.begin(), watched.end());
  }
  // Binding extends the window to t + effect_window_ms and points it at the row pushed next.
  bind_window(context, tab, t);

  if (!is_click) {
    // A context-menu row is not entered in the click index, so no double click can convert it.
    context.actions.push_back(std::move(row));
    return;
  }
  append_click_row(context, std::move(row), event.id);
  GestureMemory* memory = tab.gestures.if_allocated();
  // The waiting double click is cleared in every case, so it can apply only to this very click.
  const std::optional<PendingDblClick> pending =
      memory != nullptr ? std::exchange(memory->pending_dblclick, std::nullopt) : std::nullopt;
  // Example: a dblclick at 1000 on node 7 with gesture_ms 500 converts a click on node 7 at 1400;
  // a click at 1600, or on another node, stays a click.
  if (pending && pending->node == event.id && t - pending->at <= thresholds.gesture_ms) {
    convert_to_dblclick(context, event.id, tab.win, context.actions.size() - 1);
  }
}

void dblclick(CompilerContext& context, TabState& tab, const MouseInteraction& event, double t) {
  // Arriving before the second click: that click becomes the double click.
  if (pending_window_takes(tab, t, context.thresholds().gesture_ms) &&
      tab.window.get().observation.get().class_watch.contains(event.id)) {
    // The dblclick arrived before its second click while the press's window waits; click()
    // converts its own row when it comes.
    tab.gestures.edit().pending_dblclick = PendingDblClick{event.id, t};
    return;
  }
  // Otherwise the latest click on the node, however long ago.
  if (const std::vector<std::size_t>* rows = context.clicks.rows(tab.win, event.id)) {
    // The back of the node's list is its latest click; a node without click rows is left alone.
    convert_to_dblclick(context, event.id, tab.win, rows->back());
  }
}

void touch_end(CompilerContext& context, TabState& tab, const MouseInteraction& event, double t) {
  // The held touch is taken whether or not it becomes a tap, so each touch start is judged once.
  std::unique_ptr<PressRecord> record = std::exchange(tab.pending_touch, nullptr);
  if (!record) return;
  const vocab::Thresholds& thresholds = context.thresholds();
  Point end{record->x, record->y};
  // A touch end without finite coordinates counts as not having moved.
  if (has_finite_point(event)) end = Point{*event.x, *event.y};
  // Example: from (0,0) to (12,16) is 20 px, a tap; to (15,16) is about 21.9 px, not one. The
  // touch end must also name the same event node, and time must not run backwards.
  const bool tap = event.id == record->event_node && record->at <= t &&
                   t - record->at <= thresholds.gesture_ms &&
                   std::hypot(end.x - record->x, end.y - record->y) <= tap_distance_px;
  // A tap also needs the window from touch start to be still waiting for a click within
  // gesture_ms.
  if (!tap || !pending_window_takes(tab, t, thresholds.gesture_ms)) return;

  forget_last_input(tab);
  const std::int64_t node = record->target.node;
  // The end point, not the start, becomes the click's point.
  Press press_detail{std::move(record->target), end, record->target_class};
  Action row = make_action_row(tab, ClickDetail{std::move(press_detail)}, context.t0(), t);
  // Replaces the row's path and surface with the ones held since touch start.
  row.path = std::move(record->path);
  row.surface = std::move(record->surface);
  bind_window(context, tab, t);
  append_click_row(context, std::move(row), node);
}

}  // namespace

void handle_mouse_interaction(CompilerContext& context, TabState& tab,
                              const recording::EventView& view, const MouseInteraction& event) {
  const double t = view.timestamp;
  const bool touch = event.kind == PointerKind::touchstart || event.kind == PointerKind::touchend;
  // Extensions' own UI is not the product: gestures on it leave no row.
  if (!(touch && tab.wireframes_seen)) {
    // Skipped for touches once wireframes were seen; every other gesture on an extension-owned
    // node ends here.
    if (std::optional<std::string> extension = extension_of_mirror_node(tab, event.id)) {
      // Only clicks and context menus count the extension; presses and other kinds on it are
      // dropped without a count.
      if (event.kind == PointerKind::click || event.kind == PointerKind::contextmenu) {
        count_capped(context.coverage.extensions, *extension);
      }
      return;
    }
  }
  switch (event.kind) {
    // Other kinds make nothing.
    case PointerKind::other:
      return;
    case PointerKind::mousedown:
      press(context, tab, event, t);
      return;
    case PointerKind::touchstart:
      // A touch without finite coordinates falls back to a plain press, even on a wireframe
      // screen.
      if (tab.wireframes_seen && has_finite_point(event)) {
        touch_on_screen(context, tab, event, t);
      } else {
        press(context, tab, event, t);
      }
      return;
    case PointerKind::click:
    case PointerKind::contextmenu:
      click(context, tab, event, t);
      return;
    case PointerKind::dblclick:
      dblclick(context, tab, event, t);
      return;
    case PointerKind::touchend:
      touch_end(context, tab, event, t);
      return;
  }
}

void convert_to_dblclick(CompilerContext& context, std::int64_t node, std::uint64_t win,
                         std::size_t index) {
  std::vector<Action>& rows = context.actions;
  // Without the node's click list there is nothing to convert.
  std::vector<std::size_t>* clicks = context.clicks.rows(win, node);
  if (clicks == nullptr) return;
  // The row converted is the latest click on its node (the click just made,
  // or the one a late dblclick event names), so it sits at the back.
  std::size_t position = clicks->size();
  while (position > 0 && (*clicks)[position - 1] != index) --position;
  // An index not in the node's list leaves the row unchanged.
  if (position == 0) return;
  // Removed from the list first, so the double click cannot be converted or merged as a click
  // again.
  clicks->erase(clicks->begin() + static_cast<std::ptrdiff_t>(position - 1));

  Action& row = rows[index];
  ClickDetail* click_detail = std::get_if<ClickDetail>(&row.detail);
  // Only a click row's press is carried over into the double click.
  if (click_detail == nullptr) return;
  row.detail = DblClickDetail{std::move(click_detail->press)};

  // The nearest earlier click within gesture_ms. Click rows are made in
  // event order, so their times only grow along the list: once one is too
  // old, every earlier one is too.
  const double gesture_ms = context.thresholds().gesture_ms;
  // After the erase, (*clicks)[position - 2] is the entry just before the converted one, and k - 1
  // walks back from there. Example: list [2, 5, 9] with index 9 gives position 3, the list becomes
  // [2, 5], k starts at 2 and earlier is row 5.
  for (std::size_t k = position - 1; k > 0; --k) {
    const std::size_t earlier = (*clicks)[k - 1];
    // Rows after the converted one are skipped.
    if (earlier >= index) continue;
    // The negated test also stops when a time is NaN.
    if (!(row.t_ms - rows[earlier].t_ms <= gesture_ms)) break;
    context.merges.push_back(DblClickMerge{earlier, index});
    // At most one merge per conversion.
    break;
  }
}

}  // namespace corvane::trace::compiler
