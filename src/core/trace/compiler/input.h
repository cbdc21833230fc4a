// Text input: each edit of a field becomes an input row with a short
// rendering of the value; keystrokes on one field fold into one row, values
// the page sets on fields it just made are ignored, and a checkbox change
// made by a click becomes a state change of that click.
#pragma once

#include <string>

#include "core/recording/event.h"
#include "core/recording/event_view.h"
#include "core/replay/dom_mirror.h"
#include "core/trace/compiler/context.h"

namespace corvane::trace::compiler {

// How an input's value shows in its row.
struct TypedRendering {
  std::string typed;
  bool checkable = false;  // a checkbox, radio or switch: "checked" / "unchecked"
};

// "checked" / "unchecked" for a checkable field; "cleared" for no or an
// empty value; "N chars (masked)" for a value of stars or any value of a
// password field, which is never shown; else the first 80 UTF-16 units of
// the value between double quotes.
TypedRendering render_typed(const replay::DomMirror& mirror, const recording::InputEvent& input);

// The input step of the per-event handler.
void handle_input(CompilerContext& context, TabState& tab, const recording::EventView& view,
                  const recording::InputEvent& input);

}  // namespace corvane::trace::compiler
