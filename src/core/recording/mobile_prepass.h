// The mobile pre-pass: the loader hands it every loaded recording once, after
// sorting, so that PostHog mobile recordings (wireframes instead of a DOM)
// can be followed window by window and given synthetic screen snapshots.
//
// The conversion itself lands with the mobile wireframe support; until then
// the pre-pass finds no mobile content in any recording.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace corvane::recording {

struct RecordedEvent;

// The screen state of one window at one point of the recording.
struct MobileWindowState {
  std::optional<double> viewport_width;  // "width" of the window's latest meta event
  double offset_left = 0;                // initialOffset of the latest wireframe snapshot
  double offset_top = 0;
  bool mobile_window = false;  // the window currently shows a mobile screen

  friend bool operator==(const MobileWindowState&, const MobileWindowState&) = default;
};

// Every wireframe id one window uses anywhere in the recording (lookups only).
using WireframeIdSet = std::unordered_set<std::int64_t>;

// What the pre-pass found: one state per event of the rewritten event list,
// and one id set per window index.
struct MobileConversion {
  std::vector<MobileWindowState> states;
  std::vector<WireframeIdSet> used_wireframe_ids;
};

// Inspects the time-ordered events of a recording whose data spans point
// into `text`. Without mobile content: nothing, and `events` is unchanged.
// With mobile content: `events` is rewritten in place (synthetic screen
// snapshots inserted; every window index stays below `window_count`) and the
// result holds exactly one state per event of the rewritten list.
std::optional<MobileConversion> convert_mobile_snapshot(std::vector<RecordedEvent>& events,
                                                        std::string_view text,
                                                        std::size_t window_count);

}  // namespace corvane::recording
