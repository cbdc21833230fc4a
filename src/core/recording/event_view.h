// What a decoder or writer sees of one recorded event: its window, time,
// type, flags and data text, with the mobile screen state of its window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/recording/loaded_recording.h"

namespace corvane::recording {

// Borrows its texts from the recording and cannot outlive it.
struct EventView {
  mobile::MobileWindowState geometry;  // the initial state when the recording has no mobile content
  std::string_view window_id;
  std::string_view data;  // the data JSON; "null" without data and for a synthetic screen
  double timestamp = 0;
  std::uint32_t event_type = 0;
  std::uint32_t window = 0;
  bool compressed = false;
  bool synthetic_screen = false;  // a screen snapshot inserted by the mobile pre-pass

  friend bool operator==(const EventView&, const EventView&) = default;
};

// The view of event `index` (`event` is recording.events[index]). Cannot fail
// for a recording the loader built.
EventView event_view(const LoadedRecording& recording, std::size_t index,
                     const RecordedEvent& event);

// The recording writer's twin of event_view, with identical behaviour.
EventView event_view_for_writer(const LoadedRecording& recording, std::size_t index,
                                const RecordedEvent& event);

}  // namespace corvane::recording
