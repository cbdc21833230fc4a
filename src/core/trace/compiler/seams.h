// The compiler's steps that land with the action targets, and the net
// effects step several handlers share (defined with the page changes). Each
// stub is called where its step belongs in the compilation and, until it
// lands, does the least that keeps the trace consistent: no described
// targets; the handler of inputs leaves nothing.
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

// Text input: input rows, folded keystrokes, checkbox changes.
void handle_input(CompilerContext& context, TabState& tab, const recording::EventView& view,
                  const recording::InputEvent& input);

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

}  // namespace corvane::trace::compiler
