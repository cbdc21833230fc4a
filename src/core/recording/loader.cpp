// Loading a recording: the form decision over the whole text (a recording
// artifact, decoded events as an array or lines, rrweb events, PostHog
// snapshot lines), the artifact's header check and events, the check of a
// plain text before it is taken, and the public entry points that inflate,
// check, repair and hand the text to the builder.
#include "core/recording/loader.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/artifact/artifact.h"
#include "core/json/json.h"
#include "core/json/record.h"
#include "core/recording/decoded_events.h"
#include "core/recording/decompress.h"
#include "core/recording/line_stretches.h"
#include "core/recording/loader_builder.h"
#include "core/recording/loader_reading.h"
#include "core/recording/posthog_events.h"
#include "core/recording/raw_json.h"
#include "core/system/system.h"
#include "core/text/text.h"
#include "core/utf8/utf8.h"

namespace corvane::recording {

namespace {

using namespace loading;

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

struct Probe {
  std::optional<std::string_view> events;
  std::optional<std::string_view> kind;
  std::optional<std::string_view> schema_version;
};

constexpr json::PullField<Probe> probe_fields[] = {
    {"events", raw_into<Probe, &Probe::events>, json::Need::optional},
    {"kind", raw_into<Probe, &Probe::kind>, json::Need::optional},
    {"schema_version", raw_into<Probe, &Probe::schema_version>, json::Need::optional},
};
constexpr json::PullRecord<Probe> probe_record{"Probe", probe_fields, pull_options};

// Reads the whole body as the Probe of a recording artifact.
std::optional<Probe> read_probe(std::string_view body) {
  Probe probe;
  json::Reader reader(body, loaded_text());
  if (!json::read_record(reader, probe_record, probe).ok() || !reader.finish().ok()) {
    return std::nullopt;
  }
  return probe;
}

// A recording artifact's events going into the recording.
struct EventsDocument {
  Builder& builder;
  std::string win_scratch;
};

Status read_document_events(json::Reader& reader, EventsDocument& document) {
  if (reader.peek() != '[') {
    Result<json::Value> found = value_for_message(reader);
    if (!found.ok()) return std::move(found.error());
    return reader.error("invalid type: " + json::unexpected_text(found.value()) +
                        ", expected a sequence");
  }
  Status opened = reader.begin_array();
  if (!opened.ok()) return opened;
  for (;;) {
    Result<bool> more = reader.next_element();
    if (!more.ok()) return std::move(more.error());
    if (!more.value()) return ok_status();
    Result<DecodedEvent> event = read_decoded_event_at(reader, document.win_scratch);
    if (!event.ok()) return std::move(event.error());
    const DecodedEvent& e = event.value();
    document.builder.push_event(e.type, e.win, e.timestamp, e.data, false);
  }
}

constexpr json::PullField<EventsDocument> events_document_fields[] = {
    {"events", read_document_events},
};
constexpr json::PullRecord<EventsDocument> events_document_record{
    "EventsDocument", events_document_fields, [] {
      json::RecordOptions options = pull_options;
      options.always_plural = true;
      return options;
    }()};

// The events of a recording artifact.
Status read_events_document(Builder& builder, std::string_view body) {
  json::Reader reader(body, loaded_text());
  EventsDocument document{builder, {}};
  Status read = json::read_record(reader, events_document_record, document);
  if (read.ok()) read = reader.finish();
  if (!read.ok())
    return artifact::invalid_json_error("recording artifact", std::move(read.error()));
  return ok_status();
}

// An object body read once for the form decision and, when it is a
// recording artifact, for its events: "events" is read into the builder as
// the body is read, "kind" and "schema_version" are kept raw (null too).
struct ObjectBody {
  EventsDocument document;
  std::optional<std::string_view> kind;
  std::optional<std::string_view> schema_version;
  bool events = false;         // events other than null were read
  bool events_failed = false;  // reading them failed
};

Status read_body_events(json::Reader& reader, ObjectBody& body) {
  if (reader.peek() == 'n') {
    // Null counts as absent.
    Result<std::optional<std::string_view>> raw = read_optional_raw(reader);
    if (!raw.ok()) return std::move(raw.error());
    if (!raw.value()) return ok_status();
  }
  Status read = read_document_events(reader, body.document);
  if (!read.ok()) {
    body.events_failed = true;
    return read;
  }
  body.events = true;
  return ok_status();
}

template <std::optional<std::string_view> ObjectBody::*M>
Status keep_raw(json::Reader& reader, ObjectBody& body) {
  Result<std::string_view> raw = reader.raw_value();
  if (!raw.ok()) return std::move(raw.error());
  body.*M = raw.value();
  return ok_status();
}

constexpr json::PullField<ObjectBody> object_body_fields[] = {
    {"events", read_body_events, json::Need::optional},
    {"kind", keep_raw<&ObjectBody::kind>, json::Need::optional},
    {"schema_version", keep_raw<&ObjectBody::schema_version>, json::Need::optional},
};
constexpr json::PullRecord<ObjectBody> object_body_record{"Probe", object_body_fields,
                                                          pull_options};

bool given(std::optional<std::string_view> raw) { return raw && *raw != "null"; }

// The header check of a recording artifact whose body is one JSON object in
// which "kind" and "schema_version" occur at most once: it reads those two
// values only, so they are checked on their own.
Result<artifact::Header> check_recording_header(std::optional<std::string_view> kind,
                                                std::optional<std::string_view> schema_version) {
  std::string header = "{";
  const auto add = [&header](std::string_view key, std::optional<std::string_view> raw) {
    if (!raw) return;
    if (header.size() > 1) header += ',';
    header += key;
    header += *raw;
  };
  // In the body's order.
  if (kind && schema_version && kind->data() < schema_version->data()) {
    add("\"kind\":", kind);
    add("\"schema_version\":", schema_version);
  } else {
    add("\"schema_version\":", schema_version);
    add("\"kind\":", kind);
  }
  header += '}';
  return artifact::check_artifact_header(header, artifact::ArtifactKind::recording);
}

// The message of the artifact error in a header check's failure.
std::string artifact_message(const Error& error) {
  const std::vector<ErrorLink>& links = error.links();
  for (auto it = links.rbegin(); it != links.rend(); ++it) {
    if (it->cause && std::holds_alternative<ArtifactError>(*it->cause)) return it->message;
  }
  return links.back().message;
}

// The failure an artifact header check gives the load: only the header
// check's own message is carried, not what the reader found behind it.
Error header_failure(const Error& error) {
  return artifact::invalid_json_error("recording artifact",
                                      json::make_error(artifact_message(error)));
}

// An object body read question by question: is it one JSON value with no
// key of the probe twice, does its header check, are there events.
Status read_object_body_in_steps(Builder& builder, std::string_view body) {
  std::optional<Probe> probe = read_probe(body);
  if (probe) {
    if (probe->kind || probe->schema_version) {
      Result<artifact::Header> header =
          artifact::check_artifact_header(body, artifact::ArtifactKind::recording);
      if (!header.ok()) return header_failure(header.error());
    }
    if (probe->events) return read_events_document(builder, body);
  }
  return read_lines(builder, body);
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

// Decides the form of the trimmed, non-empty body and reads its events.
Status read_body(Builder& builder, std::string_view body) {
  if (body[0] == '{') {
    // One pass over the body decides its form and reads the events of a
    // recording artifact. Only when its events fail to read is the body
    // read again, question by question, for the failure to report.
    ObjectBody read{{builder, {}}, {}, {}};
    json::Reader reader(body, loaded_text());
    Status status = json::read_record(reader, object_body_record, read);
    if (status.ok()) status = reader.finish();
    if (!status.ok()) {
      builder.discard_events();
      if (read.events_failed) return read_object_body_in_steps(builder, body);
      // A body that is not one JSON value, or gives a key twice: lines.
      return read_lines(builder, body);
    }
    // Any artifact header is checked, "events" or not: a stored artifact
    // of another kind must not pass for an empty recording.
    if (given(read.kind) || given(read.schema_version)) {
      Result<artifact::Header> header = check_recording_header(read.kind, read.schema_version);
      if (!header.ok()) return header_failure(header.error());
    }
    if (read.events) return ok_status();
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

// What the load checks of a whole plain text before reading it.
struct TextCheck {
  bool utf8 = true;
  bool lone_surrogate = false;
};

// Checks that `text` is UTF-8 and whether it holds a lone surrogate escape.
TextCheck check_text(std::string_view text) {
  TextCheck check;
  check.utf8 = utf8::is_valid(text);
  if (check.utf8) check.lone_surrogate = has_lone_surrogate(text);
  return check;
}

// Loads a whole recording text that `text` holds, repaired already. Its
// buffer becomes the recording's text; on failure it is handed back in
// `text`, unchanged.
Result<LoadedRecording> load_repaired_text(std::string& text, ByteBudget budget,
                                           bool posthog_lines_only,
                                           const LineStretches& stretches) {
  Builder builder(std::move(text), budget, stretches);
  if (posthog_lines_only) {
    parse_event_lines(builder);
  } else {
    const std::string_view body = text::trim_unicode_space(without_byte_order_mark(builder.text()));
    if (!body.empty()) {
      Status read = read_body(builder, body);
      if (!read.ok()) {
        text = std::move(builder).release_text();
        return std::move(read.error());
      }
    }
  }
  return std::move(builder).finish();
}

Result<LoadedRecording> load_text(std::string text, ByteBudget budget, bool posthog_lines_only,
                                  const LineStretches& stretches) {
  repair_lone_surrogates(text);
  return load_repaired_text(text, budget, posthog_lines_only, stretches);
}

}  // namespace

Result<LoadedRecording> load_recording(std::string_view input, std::uint64_t max_bytes,
                                       const LineStretches& stretches) {
  ByteBudget budget = ByteBudget::of(max_bytes);
  std::string text;
  if (looks_compressed(input)) {
    Result<std::string> inflated = decompress_input(budget, input);
    if (!inflated.ok()) return std::move(inflated.error());
    text = std::move(inflated.value());
    if (!utf8::is_valid(text)) return artifact::not_utf8_error("recording");
  } else {
    if (input.size() > max_bytes) return artifact::too_large_error(max_bytes);
    budget.remaining = max_bytes - input.size();
    system::reserve_big(text, input.size());
    if (!utf8::append_valid(text, input)) return artifact::not_utf8_error("recording");
  }
  return load_text(std::move(text), budget, false, stretches);
}

Result<LoadedRecording> load_recording_taking(std::string& input, std::uint64_t max_bytes,
                                              const LineStretches& stretches) {
  // Compressed input is inflated into a text of its own anyway, and a text
  // that needs repair is repaired in a copy: `input` is never written.
  // A short input is copied as well: it costs nothing, and a short string
  // may keep its bytes inside the string object, which a move rewrites.
  constexpr std::size_t short_input = 4096;
  if (input.size() < short_input || looks_compressed(input) || input.size() > max_bytes) {
    return load_recording(input, max_bytes, stretches);
  }
  const TextCheck check = check_text(input);
  if (!check.utf8) return artifact::not_utf8_error("recording");
  if (check.lone_surrogate) return load_recording(input, max_bytes, stretches);
  ByteBudget budget = ByteBudget::of(max_bytes);
  budget.remaining = max_bytes - input.size();
  return load_repaired_text(input, budget, false, stretches);
}

Result<LoadedRecording> load_recording_from_blobs(std::span<const std::string> blobs,
                                                  std::uint64_t max_bytes,
                                                  const LineStretches& stretches) {
  // Charge the joined size before joining, so oversized snapshots are
  // refused without being copied.
  std::uint64_t remaining = max_bytes;
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    const std::uint64_t separator = i > 0 ? 1 : 0;
    const std::uint64_t size = blobs[i].size();
    if (size > remaining || separator > remaining - size) {
      return artifact::too_large_error(max_bytes);
    }
    remaining -= size + separator;
  }
  std::string text;
  system::reserve_big(text, static_cast<std::size_t>(max_bytes - remaining));
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    if (i > 0) text += '\n';
    if (!utf8::append_valid(text, blobs[i])) return artifact::not_utf8_error("recording");
  }
  return load_text(std::move(text), ByteBudget{remaining, max_bytes}, true, stretches);
}

}  // namespace corvane::recording
