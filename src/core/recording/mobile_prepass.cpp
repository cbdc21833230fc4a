/*
 * Makes the mobile pre-pass callable from the recording namespace by forwarding to the mobile
 * implementation, which rewrites `events` in place only when they hold mobile content.
 */
#include "core/recording/mobile_prepass.h"

#include "core/recording/loaded_recording.h"
#include "core/recording/mobile/prepass.h"

namespace corvane::recording {

std::optional<MobileConversion> convert_mobile_snapshot(std::vector<RecordedEvent>& events,
                                                        std::string_view text,
                                                        std::size_t window_count) {
  return mobile::convert_mobile_snapshot(events, text, window_count);
}

}  // namespace corvane::recording
