// The loaded recording: one owned JSON text and the time-ordered events that
// point into it, with the windows numbered in order of first appearance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/recording/budget.h"
#include "core/recording/mobile/state.h"
#include "core/recording/rrweb.h"

namespace corvane::recording {

// A byte range [start, end) of a text. Offsets survive a move of the text.
struct TextSpan {
  std::size_t start = 0;
  std::size_t end = 0;

  std::size_t size() const { return end - start; }
  friend bool operator==(const TextSpan&, const TextSpan&) = default;
};

// The span that `part`, a view into `whole`, covers.
inline TextSpan span_in(std::string_view whole, std::string_view part) {
  const auto start = static_cast<std::size_t>(part.data() - whole.data());
  return TextSpan{start, start + part.size()};
}

// Where an event's data stands.
enum class DataState : std::uint8_t {
  none,              // no "data", or null: the data reads as "null"
  span,              // one complete JSON value of the recording text
  synthetic_screen,  // a screen snapshot the mobile pre-pass inserted; reads as
                     // "null", the span is kept from the event that caused it
};

struct EventData {
  DataState state = DataState::none;
  TextSpan span;  // meaningful for span and synthetic_screen

  static EventData none() { return EventData{}; }
  static EventData of_span(TextSpan s) { return EventData{DataState::span, s}; }
  static EventData synthetic_screen(TextSpan kept) {
    return EventData{DataState::synthetic_screen, kept};
  }
  bool has_span() const { return state == DataState::span; }

  friend bool operator==(const EventData&, const EventData&) = default;
};

// One event of a loaded recording.
struct RecordedEvent {
  EventData data;
  double timestamp = 0;  // milliseconds, as the input gave it
  std::uint32_t event_type = 0;
  std::uint32_t window = 0;  // index into LoadedRecording::window_ids
  bool compressed = false;   // PostHog "cv" "2024-10": some fields hold gzip/zstd strings

  friend bool operator==(const RecordedEvent&, const RecordedEvent&) = default;
};

// A decoded recording. It owns its text; events refer to it by offsets.
// Move-only: there is one owner of the text.
//
// After loading, everything but `budget` and `next_node_ids` is read-only.
// Those two change while events are decoded or written (every inflation of
// a compressed field draws on the budget; mobile decoding hands out node
// ids), which is why they are mutable: readers take the recording as const.
struct LoadedRecording {
  std::string text;                     // UTF-8, lone surrogate escapes repaired
  std::vector<RecordedEvent> events;    // stably sorted by timestamp
  std::vector<std::string> window_ids;  // distinct, in order of first appearance
  std::optional<std::vector<mobile::MobileWindowState>> states;  // parallel to events
  std::vector<mobile::WireframeIdSet> used_wireframe_ids;        // per window; empty without mobile
  std::uint64_t malformed = 0;  // PostHog lines and events that could not be used
  mutable std::vector<std::int64_t> next_node_ids;  // per window; 100 after loading
  mutable ByteBudget budget;                        // what loading left of the budget

  LoadedRecording() = default;
  LoadedRecording(LoadedRecording&&) noexcept = default;
  LoadedRecording& operator=(LoadedRecording&&) noexcept = default;
  LoadedRecording(const LoadedRecording&) = delete;
  LoadedRecording& operator=(const LoadedRecording&) = delete;

  // The text of a span of this recording.
  std::string_view text_of(TextSpan span) const {
    return std::string_view(text).substr(span.start, span.size());
  }
};

}  // namespace corvane::recording
