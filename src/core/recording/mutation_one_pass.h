// Incremental data written the way rrweb writes it, {"source":0, ...}, read
// in one pass (inside recording decoding only).
#pragma once

#include <optional>

#include "core/recording/event.h"

namespace corvane::recording {

// The result decode_event gives for incremental data that begins exactly
// with {"source":0, and reads completely as mutation data; nothing, with no
// effect on the recording, for any other data, which then takes the general
// way (its source looked at first, then decode_mutation).
std::optional<DecodedRecordingEvent> decode_leading_source_mutation(
    const LoadedRecording& recording, const EventView& view);

}  // namespace corvane::recording
