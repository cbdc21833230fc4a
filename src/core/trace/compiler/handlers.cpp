/*
 * Dispatches each decoded event to the handler for its kind, after first bringing the event's
 * window up to date. For every event, the timeline and the compilation's latest time are updated
 * first, and the tab slot is found or made. Next, the tab's reaction window is closed if the event
 * lies past the window's end. Only then does the payload reach its handler. Custom and plugin
 * events are split further by tag or plugin name, and anything unrecognised is counted under a
 * capped coverage label rather than dropped.
 */
#include "core/trace/compiler/handlers.h"

#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <variant>

#include "core/text/js_text.h"
#include "core/trace/compiler/coverage.h"
#include "core/trace/compiler/input.h"
#include "core/trace/compiler/page_changes.h"
#include "core/trace/compiler/plugins.h"
#include "core/trace/compiler/pointer.h"
#include "core/trace/compiler/seams.h"
#include "core/trace/compiler/timeline_events.h"

namespace corvane::trace::compiler {

namespace {

using recording::DecodedRecordingEvent;

// Compared byte for byte with the plugin name, so any other version string counts as
// uninterpreted.
constexpr std::string_view console_plugin = "rrweb/console@1";
constexpr std::string_view network_plugin = "rrweb/network@1";

// Stage 1: the window's timeline entry and the compilation's latest time.
std::size_t update_timeline(CompilerContext& context, const recording::EventView& view,
                            const DecodedRecordingEvent& event) {
  const double t = view.timestamp;
  // NaN on either side yields the other value.
  if (std::isnan(context.max_t) || t > context.max_t) context.max_t = t;
  // The slot must exist before the timeline entry is read, because the first event of a window is
  // what creates that entry.
  const CompilerContext::Slot slot = context.slot_of(view);
  TabTimelineEntry& entry = context.timeline_entry(slot.index);
  // The window's last time only moves forward, and a NaN there is replaced by the next event's
  // time.
  if (std::isnan(entry.last_ms) || t > entry.last_ms) entry.last_ms = t;
  // The created flag lets the timeline recorder treat a window's first event differently from
  // later ones.
  record_timeline_event(context, slot.index, slot.created, view, event);
  return slot.index;
}

// A page-address event whose payload is not an object, or whose href is missing, not a string or
// only white space, is dropped without being counted. Otherwise the trimmed address navigates the
// tab.
void handle_custom(CompilerContext& context, TabState& tab, const recording::EventView& view,
                   const DecodedRecordingEvent::Custom& custom) {
  const std::string& tag = custom.tag;
  if (tag == "$pageview" || tag == "$url_changed") {
    if (!custom.payload.is_object()) return;
    const json::Value* href = custom.payload.find("href");
    if (href == nullptr || !href->is_string()) return;
    const std::string_view trimmed = text::trim_js_whitespace(href->as_string());
    if (trimmed.empty()) return;
    navigate(tab, context.parameters(), trimmed, context.actions, view.timestamp);
  } else if (tag == "window hidden" || tag == "window visible") {
    handle_visibility(context, tab, view, tag == "window hidden");
  } else if (!is_housekeeping_event(tag)) {
    // Unknown tags are counted under "custom:" plus the tag, for example "custom:foo", and share
    // the 50-label cap.
    count_capped(context.coverage.uninterpreted, "custom:" + tag);
  }
}

// Unknown plugins count as "plugin:" plus the plugin name.
void handle_plugin(CompilerContext& context, TabState& tab, const recording::EventView& view,
                   const DecodedRecordingEvent::Plugin& plugin) {
  if (plugin.plugin == console_plugin) {
    handle_console_plugin(context, tab, view, plugin.payload);
  } else if (plugin.plugin == network_plugin) {
    handle_network_plugin(context, tab, view, plugin.payload);
  } else {
    count_capped(context.coverage.uninterpreted, "plugin:" + plugin.plugin);
  }
}

}  // namespace

// An exact, case-sensitive match against the ten tags, found by a linear scan.
bool is_housekeeping_event(std::string_view tag) {
  static constexpr std::array<std::string_view, 10> tags = {
      "sessionIdle",        "sessionNoLongerIdle", "browser online",    "browser offline",
      "recording paused",   "recording resumed",   "$session_starting", "$session_ending",
      "$session_id_change", "$session_options"};
  for (std::string_view known : tags) {
    if (tag == known) return true;
  }
  return false;
}

// The timeline step runs before any filtering, so even ignored or uncounted events extend their
// window's time span. The window close runs before dispatch, so an event can never add to a window
// that has already ended.
void handle_event(CompilerContext& context, const recording::EventView& view,
                  DecodedRecordingEvent&& event) {
  const double t = view.timestamp;
  const std::size_t slot = update_timeline(context, view, event);
  TabState& tab = context.tab(slot);

  // Windows close lazily: the first event of the tab past the window's end
  // closes it, before that event can add to it. An event at the end itself
  // still belongs to the window.
  if (tab.window.get().is_live() && t > tab.window.get().end) {
    close_action_window(tab, context.actions, context.t0());
  }

  // Each alternative of the decoded variant has its own branch. The static_assert in the final
  // branch stops compilation if a new alternative is added without a handler.
  std::visit(
      [&](auto&& payload) {
        using T = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<T, DecodedRecordingEvent::Uninterpreted>) {
          count_capped(context.coverage.uninterpreted, payload.label);
        } else if constexpr (std::is_same_v<T, DecodedRecordingEvent::Malformed>) {
          count_capped(context.coverage.malformed, payload.label);
        } else if constexpr (std::is_same_v<T, DecodedRecordingEvent::Meta>) {
          navigate(tab, context.parameters(), payload.href, context.actions, t);
        } else if constexpr (std::is_same_v<T, DecodedRecordingEvent::Custom>) {
          handle_custom(context, tab, view, payload);
        } else if constexpr (std::is_same_v<T, DecodedRecordingEvent::Plugin>) {
          handle_plugin(context, tab, view, payload);
        } else if constexpr (std::is_same_v<T, DecodedRecordingEvent::DomSnapshot>) {
          // The event is an rvalue, so its tree, nodes, batches and ranges are moved into the
          // handlers rather than copied.
          handle_full_snapshot(context, tab, view, std::move(payload.tree));
        } else if constexpr (std::is_same_v<T, DecodedRecordingEvent::MobileSnapshot>) {
          handle_mobile_screen(context, tab, view, std::move(payload.node));
        } else if constexpr (std::is_same_v<T, recording::MutationBatch>) {
          handle_mutation(context, tab, view, std::move(payload));
        } else if constexpr (std::is_same_v<T, DecodedRecordingEvent::Selection>) {
          handle_selection(context, tab, view, std::move(payload.ranges));
        } else if constexpr (std::is_same_v<T, recording::MouseInteraction>) {
          handle_mouse_interaction(context, tab, view, payload);
        } else if constexpr (std::is_same_v<T, recording::InputEvent>) {
          handle_input(context, tab, view, payload);
        } else {
          // The decoder's failure outcome ends the compilation before this
          // step; should one arrive anyway, it changes nothing.
          static_assert(std::is_same_v<T, DecodedRecordingEvent::Error>);
        }
      },
      event.value);
}

}  // namespace corvane::trace::compiler
