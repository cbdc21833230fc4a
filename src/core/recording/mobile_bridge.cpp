#include "core/recording/mobile_bridge.h"

namespace corvane::recording {

std::optional<SerializedNode> synthetic_screen_document(const LoadedRecording& recording,
                                                        const EventView& view) {
  (void)recording;
  (void)view;
  return std::nullopt;
}

std::optional<DecodedRecordingEvent> decode_mobile_full_snapshot(const LoadedRecording& recording,
                                                                 const EventView& view,
                                                                 std::string_view text) {
  (void)recording;
  (void)view;
  (void)text;
  return std::nullopt;
}

bool has_screenshot_marker(std::string_view text) {
  (void)text;
  return false;
}

void mark_mobile_body(SerializedNode& document) { (void)document; }

std::optional<DecodedRecordingEvent> decode_mobile_mutation(const LoadedRecording& recording,
                                                            const EventView& view) {
  (void)recording;
  (void)view;
  return std::nullopt;
}

std::optional<MutationBatch> convert_mobile_keyboard(const LoadedRecording& recording,
                                                     const EventView& view,
                                                     const json::Value& data) {
  (void)recording;
  (void)view;
  (void)data;
  return std::nullopt;
}

}  // namespace corvane::recording
