// The passes over the sorted rows that flag friction (rage, error_shown,
// dead, unresponsive, slow) and insert idle rows where the user did nothing
// for a long time.
#pragma once

#include <span>
#include <vector>

#include "core/support/support.h"
#include "core/trace/model.h"
#include "core/vocab/model.h"

namespace corvane::trace::compiler {

class CompilerContext;

// Flags rage on every click and dblclick row of a burst: rows of one window
// within rage_window_ms after a pointer row, close to it (within rage_px, or
// on the same node when a point is missing), counting a dblclick twice,
// reaching rage_clicks. Rows that selected text are not counted.
void mark_rage(std::vector<Action>& rows, const vocab::Thresholds& thresholds);

// Flags error_shown on a gesture row without navigation whose visible
// effects show a text (of at most 200 characters) that one of `patterns`
// finds. Fails when a search cannot be decided (see support/regex.h).
Status mark_error_shown(std::vector<Action>& rows, std::span<const support::Regex> patterns);

// The final rows: dead, unresponsive and slow flagged, and an idle row
// before each row that follows a gap of idle_ms or more in a visible window.
std::vector<Action> finish_rows(std::vector<Action> rows, const vocab::Thresholds& thresholds);

// All of the above, in that order, on the context's sorted rows.
void run_signal_passes(CompilerContext& context);

}  // namespace corvane::trace::compiler
