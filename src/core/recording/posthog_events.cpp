// PostHog events: the probe record of an event (its type, time, data,
// compression marker and window ids), the probe of a snapshot line that
// reads a batch's elements in the same pass, pair lines and lone events,
// and the reader of a stretch of such lines that the loader runs on one or
// several threads; also the public reads of one probe and of a window id.
#include "core/recording/posthog_events.h"

#include <utility>

#include "core/json/record.h"
#include "core/recording/loader_builder.h"
#include "core/recording/loader_reading.h"
#include "core/text/text.h"

namespace corvane::recording {

namespace loading {

namespace {

// "type" and "timestamp" of a probe: only a number counts; anything else is
// skipped, at any depth.
Status read_probe_type(json::Reader& reader, EventProbe& probe) {
  const char c = reader.peek();
  if (c != '-' && (c < '0' || c > '9')) return reader.skip_value();
  Result<json::Number> n = reader.read_number();
  if (!n.ok()) return std::move(n.error());
  if (n.value().type == json::NumberType::u64) probe.type = n.value().u;
  return ok_status();
}

Status read_probe_timestamp(json::Reader& reader, EventProbe& probe) {
  const char c = reader.peek();
  if (c != '-' && (c < '0' || c > '9')) return reader.skip_value();
  Result<json::Number> n = reader.read_number();
  if (!n.ok()) return std::move(n.error());
  probe.timestamp = number_as_double(n.value());
  return ok_status();
}

constexpr json::PullField<EventProbe> event_probe_fields[] = {
    {"type", read_probe_type, json::Need::optional},
    {"timestamp", read_probe_timestamp, json::Need::optional},
    {"data", raw_into<EventProbe, &EventProbe::data>, json::Need::optional},
    {"cv", raw_into<EventProbe, &EventProbe::cv>, json::Need::optional},
    {"window_id", raw_into<EventProbe, &EventProbe::window_id>, json::Need::optional},
    {"windowId", raw_into<EventProbe, &EventProbe::windowId>, json::Need::optional},
};
constexpr json::PullRecord<EventProbe> event_probe_record{"EventProbe", event_probe_fields,
                                                          pull_options};

Status read_event_probe_at(json::Reader& reader, EventProbe& probe) {
  return json::read_record(reader, event_probe_record, probe);
}

// Probes the object at the reader (peeked: at its "{") as an event and moves
// the reader past it, as reading the object's own text alone would. Fails
// only where the object is not JSON. The probe reads every byte of an
// object it accepts, so the object's text needs no other check.
Status probe_element(json::Reader& reader, ProbedElement& out) {
  const std::size_t at = reader.offset();
  json::Reader element(reader.text().substr(at), reader.options());
  if (read_event_probe_at(element, out.probe).ok()) {
    reader.seek(at + element.offset());
    return ok_status();
  }
  out = ProbedElement{};
  out.malformed = true;
  return reader.skip_value();
}

// The probe of a snapshot line that is an object. When its "data" is an
// array (a batch) the array's object elements are probed as events in the
// same pass over the line, so each event is read once; they count only once
// the whole line has read.
struct LineProbe {
  EventProbe probe;
  std::vector<ProbedElement>& batch;
  bool is_batch = false;
};

template <Status (*Read)(json::Reader&, EventProbe&)>
Status into_line_probe(json::Reader& reader, LineProbe& line) {
  return Read(reader, line.probe);
}

Status read_line_data(json::Reader& reader, LineProbe& line) {
  if (reader.peek() != '[') return raw_into<EventProbe, &EventProbe::data>(reader, line.probe);
  const std::size_t start = reader.offset();
  line.batch.clear();
  Status opened = reader.begin_array();
  if (!opened.ok()) return opened;
  for (;;) {
    Result<bool> more = reader.next_element();
    if (!more.ok()) return std::move(more.error());
    if (!more.value()) break;
    // Elements that are not objects are passed over, uncounted.
    if (reader.peek() != '{') {
      Status skipped = reader.skip_value();
      if (!skipped.ok()) return skipped;
      continue;
    }
    Status probed = probe_element(reader, line.batch.emplace_back());
    if (!probed.ok()) return probed;
  }
  line.probe.data = reader.text().substr(start, reader.offset() - start);
  line.is_batch = true;
  return ok_status();
}

constexpr json::PullField<LineProbe> line_probe_fields[] = {
    {"type", into_line_probe<read_probe_type>, json::Need::optional},
    {"timestamp", into_line_probe<read_probe_timestamp>, json::Need::optional},
    {"data", read_line_data, json::Need::optional},
    {"cv", into_line_probe<raw_into<EventProbe, &EventProbe::cv>>, json::Need::optional},
    {"window_id", into_line_probe<raw_into<EventProbe, &EventProbe::window_id>>,
     json::Need::optional},
    {"windowId", into_line_probe<raw_into<EventProbe, &EventProbe::windowId>>,
     json::Need::optional},
};
constexpr json::PullRecord<LineProbe> line_probe_record{"EventProbe", line_probe_fields,
                                                        pull_options};

// A pair line: the window, then the event; further elements are only
// checked. The event is probed in the same pass that reads the pair.
template <class Sink>
void parse_pair_line(Sink& builder, std::string_view line) {
  json::Reader reader(line, loaded_text());
  std::string_view window;
  std::optional<ProbedElement> event;  // nothing: the event is not an object
  std::size_t count = 0;
  Status read = reader.begin_array();
  while (read.ok()) {
    Result<bool> more = reader.next_element();
    if (!more.ok()) {
      read = std::move(more.error());
      break;
    }
    if (!more.value()) break;
    if (count == 0) {
      Result<std::string_view> raw = reader.raw_value();
      if (raw.ok()) {
        window = raw.value();
      } else {
        read = std::move(raw.error());
      }
    } else if (count == 1 && reader.peek() == '{') {
      read = probe_element(reader, event.emplace());
    } else {
      read = reader.skip_value();
    }
    ++count;
  }
  if (!read.ok() || !reader.finish().ok() || count < 2) {
    builder.count_malformed();
    return;
  }
  const std::uint32_t index = builder.posthog_window(window);
  if (event) push_element(builder, *event, index);
}

// One PostHog snapshot line: a pair, a batch or a lone event. What cannot be
// used is counted. `batch` is scratch for a batch's events.
template <class Sink>
void parse_event_line(Sink& builder, std::string_view line, std::vector<ProbedElement>& batch) {
  const std::optional<char> first = first_character(line);
  if (!first) return;
  if (*first == '[') {
    parse_pair_line(builder, line);
    return;
  }
  if (*first != '{') {
    builder.count_malformed();
    return;
  }
  LineProbe probe{{}, batch};
  json::Reader reader(line, loaded_text());
  if (!json::read_record(reader, line_probe_record, probe).ok() || !reader.finish().ok()) {
    builder.count_malformed();
    return;
  }
  if (probe.is_batch) {
    // A batch: its events share the line's window.
    const std::uint32_t window = builder.posthog_window(
        probe.probe.window_id ? probe.probe.window_id : probe.probe.windowId);
    for (const ProbedElement& element : batch) push_element(builder, element, window);
    return;
  }
  // A lone event; only "windowId" names its window. Reading the line
  // again as the event would give the same probe.
  push_probed_event(builder, probe.probe, builder.posthog_window(probe.probe.windowId));
}

}  // namespace

// Reads a stretch of lines into `sink`, with room for `room` events: the
// stretch's line count, one event per line, unless a caller knows better.
template <class Sink>
void parse_line_stretch(Sink& sink, std::string_view lines, std::size_t room) {
  sink.reserve_events(room);
  std::vector<ProbedElement> batch;
  for_each_line(lines, [&](std::string_view line) { parse_event_line(sink, line, batch); });
}

template void parse_line_stretch<Builder>(Builder&, std::string_view, std::size_t);
template void parse_line_stretch<LineBatch>(LineBatch&, std::string_view, std::size_t);

// Probes each object element of the array body as an event, in one pass
// over it; elements that are not objects are passed over. False when the
// body is not one JSON array.
bool probe_event_array(std::string_view body, std::vector<ProbedElement>& events) {
  json::Reader reader(body, loaded_text());
  if (!reader.begin_array().ok()) return false;
  for (;;) {
    Result<bool> more = reader.next_element();
    if (!more.ok()) return false;
    if (!more.value()) break;
    if (reader.peek() != '{') {
      if (!reader.skip_value().ok()) return false;
      continue;
    }
    if (!probe_element(reader, events.emplace_back()).ok()) return false;
  }
  return reader.finish().ok();
}

}  // namespace loading

using namespace loading;

Result<EventProbe> read_event_probe(std::string_view text) {
  EventProbe probe;
  json::Reader reader(text, json::ReadOptions::unlimited_depth());
  Status read = read_event_probe_at(reader, probe);
  if (read.ok()) read = reader.finish();
  if (!read.ok()) return std::move(read.error());
  return probe;
}

std::string read_window_id(std::optional<std::string_view> raw) {
  if (!raw || *raw == "\"\"" || *raw == "null") return std::string();
  // Window ids are small event data: the reader's usual nesting limit holds.
  Result<json::Value> value = json::parse(*raw);
  if (!value.ok()) return std::string();
  const json::Value& v = value.value();
  if (v.is_string()) return std::string(v.as_string());
  if (v.is_bool() && !v.as_bool()) return std::string();
  return text::js_string_of_value(v);
}

}  // namespace corvane::recording
