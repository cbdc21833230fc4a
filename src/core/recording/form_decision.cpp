// The form of a recording's body: a recording artifact, decoded events as
// an array or lines, an rrweb event array, or PostHog snapshot lines.
#include "core/recording/form_decision.h"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/artifact/artifact.h"
#include "core/json/json.h"
#include "core/recording/artifact_body.h"
#include "core/recording/decoded_events.h"
#include "core/recording/line_stretches.h"
#include "core/recording/loader.h"
#include "core/recording/loader_reading.h"
#include "core/recording/posthog_events.h"
#include "core/recording/raw_json.h"

namespace corvane::recording::loading {

namespace {

// Lines of the body: decoded events when the first line that is one JSON
// value carries "win", PostHog snapshot lines otherwise.
Status read_lines(Builder& builder, std::string_view body) {
  bool decoded = false;
  for_each_line(body, [&](std::string_view line) {
    if (!is_single_json_value(line).ok()) return true;  // passed over
    decoded = has_decoded_window_key(line);
    return false;
  });
  if (decoded) return read_decoded_lines(builder, body);
  parse_event_lines(builder);
  return ok_status();
}

// The first element of an array body, which decides its form.
struct FirstElement {
  bool readable = false;     // false: the body is not one JSON array
  bool empty = false;        // the body is "[]"
  std::string_view element;  // its raw text, when there is one
};

// Reads the array body up to its first element. An element that reads
// leaves the rest of the body unread: the form's own reading checks it.
FirstElement first_element(std::string_view body) {
  FirstElement out;
  json::Reader reader(body, loaded_text());
  if (!reader.begin_array().ok()) return out;
  Result<bool> more = reader.next_element();
  if (!more.ok()) return out;
  if (!more.value()) {
    out.readable = reader.finish().ok();
    out.empty = true;
    return out;
  }
  Result<std::string_view> first = reader.raw_value();
  if (!first.ok()) return out;
  out.readable = true;
  out.element = first.value();
  return out;
}

}  // namespace

Status read_body(Builder& builder, std::string_view body) {
  if (body[0] == '{') {
    Result<bool> artifact = read_artifact_body(builder, body);
    if (!artifact.ok()) return std::move(artifact.error());
    if (artifact.value()) return ok_status();
    return read_lines(builder, body);
  }
  if (body[0] == '[') {
    // A body starting with "[" that is not one array is not one value.
    const FirstElement first = first_element(body);
    if (!first.readable) return read_lines(builder, body);
    if (first.empty) return ok_status();
    if (has_decoded_window_key(first.element)) {
      // Decoded events, read as the array is read. An event that does not
      // read fails the load only once the rest shows the body to be one
      // array; otherwise the body is snapshot lines.
      std::optional<Error> failed;
      if (!read_decoded_event_array(builder, body, failed)) {
        builder.discard_events();
        return read_lines(builder, body);
      }
      if (failed) return artifact::invalid_json_error("recording event", std::move(*failed));
      return ok_status();
    }
    if (count_object_key(first.element, "win") == 0) {
      // An array of events without "win", as the rrweb recorder exports
      // them: each element is a lone event in the window of its own
      // "windowId", exactly as if the elements stood one per line. They are
      // probed as the array is read, and count once all of it has read.
      std::vector<ProbedElement> events;
      if (!probe_event_array(body, events)) return read_lines(builder, body);
      builder.reserve_events(events.size());
      for (const ProbedElement& event : events) {
        push_element(builder, event, builder.posthog_window(event.probe.windowId));
      }
      return ok_status();
    }
  }
  return read_lines(builder, body);
}

}  // namespace corvane::recording::loading
