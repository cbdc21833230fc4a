// The per-event step of the compiler: every event that is not a duplicate
// updates its window's timeline bookkeeping, finds or makes its tab, closes
// the tab's reaction window when the event lies past its end, and then runs
// the handler of its kind.
#pragma once

#include <string_view>

#include "core/recording/event.h"
#include "core/trace/compiler/context.h"

namespace corvane::trace::compiler {

// Runs one decoded event (never the decoder's error outcome) through the
// compilation. Never fails: what it cannot use it counts or ignores.
void handle_event(CompilerContext& context, const recording::EventView& view,
                  recording::DecodedRecordingEvent&& event);

// True for the ten custom tags PostHog's recorder writes for its own
// housekeeping (idle, online state, pauses, session changes and options);
// they shape the timeline and are never counted as uninterpreted.
bool is_housekeeping_event(std::string_view tag);

}  // namespace corvane::trace::compiler
