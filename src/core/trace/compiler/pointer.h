// Pointer gestures: presses open a short pending window, clicks and context
// clicks become rows that bind it, mobile touches make taps, and a double
// click turns the later of two clicks into a dblclick row.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/recording/event.h"
#include "core/trace/compiler/context.h"

namespace corvane::trace::compiler {

// The mouse step of the per-event handler.
void handle_mouse_interaction(CompilerContext& context, TabState& tab,
                              const recording::EventView& view,
                              const recording::MouseInteraction& event);

// Turns the click row `index` (on `node` in window `win`) into a dblclick
// and, when an earlier click on the same node and window lies at most
// gesture_ms before it, records the pair for the merge after the events.
void convert_to_dblclick(CompilerContext& context, std::int64_t node, std::uint64_t win,
                         std::size_t index);

}  // namespace corvane::trace::compiler
