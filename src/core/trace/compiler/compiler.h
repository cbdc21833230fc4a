// The trace compiler: what other areas may use of trace/compiler/. It turns
// the decoded events of one recording into the trace's rows, coverage and
// timeline, and those into a trace artifact (build.h).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/recording/loaded_recording.h"
#include "core/result.h"
#include "core/trace/compiler/build.h"
#include "core/trace/model.h"
#include "core/vocab/matcher.h"

namespace corvane::trace::compiler {

// What one compilation yields: the rows in trace order, numbered from 1; the
// coverage counters; the timeline, absent when there is no timeline to show
// (always for a recording without events).
struct CompiledTrace {
  std::vector<Action> actions;
  Coverage coverage;
  std::optional<Timeline> timeline;
};

// Compiles the recording's events against `matcher` (built for the
// vocabulary holding `app`); pages are matched to the surfaces of `app`.
// Fails only with the InputError of the first event that cannot be decoded
// (a compressed field past the byte budget). The recording is only read,
// apart from the budget and id counters its decoding draws on.
Result<CompiledTrace> compile_trace(const recording::LoadedRecording& recording,
                                    const vocab::Matcher& matcher, std::string_view app);

}  // namespace corvane::trace::compiler
