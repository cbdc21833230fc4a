// The trace document in memory: rows (actions) with their effects, targets,
// reactions and signal flags; coverage counters; visits; the timeline; and
// the trace artifact that holds them all. Plain values: every type owns its
// strings and lists and compares by value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/artifact/header.h"
#include "core/result.h"
#include "core/vocab/element_description.h"

namespace corvane::trace {

// The version of the trace compiler this build writes and the only one it reads.
inline constexpr std::uint32_t compiler_version = 7;

// An insertion-ordered map of texts (grid cells by column label).
using OrderedStrings = std::vector<std::pair<std::string, std::string>>;

// ---------------------------------------------------------------------------
// References and flags

// The reference of one trace row: 1, 2, 3 ... in trace order (0 only until
// the rows are numbered). Written "e" followed by the decimal number.
struct TraceRef {
  std::uint32_t number = 0;

  friend bool operator==(const TraceRef&, const TraceRef&) = default;
  friend auto operator<=>(const TraceRef&, const TraceRef&) = default;
};

// "e{}" with the decimal number.
std::string trace_ref_text(TraceRef ref);

// The ref a text names: "e" then one or more ASCII digits (leading zeros
// allowed) with a value from 1 to 4294967295. Anything else fails with
// "not a trace ref: {}" holding the whole text.
Result<TraceRef> parse_trace_ref(std::string_view text);

enum class SignalKind : std::uint8_t {
  dead,
  unresponsive,
  rage,
  slow,
  error_after,
  error_shown,
  thrash
};
inline constexpr std::array<std::string_view, 7> signal_kind_names = {
    "dead", "unresponsive", "rage", "slow", "error_after", "error_shown", "thrash"};
std::string_view signal_kind_name(SignalKind kind);

// ---------------------------------------------------------------------------
// Effects

// One grid row: its table, its label, and its key when the grid's row-key
// rules found one.
struct RowKey {
  std::string table;
  std::string label;
  std::optional<std::string> key;

  friend bool operator==(const RowKey&, const RowKey&) = default;
};

enum class ChangeOp : std::uint8_t { add, remove };
enum class TextOp : std::uint8_t { add, remove, change };
enum class OverlayOp : std::uint8_t { open, close };
inline constexpr std::array<std::string_view, 2> change_op_names = {"add", "remove"};
inline constexpr std::array<std::string_view, 3> text_op_names = {"add", "remove", "change"};
inline constexpr std::array<std::string_view, 2> overlay_op_names = {"open", "close"};

// The tab moved to another page (normalised URL: path, "?" and a non-empty query).
struct NavEffect {
  std::string to;
  friend bool operator==(const NavEffect&, const NavEffect&) = default;
};

// A grid cell's text changed; `was` is the replaced element's node when the
// cell's element was swapped.
struct CellEffect {
  RowKey row;
  std::string col;
  std::string before;
  std::string after;
  std::int64_t node = 0;
  std::optional<std::int64_t> was;
  friend bool operator==(const CellEffect&, const CellEffect&) = default;
};

// A grid row appeared or disappeared; `cells` maps column labels to texts.
struct RowEffect {
  ChangeOp op = ChangeOp::add;
  RowKey row;
  OrderedStrings cells;
  std::int64_t node = 0;
  friend bool operator==(const RowEffect&, const RowEffect&) = default;
};

// A row element was replaced by a new element for the same row.
struct RerenderEffect {
  RowKey row;
  std::int64_t node = 0;
  std::int64_t was = 0;
  friend bool operator==(const RerenderEffect&, const RerenderEffect&) = default;
};

// An overlay opened or closed; `lived_ms` when it opened and closed in one window.
struct OverlayEffect {
  OverlayOp op = OverlayOp::open;
  std::string role;
  std::string title;
  std::int64_t node = 0;
  std::optional<double> lived_ms;
  friend bool operator==(const OverlayEffect&, const OverlayEffect&) = default;
};

// Text appeared, disappeared or changed (`before` for a change).
struct TextEffect {
  TextOp op = TextOp::add;
  std::string text;
  std::optional<std::string> before;
  std::int64_t node = 0;
  friend bool operator==(const TextEffect&, const TextEffect&) = default;
};

// A state attribute changed; absent before: newly set, absent after: removed.
struct StateEffect {
  std::string attr;
  std::optional<std::string> before;
  std::optional<std::string> after;
  std::int64_t node = 0;
  friend bool operator==(const StateEffect&, const StateEffect&) = default;
};

// A widget element appeared or disappeared.
struct WidgetEffect {
  ChangeOp op = ChangeOp::add;
  std::int64_t node = 0;
  friend bool operator==(const WidgetEffect&, const WidgetEffect&) = default;
};

// A network request, with its status and duration when recorded.
struct RequestEffect {
  std::string path;
  std::optional<std::uint16_t> status;
  std::optional<double> ms;
  friend bool operator==(const RequestEffect&, const RequestEffect&) = default;
};

// The user selected text.
struct SelectionEffect {
  std::string text;
  friend bool operator==(const SelectionEffect&, const SelectionEffect&) = default;
};

// A console message (the compiler records level "error" only).
struct ConsoleEffect {
  std::string level;
  std::string message;
  friend bool operator==(const ConsoleEffect&, const ConsoleEffect&) = default;
};

// The tab left view (hidden) or came back (not hidden).
struct VisibilityEffect {
  bool hidden = false;
  friend bool operator==(const VisibilityEffect&, const VisibilityEffect&) = default;
};

// What changed; the variant index is the kind's index (nav 0 ... visibility 11).
using EffectKind = std::variant<NavEffect, CellEffect, RowEffect, RerenderEffect, OverlayEffect,
                                TextEffect, StateEffect, WidgetEffect, RequestEffect,
                                SelectionEffect, ConsoleEffect, VisibilityEffect>;
inline constexpr std::array<std::string_view, 12> effect_kind_names = {
    "nav",   "cell",   "row",     "rerender",  "overlay", "text",
    "state", "widget", "request", "selection", "console", "visibility"};
std::string_view effect_kind_name(const EffectKind& kind);

// One reaction observed after an action. Times are milliseconds after the
// trace's t0; `end` only when later than `at`; `visible` is false for
// requests and console messages.
struct Effect {
  double at = 0;
  std::optional<double> end;
  bool visible = true;
  EffectKind kind;

  friend bool operator==(const Effect&, const Effect&) = default;
};

// ---------------------------------------------------------------------------
// Actions

enum class TargetClass : std::uint8_t { interactive, focus, inert, unresolved };
inline constexpr std::array<std::string_view, 4> target_class_names = {"interactive", "focus",
                                                                       "inert", "unresolved"};

// Pointer position of a press, in page pixels.
struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// First and last visible reaction, milliseconds relative to the row.
struct Reaction {
  double react_ms = 0;
  double settle_ms = 0;
  friend bool operator==(const Reaction&, const Reaction&) = default;
};

// The described element of a target and how many steps above the hit node it lies.
struct ActionTarget {
  vocab::ElementDescription element;
  std::uint64_t depth = 0;
  friend bool operator==(const ActionTarget&, const ActionTarget&) = default;
};

// What a press or an input was aimed at.
struct NodeTarget {
  std::int64_t node = 0;
  std::string target;  // the human-readable label
  std::optional<std::string> feature;
  std::optional<ActionTarget> element;
  std::optional<Reaction> reaction;
  friend bool operator==(const NodeTarget&, const NodeTarget&) = default;
};

// The payload of a click, a double click or a right click.
struct Press {
  NodeTarget target;
  std::optional<Point> point;
  TargetClass target_class = TargetClass::interactive;  // written "class"
  friend bool operator==(const Press&, const Press&) = default;
};

struct ClickDetail {
  Press press;
  friend bool operator==(const ClickDetail&, const ClickDetail&) = default;
};
struct DblClickDetail {
  Press press;
  friend bool operator==(const DblClickDetail&, const DblClickDetail&) = default;
};
struct ContextMenuDetail {
  Press press;
  friend bool operator==(const ContextMenuDetail&, const ContextMenuDetail&) = default;
};
// Typing into a field or toggling it; `typed` is what the field holds afterwards.
struct InputDetail {
  NodeTarget target;
  std::string typed;
  friend bool operator==(const InputDetail&, const InputDetail&) = default;
};
struct NavDetail {
  friend bool operator==(const NavDetail&, const NavDetail&) = default;
};
struct HiddenDetail {
  friend bool operator==(const HiddenDetail&, const HiddenDetail&) = default;
};
struct VisibleDetail {
  friend bool operator==(const VisibleDetail&, const VisibleDetail&) = default;
};
struct ConsoleErrorDetail {
  std::string message;
  friend bool operator==(const ConsoleErrorDetail&, const ConsoleErrorDetail&) = default;
};
struct NetErrorDetail {
  std::uint16_t status = 0;
  std::string request;
  friend bool operator==(const NetErrorDetail&, const NetErrorDetail&) = default;
};
struct IdleDetail {
  double idle_ms = 0;
  friend bool operator==(const IdleDetail&, const IdleDetail&) = default;
};

// The row's kind with its payload; the variant index is the kind's index
// (click 0 ... idle 9).
using Detail =
    std::variant<ClickDetail, DblClickDetail, ContextMenuDetail, InputDetail, NavDetail,
                 HiddenDetail, VisibleDetail, ConsoleErrorDetail, NetErrorDetail, IdleDetail>;

enum class DetailKind : std::uint8_t {
  click,
  dblclick,
  contextmenu,
  input,
  nav,
  hidden,
  visible,
  console_error,
  net_error,
  idle
};
inline constexpr std::array<std::string_view, 10> detail_kind_names = {
    "click",  "dblclick", "contextmenu",   "input",     "nav",
    "hidden", "visible",  "console_error", "net_error", "idle"};

inline DetailKind detail_kind(const Detail& detail) {
  return static_cast<DetailKind>(detail.index());
}
std::string_view detail_kind_name(const Detail& detail);

// The press of a click, dblclick or contextmenu row; nullptr for other kinds.
const Press* press_of(const Detail& detail);
Press* press_of(Detail& detail);
// The target of a press or input row; nullptr for other kinds.
const NodeTarget* node_target_of(const Detail& detail);
NodeTarget* node_target_of(Detail& detail);
// What a row acted on or reported, as one text: the target of a press or
// input row, a console error's message, or a failed request's status and
// request ("404 GET /api/x"); absent for other kinds.
std::optional<std::string> detail_target_text(const Detail& detail);

// One trace row. `t_ms` is milliseconds after the trace's t0; `win` the
// window number from 1; `path` and `surface` absent while unknown and on
// hidden, visible and idle rows.
struct Action {
  TraceRef ref;
  double t_ms = 0;
  std::uint64_t win = 0;
  std::optional<std::string> path;
  std::optional<std::string> surface;
  Detail detail;
  std::vector<Effect> effects;
  std::vector<SignalKind> flags;

  bool is_idle() const { return detail_kind(detail) == DetailKind::idle; }

  friend bool operator==(const Action&, const Action&) = default;
};

// ---------------------------------------------------------------------------
// Timeline

struct Span {
  double start_ms = 0;
  double end_ms = 0;
  friend bool operator==(const Span&, const Span&) = default;
};

// Which tab held the user's focus, and when.
struct FocusSpan {
  std::uint64_t win = 0;
  Span span;
  friend bool operator==(const FocusSpan&, const FocusSpan&) = default;
};

enum class Fidelity : std::uint8_t { exact, blind, dropped, stale };
inline constexpr std::array<std::string_view, 4> fidelity_names = {"exact", "blind", "dropped",
                                                                   "stale"};

struct FidelitySpan {
  Fidelity fidelity = Fidelity::exact;
  Span span;
  friend bool operator==(const FidelitySpan&, const FidelitySpan&) = default;
};

// A page a tab showed: the navigation row's time and path.
struct Page {
  double at_ms = 0;
  std::string path;
  friend bool operator==(const Page&, const Page&) = default;
};

struct TabTimeline {
  std::uint64_t win = 0;
  std::string window_id;
  double first_ms = 0;
  double last_ms = 0;
  std::vector<Span> hidden;
  std::vector<Page> pages;
  std::vector<FidelitySpan> fidelity;
  friend bool operator==(const TabTimeline&, const TabTimeline&) = default;
};

// The recorder's capture settings.
struct Capture {
  std::optional<bool> mask_all_inputs;
  std::vector<std::string> plugins;
  std::vector<std::string> recorder_options;
  friend bool operator==(const Capture&, const Capture&) = default;
};

// A neighbouring recording session.
struct SessionLink {
  std::string session_id;
  std::optional<std::string> window_id;
  double at_ms = 0;
  friend bool operator==(const SessionLink&, const SessionLink&) = default;
};

// The recording as a whole: t0 is absolute (the recording's clock), every
// other time milliseconds after t0.
struct Timeline {
  double t0 = 0;
  double end_ms = 0;
  std::vector<TabTimeline> tabs;
  std::vector<Span> presence;
  std::vector<FocusSpan> focus;
  std::vector<Span> quiet;
  std::vector<Span> offline;
  std::optional<Capture> capture;
  std::optional<SessionLink> previous_session;
  std::optional<SessionLink> next_session;
  friend bool operator==(const Timeline&, const Timeline&) = default;
};

// ---------------------------------------------------------------------------
// Coverage, visits, the document

// Label to count, ordered byte-wise by label.
using CountMap = std::map<std::string, std::uint64_t, std::less<>>;

struct Coverage {
  std::uint64_t events = 0;
  std::uint64_t duplicates = 0;
  CountMap uninterpreted;
  CountMap malformed;
  CountMap opaque_mounts;
  CountMap extensions;
  std::uint64_t unlocated_snapshots = 0;
  bool screenshot_only = false;
  friend bool operator==(const Coverage&, const Coverage&) = default;
};

// A contiguous run of rows [start, end) with the refs and times of its first
// and last rows that are not idle.
struct Visit {
  TraceRef first_ref;
  TraceRef last_ref;
  double start_ms = 0;
  double end_ms = 0;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const Visit&, const Visit&) = default;
};

struct TraceArtifact {
  artifact::Header header = artifact::header_of(artifact::ArtifactKind::trace);
  std::uint32_t compiler_version = trace::compiler_version;
  std::string app;
  std::string recording_digest;
  std::string vocab_digest;
  std::vector<Action> actions;
  Coverage coverage;
  std::vector<Visit> visits;
  std::optional<Timeline> timeline;
  std::string tsv;

  friend bool operator==(const TraceArtifact&, const TraceArtifact&) = default;
};

}  // namespace corvane::trace
