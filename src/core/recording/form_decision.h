// The form of a recording's body, and the reading of its events by it.
#pragma once

#include <string_view>

#include "core/recording/loader_builder.h"
#include "core/result.h"

namespace corvane::recording::loading {

// Decides the form of the trimmed, non-empty body and reads its events into
// the builder. Fails with Json "recording artifact", "recording event" or
// "event on line {}" when a body of the recording's own formats does not read.
Status read_body(Builder& builder, std::string_view body);

}  // namespace corvane::recording::loading
