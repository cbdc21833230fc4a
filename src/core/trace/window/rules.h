// The grid rules a window names its rows with.
#pragma once

#include "core/trace/window/observation.h"
#include "core/vocab/model.h"

namespace corvane::trace::window {

// The observation's grid rules; empty rules when it holds none.
inline const vocab::GridRules& grid_rules_of(const WindowObservation& observation) {
  static const vocab::GridRules none{};
  return observation.grid_rules ? *observation.grid_rules : none;
}

}  // namespace corvane::trace::window
