// The reading of a whole text of PostHog snapshot lines into the builder,
// in stretches of whole lines on several threads when the text is big.
#pragma once

#include "core/recording/loader_builder.h"

namespace corvane::recording::loading {

// Reads every line of the builder's text as PostHog snapshot lines; never
// fails, what cannot be used is counted.
void parse_event_lines(Builder& builder);

}  // namespace corvane::recording::loading
