// A trace that holds every action kind, every effect kind and every optional
// member of the document, shared by the writer, reader and TSV tests. Its
// written form is tests/fixtures/trace/golden_trace.json.
#pragma once

#include <string>
#include <string_view>

#include "core/json/json.h"
#include "core/trace/trace.h"

namespace corvane::trace::golden {

// Joins the CORVANE_FIXTURES macro, which must be defined when compiling, with the trace
// subdirectory. For example, "golden_trace.json" gives CORVANE_FIXTURES +
// "/trace/golden_trace.json".
inline std::string fixture_path(std::string_view name) {
  return std::string(CORVANE_FIXTURES) + "/trace/" + std::string(name);
}

// Unlike the effect test's helper, this discards the finish result. A writer failure therefore
// shows up only as text that differs from the fixture.
inline std::string write_json(const TraceArtifact& trace) {
  std::string out;
  json::Writer writer(out);
  serialize_trace_artifact(trace, writer);
  (void)writer.finish();
  return out;
}

// Every row key in the golden trace names the Orders table. The key defaults to empty, so some
// rows write a key and others leave it out.
inline RowKey orders_row(std::string label, std::optional<std::string> key = std::nullopt) {
  return RowKey{"Orders", std::move(label), std::move(key)};
}

// Sets every member of NodeTarget and its element, including two data pairs, so each optional
// target member appears in the fixture.
inline NodeTarget save_target() {
  NodeTarget target;
  target.node = 42;
  target.target = "Save";
  target.feature = "save_order";
  ActionTarget element;
  element.element.tag = "button";
  element.element.text = "Save";
  element.element.aria = "Save order";
  element.element.testid = "save";
  element.element.role = "button";
  element.element.href = "/orders/1";
  element.element.classes = "btn primary";
  element.element.placeholder = "Name";
  element.element.title = "Save it";
  element.element.data = {{"row", "3"}, {"col", "a"}};
  element.depth = 1;
  target.element = element;
  target.reaction = Reaction{120, 480};
  return target;
}

// Each action starts in window 1. Callers set path, surface, effects and flags afterwards, and
// change win where needed, as the late click does.
inline Action row(std::uint32_t ref, double t_ms, Detail detail) {
  Action action;
  action.ref = TraceRef{ref};
  action.t_ms = t_ms;
  action.win = 1;
  action.detail = std::move(detail);
  return action;
}

inline Effect effect(double at, EffectKind kind, bool visible = true,
                     std::optional<double> end = std::nullopt) {
  Effect e;
  e.at = at;
  e.end = end;
  e.visible = visible;
  e.kind = std::move(kind);
  return e;
}

// Builds eleven actions with refs 1 to 11 and rising t_ms, each with a different mix of optional
// members.
inline std::vector<Action> golden_actions() {
  std::vector<Action> rows;

  Action nav = row(1, 0, NavDetail{});
  nav.path = "/orders?tab=open";
  nav.surface = "orders";
  nav.effects.push_back(effect(0, NavEffect{"/orders?tab=open"}));
  rows.push_back(nav);

  Press save;
  save.target = save_target();
  save.point = Point{310, 220.5};
  save.target_class = TargetClass::interactive;
  Action click = row(2, 1520.5, ClickDetail{save});
  click.path = "/orders?tab=open";
  click.surface = "orders";
  // The click carries most effect kinds. These include a cell with a key, was and end, and an
  // overlay with a lifetime and end. It also has two requests, one with status and duration and
  // one without. The requests and the console effect are marked not visible.
  click.effects = {
      effect(1600, CellEffect{orders_row("Order 7", "o-7"), "Status", "Open", "Saved", 101, 99},
             true, 1650),
      effect(1610,
             RowEffect{ChangeOp::add, orders_row("Order 8"), {{"Name", "Pen"}, {"Qty", "2"}}, 102}),
      effect(1620, RerenderEffect{orders_row("Order 9"), 103, 98}, true, 1700),
      effect(1630, OverlayEffect{OverlayOp::open, "dialog", "Saved \"ok\"", 104, 250}, true, 1880),
      effect(1640, TextEffect{TextOp::add, "Order saved", std::nullopt, 105}),
      effect(1650, TextEffect{TextOp::change, "3 items", std::string("2 items"), 106}, true, 1900),
      effect(1660, StateEffect{"aria-expanded", std::nullopt, std::string("true"), 107}),
      effect(1670, WidgetEffect{ChangeOp::add, 108}),
      effect(1680, RequestEffect{"/api/orders?id=7", 200, 85.5}, false),
      effect(1690, RequestEffect{"/api/log", std::nullopt, std::nullopt}, false),
      effect(1695, ConsoleEffect{"error", "Failed to log"}, false),
  };
  click.flags = {SignalKind::slow, SignalKind::error_after};
  rows.push_back(click);

  Press twice;
  twice.target.node = 55;
  twice.target.target = "Order 7";
  twice.target.reaction = Reaction{-35, 300};
  twice.target_class = TargetClass::inert;
  Action dblclick = row(3, 2100, DblClickDetail{twice});
  dblclick.path = "/orders?tab=open";
  dblclick.surface = "orders";
  dblclick.effects = {
      effect(2065, TextEffect{TextOp::remove, "Draft", std::nullopt, 109}),
      effect(2200, SelectionEffect{"Order 7"}),
  };
  dblclick.flags = {SignalKind::rage};
  rows.push_back(dblclick);

  Press unresolved;
  unresolved.target.node = -7;
  unresolved.target.target = "UNRESOLVED node#-7";
  unresolved.target_class = TargetClass::unresolved;
  Action contextmenu = row(4, 2300, ContextMenuDetail{unresolved});
  contextmenu.path = "/orders?tab=open";
  contextmenu.surface = "orders";
  rows.push_back(contextmenu);

  InputDetail typed;
  typed.target.node = 9;
  typed.target.target = "Email";
  typed.target.feature = "email";
  typed.target.reaction = Reaction{0, 30};
  // The typed text holds quotes and a tab, which exercises escaping in both the JSON output and
  // the TSV rendered from these actions.
  typed.typed = "\"a\tb\"";
  Action input = row(5, 2400.25, typed);
  input.path = "/orders?tab=open";
  input.surface = "orders";
  input.effects = {effect(2410, StateEffect{"class", std::string("a"), std::string("b"), 110})};
  rows.push_back(input);

  // The hidden and visible actions set no path or surface, so those optional members are written
  // as absent.
  Action hidden = row(6, 2500, HiddenDetail{});
  hidden.effects = {effect(2500, VisibilityEffect{true})};
  rows.push_back(hidden);

  Action visible = row(7, 2600, VisibleDetail{});
  visible.effects = {effect(2600, VisibilityEffect{false})};
  rows.push_back(visible);

  Action console = row(8, 2700, ConsoleErrorDetail{"boom\nat line 2"});
  console.path = "/orders?tab=open";
  console.surface = "orders";
  rows.push_back(console);

  Action net = row(9, 2750, NetErrorDetail{500, "/api/items?page=2"});
  net.path = "/orders?tab=open";
  rows.push_back(net);

  // The idle value equals the gap from the net error at 2750 to the late click at 2000000: 2000000
  // − 2750 = 1997250.
  rows.push_back(row(10, 2751, IdleDetail{1997250}));

  Press later;
  later.target.node = 77;
  later.target.target = "Help";
  later.target_class = TargetClass::inert;
  // The late click is the only action in window 2. Its time 2000000 matches the second tab's
  // first_ms and last_ms and the timeline's end_ms.
  Action late = row(11, 2000000, ClickDetail{later});
  late.win = 2;
  late.path = "/help";
  late.flags = {SignalKind::dead, SignalKind::thrash};
  rows.push_back(late);
  return rows;
}

inline Timeline golden_timeline() {
  Timeline timeline;
  timeline.t0 = 1700000000000.0;
  timeline.end_ms = 2000000;
  TabTimeline first;
  first.win = 1;
  first.window_id = "w-1";
  first.first_ms = 0;
  first.last_ms = 2751;
  // The hidden span runs from 2500 to 2600, the times of the hidden and visible actions.
  first.hidden = {Span{2500, 2600}};
  first.pages = {Page{0, "/orders?tab=open"}};
  // The four fidelity spans join end to end from 0 to 2751, and each uses a different fidelity
  // value.
  first.fidelity = {FidelitySpan{Fidelity::blind, Span{0, 10}},
                    FidelitySpan{Fidelity::exact, Span{10, 2000}},
                    FidelitySpan{Fidelity::dropped, Span{2000, 2100}},
                    FidelitySpan{Fidelity::stale, Span{2100, 2751}}};
  TabTimeline second;
  second.win = 2;
  // An empty window_id and zero-length spans put an empty string and degenerate spans into the
  // fixture.
  second.window_id = "";
  second.first_ms = 2000000;
  second.last_ms = 2000000;
  second.fidelity = {FidelitySpan{Fidelity::blind, Span{2000000, 2000000}}};
  timeline.tabs = {first, second};
  // The first presence span runs from the click at 1520.5 to the input at 2400.25. Quiet then runs
  // from 2400.25 to 2000000.
  timeline.presence = {Span{1520.5, 2400.25}, Span{2000000, 2000000}};
  timeline.focus = {FocusSpan{1, Span{0, 2751}}, FocusSpan{2, Span{2000000, 2000000}}};
  timeline.quiet = {Span{2400.25, 2000000}};
  timeline.offline = {Span{2450, 2460}};
  timeline.capture = Capture{true, {"rrweb/console@1"}, {"maskAllInputs", "blockClass"}};
  // Only the previous session link has a window id, so both forms of that optional member are
  // written.
  timeline.previous_session = SessionLink{"s-0", std::string("w-0"), 0};
  timeline.next_session = SessionLink{"s-2", std::nullopt, 2000000};
  return timeline;
}

inline TraceArtifact golden_trace() {
  TraceArtifact trace;
  trace.app = "shop";
  // Each digest is 64 copies of one letter, which gives fixed text of the expected length.
  trace.recording_digest = std::string(64, 'a');
  trace.vocab_digest = std::string(64, 'b');
  trace.actions = golden_actions();
  trace.coverage.events = 42;
  trace.coverage.duplicates = 1;
  trace.coverage.uninterpreted = {{"custom:tick", 2}, {"Zeta", 1}};
  trace.coverage.malformed = {{"snapshot_line", 1}};
  trace.coverage.opaque_mounts = {{"iframe", 2}, {"canvas", 1}};
  trace.coverage.extensions = {{"grammarly", 1}};
  trace.coverage.unlocated_snapshots = 2;
  trace.coverage.screenshot_only = true;
  vocab::Thresholds thresholds;
  // Visits and TSV are computed from the actions with default thresholds, so they must come after
  // actions is set. Any change to split_visits or render_trace_tsv changes the fixture.
  trace.visits = split_visits(trace.actions, thresholds);
  trace.timeline = golden_timeline();
  trace.tsv = render_trace_tsv(trace.actions);
  return trace;
}

}  // namespace corvane::trace::golden
