/*
 * Writes a loaded recording as the artifact's JSON object: its header, its source, then one object
 * per event with type, timestamp, raw data and window id. Synthetic screen events get the fixed
 * skeleton as their data. Uncompressed events get their stored span. Compressed events take their
 * data, in event order, from an EventRenderer, one call per compressed event. A renderer therefore
 * serves one writing of the recording it was made for; given any other, a fresh one is made.
 * Writing to a target, writing without a hash, and the digest all run this same serialization.
 */
#include "core/recording/recording_artifact.h"

#include <optional>
#include <utility>

#include "core/artifact/digest.h"
#include "core/artifact/publish.h"

namespace corvane::recording {

namespace {

// The full-snapshot data written for every event marked as a synthetic screen, and also handed out
// by synthetic_screen_skeleton.
constexpr std::string_view skeleton =
    R"({"node":{"id":1,"type":0,"childNodes":[{"id":3,"type":2,"tagName":"html","childNodes":[)"
    R"({"id":4,"type":2,"tagName":"head","childNodes":[]},)"
    R"({"id":5,"type":2,"tagName":"body","childNodes":[)"
    R"({"id":9,"type":2,"tagName":"div","attributes":{"data-corvane-mobile-chrome":"true"},"childNodes":[]},)"
    R"({"id":7,"type":2,"tagName":"div","attributes":{"data-corvane-mobile-chrome":"true"},"childNodes":[]},)"
    R"({"id":11,"type":2,"tagName":"div","attributes":{"data-corvane-mobile-chrome":"true"},"childNodes":[]}]}]}]},)"
    R"("initialOffset":{"top":0,"left":0}})";

// The data goes in raw, unchecked, so the caller must pass exactly one JSON value. Keys are
// written in the order type, timestamp, data, win.
void write_event(json::Writer& out, const EventView& view, std::string_view data) {
  out.begin_object();
  out.key("type");
  out.u64(view.event_type);
  out.key("timestamp");
  out.f64(view.timestamp);
  out.key("data");
  out.raw(data);
  out.key("win");
  out.string(view.window_id);
  out.end_object();
}

}  // namespace

std::string_view synthetic_screen_skeleton() { return skeleton; }

void serialize_recording_source(const RecordingSource& source, json::Writer& out) {
  out.begin_object();
  // Any source that is not a FileSource is read as a PosthogSource. Its blob keys are written in
  // their stored order.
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
  return serialize_recording_artifact(artifact, out, automatic_render_threads);
}

Status serialize_recording_artifact(const RecordingArtifact& artifact, json::Writer& out,
                                    std::size_t render_threads) {
  // A renderer is made for this recording with the thread count given, and it is used for this one
  // writing.
  EventRenderer renderer(artifact.recording, render_threads);
  return serialize_recording_artifact(artifact, out, renderer);
}

Status serialize_recording_artifact(const RecordingArtifact& artifact, json::Writer& out,
                                    EventRenderer& renderer) {
  // A renderer serves one writing of the recording it was made for.
  if (!renderer.serves(artifact.recording)) {
    // The renderer passed in is left unused; a new one on automatic threads does the writing.
    return serialize_recording_artifact(artifact, out, automatic_render_threads);
  }
  const LoadedRecording& recording = artifact.recording;
  out.begin_object();
  artifact::serialize_header(artifact.header, out);
  out.key("source");
  serialize_recording_source(artifact.source, out);
  out.key("events");
  out.begin_array();

  for (std::size_t i = 0; i < recording.events.size(); ++i) {
    // Once the output has failed nothing more reaches it, and its failure
    // is the one reported.
    if (out.failed()) break;
    const RecordedEvent& event = recording.events[i];
    const EventView view = event_view_for_writer(recording, i, event);
    if (view.synthetic_screen) {
      write_event(out, view, skeleton);
      continue;
    }
    if (!view.compressed) {
      // A span of a loaded recording is exactly one JSON value without
      // surrounding whitespace (the loader's invariant).
      write_event(out, view, view.data);
      continue;
    }
    // Called once for each compressed event, in event order, so skipping a call would shift every
    // later event's data. An empty result falls back to the stored span. An error returns at once,
    // leaving the array and object unclosed.
    Result<std::optional<std::string_view>> data = renderer.next_event_data();
    if (!data.ok()) return std::move(data.error());
    // Rendered data is one JSON value without surrounding whitespace: a
    // re-encoded value, or inflated snapshot text checked and trimmed.
    write_event(out, view, data.value() ? *data.value() : view.data);
  }
  out.end_array();
  out.end_object();
  return ok_status();
}

Result<std::string> write_recording_artifact(const RecordingArtifact& artifact,
                                             std::optional<std::string_view> target) {
  // The serialization uses a renderer on automatic threads, made inside the two-argument overload.
  return artifact::publish_artifact(
      target, [&](json::Writer& out) { return serialize_recording_artifact(artifact, out); });
}

Status write_recording_artifact_only(const RecordingArtifact& artifact,
                                     std::optional<std::string_view> target) {
  // A renderer with its default thread count, used only for this writing.
  EventRenderer renderer(artifact.recording);
  return write_recording_artifact_only(artifact, target, renderer);
}

Status write_recording_artifact_only(const RecordingArtifact& artifact,
                                     std::optional<std::string_view> target,
                                     EventRenderer& renderer) {
  return artifact::publish_artifact_unhashed(target, [&](json::Writer& out) {
    return serialize_recording_artifact(artifact, out, renderer);
  });
}

Result<std::string> recording_artifact_digest(const RecordingArtifact& artifact) {
  // The artifact is serialized as write_recording_artifact does, but into the digest's writer
  // rather than a target.
  return artifact::artifact_digest(
      [&](json::Writer& out) { return serialize_recording_artifact(artifact, out); });
}

}  // namespace corvane::recording
