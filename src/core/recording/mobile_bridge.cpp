/*
 * Passes each mobile step of event decoding on to the mobile namespace, mostly unchanged. Only two
 * functions add logic: the synthetic screen document is taken from the node of a synthetic screen
 * snapshot, and a mutation is converted only after its data passes the mobile mutation test.
 */
#include "core/recording/mobile_bridge.h"

#include "core/recording/mobile/mobile.h"

namespace corvane::recording {

std::optional<SerializedNode> synthetic_screen_document(const LoadedRecording& recording,
                                                        const EventView& view) {
  DecodedRecordingEvent screen = mobile::synthetic_screen_snapshot(recording, view);
  // The snapshot's value must hold a DomSnapshot, or std::get throws std::bad_variant_access; the
  // local snapshot is discarded, so its node is moved out.
  return std::move(std::get<DecodedRecordingEvent::DomSnapshot>(screen.value).node);
}

std::optional<DecodedRecordingEvent> decode_mobile_full_snapshot(const LoadedRecording& recording,
                                                                 const EventView& view,
                                                                 std::string_view text) {
  return mobile::decode_mobile_full_snapshot(recording, view, text);
}

bool has_screenshot_marker(std::string_view text) { return mobile::has_screenshot_marker(text); }

void mark_mobile_body(SerializedNode& document) { mobile::mark_mobile_body(document); }

std::optional<DecodedRecordingEvent> decode_mobile_mutation(const LoadedRecording& recording,
                                                            const EventView& view) {
  // Checked first so that data that is not mobile gives nothing and is read as rrweb.
  if (!mobile::is_mobile_mutation(view.data)) return std::nullopt;
  return mobile::convert_mobile_mutation(recording, view);
}

std::optional<MutationBatch> convert_mobile_keyboard(const LoadedRecording& recording,
                                                     const EventView& view,
                                                     const json::Value& data) {
  return mobile::convert_mobile_keyboard(recording, view, data);
}

}  // namespace corvane::recording
