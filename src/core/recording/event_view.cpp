/*
 * Builds the view of one event by copying its scalar fields and borrowing its window id and data
 * text from the recording; event_view_for_writer only forwards to event_view.
 */
#include "core/recording/event_view.h"

namespace corvane::recording {

EventView event_view(const LoadedRecording& recording, std::size_t index,
                     const RecordedEvent& event) {
  EventView view;
  view.window_id = recording.window_ids[event.window];
  // A synthetic screen keeps a span, but has_span is false for it, so its data reads as "null".
  view.data = event.data.has_span() ? recording.text_of(event.data.span) : "null";
  view.synthetic_screen = event.data.state == DataState::synthetic_screen;
  view.timestamp = event.timestamp;
  view.event_type = event.event_type;
  view.window = event.window;
  view.compressed = event.compressed;
  // The state is looked up by `index`, not from `event`, so the two must name the same event.
  if (recording.states) view.geometry = (*recording.states)[index];
  return view;
}

EventView event_view_for_writer(const LoadedRecording& recording, std::size_t index,
                                const RecordedEvent& event) {
  return event_view(recording, index, event);
}

}  // namespace corvane::recording
