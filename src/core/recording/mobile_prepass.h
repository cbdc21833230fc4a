// The mobile pre-pass: the loader hands it every loaded recording once, after
// sorting, so that PostHog mobile recordings (wireframes instead of a DOM)
// can be followed window by window and given synthetic screen snapshots.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "core/recording/mobile/state.h"

namespace corvane::recording {

struct RecordedEvent;

// The mobile state types live with the mobile conversion.
using mobile::MobileConversion;
using mobile::MobileWindowState;
using mobile::WireframeIdSet;

// Inspects the time-ordered events of a recording whose data spans point
// into `text`. Without mobile content: nothing, and `events` is unchanged.
// With mobile content: `events` is rewritten in place (synthetic screen
// snapshots inserted; every window index stays below `window_count`) and the
// result holds exactly one state per event of the rewritten list.
std::optional<MobileConversion> convert_mobile_snapshot(std::vector<RecordedEvent>& events,
                                                        std::string_view text,
                                                        std::size_t window_count);

}  // namespace corvane::recording
