#include "core/recording/recording_artifact.h"

#include <array>
#include <utility>

#include "core/recording/decompress.h"
#include "core/recording/raw_json.h"
#include "core/recording/decode_text.h"

namespace corvane::recording {

namespace {

constexpr std::string_view skeleton =
    R"({"node":{"id":1,"type":0,"childNodes":[{"id":3,"type":2,"tagName":"html","childNodes":[)"
    R"({"id":4,"type":2,"tagName":"head","childNodes":[]},)"
    R"({"id":5,"type":2,"tagName":"body","childNodes":[)"
    R"({"id":9,"type":2,"tagName":"div","attributes":{"data-corvane-mobile-chrome":"true"},"childNodes":[]},)"
    R"({"id":7,"type":2,"tagName":"div","attributes":{"data-corvane-mobile-chrome":"true"},"childNodes":[]},)"
    R"({"id":11,"type":2,"tagName":"div","attributes":{"data-corvane-mobile-chrome":"true"},"childNodes":[]}]}]}]},)"
    R"("initialOffset":{"top":0,"left":0}})";

// `text` without JSON whitespace at either end.
std::string_view trim_json_whitespace(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\n\r");
  if (first == std::string_view::npos) return std::string_view();
  return text.substr(first, text.find_last_not_of(" \t\n\r") - first + 1);
}

// An event's rendered data: raw JSON to copy (a view into the recording, the
// skeleton, or `owned`), or a value to write compact.
struct Rendered {
  std::string_view raw;
  std::optional<json::Value> value;
};

// Rule 3: a compressed full snapshot given as one string of gzip or zstd
// bytes becomes its inflated JSON text.
Result<std::string> inflate_snapshot(const LoadedRecording& recording, std::string_view data) {
  json::Reader reader(data);
  std::string scratch;
  Result<std::string_view> field = reader.read_string(scratch);
  if (!field.ok()) return std::move(field.error());
  Result<std::string> inflated = decode_compressed_field(recording, field.value());
  if (!inflated.ok()) return inflated;
  if (!is_utf8(inflated.value())) {
    return artifact::not_utf8_error("compressed snapshot");
  }
  Status single = is_single_json_value(inflated.value());
  if (!single.ok()) {
    return artifact::invalid_json_error("compressed snapshot", std::move(single.error()));
  }
  return inflated;
}

// Rule 4: the data re-read as a value, with the compressed members of a
// mutation or style-sheet rule inflated in place.
Result<json::Value> inflate_members(const LoadedRecording& recording, const EventView& view) {
  Result<json::Value> parsed = json::parse(view.data);
  if (!parsed.ok()) {
    return artifact::invalid_json_error("event data", std::move(parsed.error()));
  }
  json::Value value = std::move(parsed.value());
  if (view.event_type != 3 || !value.is_object()) return value;
  const json::Value* source = value.find("source");
  // Only a plain integer counts: no sign, fraction or exponent.
  if (!source || !source->is_number() || source->number_type() != json::NumberType::u64) {
    return value;
  }
  static constexpr std::array<std::string_view, 4> mutation_members{"adds", "removes", "texts",
                                                                    "attributes"};
  std::span<const std::string_view> members;
  if (source->as_u64() == 0) {
    members = mutation_members;
  } else if (source->as_u64() == 8) {
    members = std::span<const std::string_view>(mutation_members).first(2);
  } else {
    return value;
  }
  for (std::string_view name : members) {
    json::Value* member = value.find(name);
    if (!member || !member->is_string()) continue;
    Result<std::string> inflated = decode_compressed_field(recording, member->as_string());
    if (!inflated.ok()) return std::move(inflated.error());
    if (!is_utf8(inflated.value())) {
      return artifact::not_utf8_error("compressed field");
    }
    Result<json::Value> field = json::parse(inflated.value());
    if (!field.ok()) {
      return artifact::invalid_json_error("compressed field", std::move(field.error()));
    }
    *member = std::move(field.value());
  }
  return value;
}

// The first matching rendering rule; any InputError.
Result<Rendered> render(const LoadedRecording& recording, const EventView& view,
                        std::string& owned) {
  if (view.synthetic_screen) return Rendered{skeleton, std::nullopt};
  if (!view.compressed) return Rendered{view.data, std::nullopt};
  if (view.event_type == 2 && !view.data.empty() && view.data[0] == '"') {
    Result<std::string> inflated = inflate_snapshot(recording, view.data);
    if (!inflated.ok()) return std::move(inflated.error());
    owned = std::move(inflated.value());
    return Rendered{owned, std::nullopt};
  }
  Result<json::Value> value = inflate_members(recording, view);
  if (!value.ok()) return std::move(value.error());
  return Rendered{std::string_view(), std::move(value.value())};
}

// decoded_event_data without copies: falls back to the data text unchanged
// on every failure but an exhausted budget.
Result<Rendered> render_or_fallback(const LoadedRecording& recording, const EventView& view,
                                    std::string& owned) {
  Result<Rendered> rendered = render(recording, view, owned);
  if (rendered.ok()) return rendered;
  if (is_too_large(rendered.error())) return std::move(rendered.error());
  return Rendered{view.data, std::nullopt};
}

}  // namespace

std::string_view synthetic_screen_skeleton() { return skeleton; }

Result<std::string> render_event_data(const LoadedRecording& recording, const EventView& view) {
  std::string owned;
  Result<Rendered> rendered = render(recording, view, owned);
  if (!rendered.ok()) return std::move(rendered.error());
  if (rendered.value().value) return json::to_string(*rendered.value().value);
  if (rendered.value().raw.data() == owned.data()) return owned;
  return std::string(rendered.value().raw);
}

Result<std::string> decoded_event_data(const LoadedRecording& recording, const EventView& view) {
  Result<std::string> rendered = render_event_data(recording, view);
  if (rendered.ok() || is_too_large(rendered.error())) return rendered;
  return std::string(view.data);
}

void serialize_recording_source(const RecordingSource& source, json::Writer& out) {
  out.begin_object();
  if (const auto* file = std::get_if<FileSource>(&source)) {
    out.key("provider");
    out.string("file");
    out.key("sha256");
    out.string(file->sha256);
  } else {
    const auto& posthog = std::get<PosthogSource>(source);
    out.key("provider");
    out.string("posthog");
    out.key("host");
    out.string(posthog.host);
    out.key("project");
    out.u64(posthog.project);
    out.key("session_id");
    out.string(posthog.session_id);
    out.key("blob_keys");
    out.begin_array();
    for (const std::string& key : posthog.blob_keys) out.string(key);
    out.end_array();
  }
  out.end_object();
}

Status serialize_recording_artifact(const RecordingArtifact& artifact, json::Writer& out) {
  const LoadedRecording& recording = artifact.recording;
  out.begin_object();
  artifact::serialize_header(artifact.header, out);
  out.key("source");
  serialize_recording_source(artifact.source, out);
  out.key("events");
  out.begin_array();
  std::string owned;
  for (std::size_t i = 0; i < recording.events.size(); ++i) {
    const RecordedEvent& event = recording.events[i];
    const EventView view = event_view_for_writer(recording, i, event);
    Result<Rendered> rendered = render_or_fallback(recording, view, owned);
    if (!rendered.ok()) return std::move(rendered.error());
    std::string_view data = rendered.value().raw;
    // The data must be exactly one JSON value, written without surrounding
    // whitespace. A span of a loaded recording is exactly one value (the
    // loader's invariant), as are the skeleton and a re-encoded value, and
    // inflated snapshot text was checked when it was inflated: only its
    // whitespace is left to drop.
    if (!rendered.value().value && data.data() == owned.data()) {
      data = trim_json_whitespace(data);
    }
    out.begin_object();
    out.key("type");
    out.u64(view.event_type);
    out.key("timestamp");
    out.f64(view.timestamp);
    out.key("data");
    if (rendered.value().value) {
      out.value(*rendered.value().value);
    } else {
      out.raw(data);
    }
    out.key("win");
    out.string(view.window_id);
    out.end_object();
  }
  out.end_array();
  out.end_object();
  return ok_status();
}

Result<std::string> write_recording_artifact(const RecordingArtifact& artifact,
                                             std::optional<std::string_view> target) {
  return artifact::publish_artifact(
      target, [&](json::Writer& out) { return serialize_recording_artifact(artifact, out); });
}

Status write_recording_artifact_only(const RecordingArtifact& artifact,
                                     std::optional<std::string_view> target) {
  Result<std::string> digest = write_recording_artifact(artifact, target);
  if (!digest.ok()) return std::move(digest.error());
  return ok_status();
}

Result<std::string> recording_artifact_digest(const RecordingArtifact& artifact) {
  return artifact::artifact_digest(
      [&](json::Writer& out) { return serialize_recording_artifact(artifact, out); });
}

}  // namespace corvane::recording
