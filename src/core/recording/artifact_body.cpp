// A body that is one JSON object read as a recording artifact: the probe of
// its "events", "kind" and "schema_version", the header check, and its
// events going into the builder.
#include "core/recording/artifact_body.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/artifact/artifact.h"
#include "core/json/json.h"
#include "core/json/record.h"
#include "core/recording/decoded_events.h"
#include "core/recording/loader_reading.h"

namespace corvane::recording::loading {

namespace {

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
Result<bool> read_artifact_body_in_steps(Builder& builder, std::string_view body) {
  std::optional<Probe> probe = read_probe(body);
  if (!probe) return false;
  if (probe->kind || probe->schema_version) {
    Result<artifact::Header> header =
        artifact::check_artifact_header(body, artifact::ArtifactKind::recording);
    if (!header.ok()) return header_failure(header.error());
  }
  if (!probe->events) return false;
  Status read = read_events_document(builder, body);
  if (!read.ok()) return std::move(read.error());
  return true;
}

}  // namespace

Result<bool> read_artifact_body(Builder& builder, std::string_view body) {
  // One pass over the body decides whether it is a recording artifact and
  // reads its events. Only when its events fail to read is the body read
  // again, question by question, for the failure to report.
  ObjectBody read{{builder, {}}, {}, {}};
  json::Reader reader(body, loaded_text());
  Status status = json::read_record(reader, object_body_record, read);
  if (status.ok()) status = reader.finish();
  if (!status.ok()) {
    builder.discard_events();
    if (read.events_failed) return read_artifact_body_in_steps(builder, body);
    return false;  // not one JSON value, or a key given twice
  }
  // Any artifact header is checked, "events" or not: a stored artifact of
  // another kind must not pass for an empty recording.
  if (given(read.kind) || given(read.schema_version)) {
    Result<artifact::Header> header = check_recording_header(read.kind, read.schema_version);
    if (!header.ok()) return header_failure(header.error());
  }
  return read.events;
}

}  // namespace corvane::recording::loading
