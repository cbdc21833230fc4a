// The net effects step that several handlers share (defined with the page
// changes).
#pragma once

#include "core/trace/compiler/tab.h"

namespace corvane::trace::compiler {

// Appends the net effects of what the window observed to its pending
// effects and clears the observation's per-change records.
void compute_net_effects(ReactionWindow& window, TabState& tab);

}  // namespace corvane::trace::compiler
