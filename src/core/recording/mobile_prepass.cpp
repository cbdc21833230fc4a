#include "core/recording/mobile_prepass.h"

#include "core/recording/loaded_recording.h"

namespace corvane::recording {

std::optional<MobileConversion> convert_mobile_snapshot(std::vector<RecordedEvent>& events,
                                                        std::string_view text,
                                                        std::size_t window_count) {
  (void)events;
  (void)text;
  (void)window_count;
  return std::nullopt;
}

}  // namespace corvane::recording
