// Where event decoding hands mobile (PostHog wireframe) content over to the
// mobile conversion (recording/mobile). The web paths never depend on them,
// since they are reached only for events whose window shows a mobile screen.
#pragma once

#include <optional>
#include <string_view>

#include "core/json/json.h"
#include "core/recording/event.h"

namespace corvane::recording {

// The document of a synthetic screen snapshot (no wireframes); resets the
// window's node id counter.
std::optional<SerializedNode> synthetic_screen_document(const LoadedRecording& recording,
                                                        const EventView& view);

// A mobile full snapshot: `text` is the data (inflated when it was
// compressed) and contains the key "wireframes". Gives `MobileSnapshot` or
// `Malformed` "full_snapshot"; nothing means the data is read as rrweb.
std::optional<DecodedRecordingEvent> decode_mobile_full_snapshot(const LoadedRecording& recording,
                                                                 const EventView& view,
                                                                 std::string_view text);

// Whether full-snapshot data holds the PostHog screenshot attribute as a key.
bool has_screenshot_marker(std::string_view text);

// Appends to the document's body the mobile chrome holders it lacks.
void mark_mobile_body(SerializedNode& document);

// A mobile mutation (adds or updates carrying wireframes); nothing when the
// data is not one, and it is then read as rrweb mutation data.
std::optional<DecodedRecordingEvent> decode_mobile_mutation(const LoadedRecording& recording,
                                                            const EventView& view);

// The keyboard custom event of a mobile window as a mutation of the screen's
// keyboard element; nothing when it cannot be converted.
std::optional<MutationBatch> convert_mobile_keyboard(const LoadedRecording& recording,
                                                     const EventView& view,
                                                     const json::Value& data);

}  // namespace corvane::recording
