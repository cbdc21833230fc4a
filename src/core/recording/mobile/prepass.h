// The mobile pre-pass: run once over a loaded recording's time-ordered
// events, it recognises PostHog mobile content, follows each window's screen
// state, inserts a synthetic screen snapshot where screen content arrives
// before a window had any full snapshot, and collects every wireframe id each
// window uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/recording/mobile/state.h"

namespace corvane::recording {
struct RecordedEvent;
}  // namespace corvane::recording

namespace corvane::recording::mobile {

// Whether an event of type `event_type` whose stored data is `data` is
// mobile content: a full or incremental snapshot whose data holds the quoted
// key "wireframes", "wireframe" or "data-posthog-screenshot".
bool marks_mobile(std::uint32_t event_type, std::string_view data);

// Without mobile content (no event that marks_mobile, an event without data
// counting as "null"): nothing, and `events` is unchanged. Otherwise
// `events` is rewritten in place with the synthetic screens inserted, and
// the result holds one state per event of the rewritten list and one id set
// per window. Every event's window must be below `window_count`, every data
// span within `text`.
std::optional<MobileConversion> convert_mobile_snapshot(std::vector<RecordedEvent>& events,
                                                        std::string_view text,
                                                        std::size_t window_count);

// Whether the text holds the quoted key "data-posthog-screenshot" followed,
// after optional Unicode white space, by a colon.
bool has_screenshot_marker(std::string_view text);

}  // namespace corvane::recording::mobile
