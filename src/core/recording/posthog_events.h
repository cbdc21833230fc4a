// PostHog events inside the loader: what a probed event or array element
// comes to and how it is pushed into a builder or a line batch, the probe of
// an array of events, and the reader of a stretch of PostHog snapshot lines.
// Pushing is inline so that the per-event loops that call it keep it inlined.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "core/recording/loader.h"

namespace corvane::recording::loading {

// "cv" marks a compressed PostHog event when it is the string "2024-10".
inline bool is_compression_marker(std::optional<std::string_view> cv) {
  if (!cv || cv->empty() || (*cv)[0] != '"') return false;
  if (*cv == "\"2024-10\"") return true;
  if (cv->find('\\') == std::string_view::npos) return false;
  json::Reader reader(*cv);
  std::string scratch;
  Result<std::string_view> text = reader.read_string(scratch);
  return text.ok() && text.value() == "2024-10";
}

// Pushes the event a successful probe describes, as a PostHog event.
template <class Sink>
void push_probed_event(Sink& builder, const EventProbe& probe, std::uint32_t window) {
  // Without a usable type or time the event is passed over, uncounted.
  if (!probe.type || !probe.timestamp) return;
  if (*probe.type > std::numeric_limits<std::uint32_t>::max()) {
    builder.count_malformed();
    return;
  }
  builder.push_indexed(static_cast<std::uint32_t>(*probe.type), window, *probe.timestamp,
                       probe.data, is_compression_marker(probe.cv));
}

// What one object of an event array came to, read in place: its probe, or
// malformed when it is JSON but no probe (a key of the six given twice).
struct ProbedElement {
  EventProbe probe;
  bool malformed = false;
};

// Pushes what probing an element came to, in the window given.
template <class Sink>
void push_element(Sink& builder, const ProbedElement& element, std::uint32_t window) {
  if (element.malformed) {
    builder.count_malformed();
    return;
  }
  push_probed_event(builder, element.probe, window);
}

// Probes each object element of the array body as an event; false when the
// body is not one JSON array.
bool probe_event_array(std::string_view body, std::vector<ProbedElement>& events);

// Reads a stretch of lines into `sink` (a Builder or a LineBatch), with room
// for `room` events.
template <class Sink>
void parse_line_stretch(Sink& sink, std::string_view lines, std::size_t room);

}  // namespace corvane::recording::loading
