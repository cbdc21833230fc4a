// The trace TSV: one header line and one tab-separated line per row, a pure
// function of the rows. It is stored in the trace, shown to the model, and
// re-rendered when a stored trace is read back, where it must match byte
// for byte.
#pragma once

#include <span>
#include <string>

#include "core/trace/model.h"

namespace corvane::trace {

// The header line and one line per row, separated by line feeds, with no
// line feed after the last line.
std::string render_trace_tsv(std::span<const Action> rows);

// The text of one effect, as the effect column and the analysis show it.
std::string effect_text(const Effect& effect);

// The effect list of one row: texts deduplicated, rerenders counted into one
// part, added and removed texts capped at four each.
std::string effects_text(std::span<const Effect> effects);

// The effect column of one row.
std::string row_effect_cell(const Action& row);

}  // namespace corvane::trace
