// The compiler's steps that land with the window scan, the action targets,
// the signal passes and the timeline. Each is called where its step belongs
// in the compilation and, until it lands, does the least that keeps the
// trace consistent: no described targets and no net effects; the handlers of
// inputs, visibility, console and network events leave nothing; no signal
// pass runs and no timeline is assembled.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "core/recording/event.h"
#include "core/trace/compiler/context.h"
#include "core/trace/compiler/tab.h"
#include "core/trace/model.h"

namespace corvane::trace::compiler {

// ---------------------------------------------------------------------------
// Per event

// The rest of the window's timeline bookkeeping after its entry and last
// time are updated: fidelity spans, user activity and focus, and the
// timeline effects of the housekeeping custom events.
void record_timeline_event(CompilerContext& context, std::size_t slot, bool first_event,
                           const recording::EventView& view,
                           const recording::DecodedRecordingEvent& event);

// Text input: input rows, folded keystrokes, checkbox changes.
void handle_input(CompilerContext& context, TabState& tab, const recording::EventView& view,
                  const recording::InputEvent& input);

// "window hidden" and "window visible": the visibility effect and row.
void handle_visibility(CompilerContext& context, TabState& tab, const recording::EventView& view,
                       bool hidden);

// The console plugin (errors become rows, effects and error flags) and the
// network plugin (requests become effects, failures rows and flags).
void handle_console_plugin(CompilerContext& context, TabState& tab,
                           const recording::EventView& view, const json::Value& payload);
void handle_network_plugin(CompilerContext& context, TabState& tab,
                           const recording::EventView& view, const json::Value& payload);

// ---------------------------------------------------------------------------
// Reading the tab's page

// Appends the net effects of what the window observed to its pending
// effects and clears the observation's per-change records.
void compute_net_effects(ReactionWindow& window, TabState& tab);

// The row material the action targets produce for a node.
struct DescribedTarget {
  std::string target;  // the row's target label
  ActionTarget element;
  std::optional<std::string> feature;
  TargetClass target_class = TargetClass::inert;
};

// The target of a gesture on `node`, with the tab's surface; nothing when
// the node cannot be described (the caller's unresolved fallback).
std::optional<DescribedTarget> describe_target(const TabState& tab,
                                               const CompileParameters& parameters,
                                               const GridRulesHandle& grid_rules,
                                               std::int64_t node, bool mobile);

// The best box a mobile touch at (x, y) hits on the tab's current screen,
// when it is usable as the touch's target (interactive, labelled, or on a
// screen without screenshots).
std::optional<std::int64_t> hit_test_touch(const TabState& tab, double x, double y);

// ---------------------------------------------------------------------------
// After the last event

// The signal passes over the sorted rows: rage, error_shown, then dead and
// unresponsive, slow, idle rows and hidden windows.
void run_signal_passes(CompilerContext& context);

// The timeline from the bookkeeping and the final rows.
std::optional<Timeline> assemble_timeline(const CompilerContext& context,
                                          std::span<const Action> rows);

}  // namespace corvane::trace::compiler
