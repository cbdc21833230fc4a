// Mobile events in DOM terms: what event decoding calls for an event whose
// window shows a mobile screen. Screens become documents, wireframe adds,
// updates and removes become mutation batches, the keyboard becomes element
// 10. Each call takes the window's node id counter of the recording for its
// own use and reads the window's wireframe ids.
#pragma once

#include <optional>
#include <string_view>

#include "core/json/json.h"
#include "core/recording/event.h"
#include "core/recording/event_view.h"
#include "core/recording/loaded_recording.h"
#include "core/recording/mutation.h"

namespace corvane::recording::mobile {

// Wireframe trees nested deeper than this are refused before conversion.
inline constexpr std::size_t max_wireframe_depth = 64;

// The empty mobile document of a synthetic screen (`DomSnapshot`); the
// window's counter goes back to 100. The event's data is not looked at.
DecodedRecordingEvent synthetic_screen_snapshot(const LoadedRecording& recording,
                                                const EventView& view);

// A mobile full snapshot whose (inflated) data `text` holds the wireframes
// key: `MobileSnapshot`, or `Malformed` "full_snapshot" when the data does not
// read or its wireframes nest more than 64 deep. The window's counter goes
// back to 100 before the screen's nodes take their ids.
DecodedRecordingEvent decode_mobile_full_snapshot(const LoadedRecording& recording,
                                                  const EventView& view, std::string_view text);

// Whether mutation data carries wireframes in its adds or updates (the mobile
// form); such data goes to convert_mobile_mutation, any other to the rrweb
// reader.
bool is_mobile_mutation(std::string_view data);

// Mobile incremental data as a `Mutation` (an update becomes a remove and an
// add of the same id, listed in `updated_ids`), or `Malformed` "mutation".
DecodedRecordingEvent convert_mobile_mutation(const LoadedRecording& recording,
                                              const EventView& view);

// The "keyboard" custom event of a mobile window (`data` is the whole event
// data) as a mutation of element 10; nothing when it cannot be converted.
std::optional<MutationBatch> convert_mobile_keyboard(const LoadedRecording& recording,
                                                     const EventView& view,
                                                     const json::Value& data);

}  // namespace corvane::recording::mobile
