// The recording artifact: a loaded recording written back out in one
// normalised, self-describing form (header, source, events with inflated
// data), as `decode` and the PostHog fetch produce it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/artifact/header.h"
#include "core/json/json.h"
#include "core/recording/event_view.h"
#include "core/recording/loaded_recording.h"
#include "core/result.h"

namespace corvane::recording {

// The recording came from a file or standard input: the digest of the input
// bytes exactly as read, before any decompression.
struct FileSource {
  std::string sha256;
  friend bool operator==(const FileSource&, const FileSource&) = default;
};

// The recording was fetched from PostHog.
struct PosthogSource {
  std::string host;
  std::uint64_t project = 0;
  std::string session_id;
  std::vector<std::string> blob_keys;  // as the fetch listed them
  friend bool operator==(const PosthogSource&, const PosthogSource&) = default;
};

using RecordingSource = std::variant<FileSource, PosthogSource>;

// Writes the source object, tagged by "provider".
void serialize_recording_source(const RecordingSource& source, json::Writer& out);

// What the recording writers take. Writing reads the recording and changes
// only its byte budget (inflating compressed fields draws on it).
struct RecordingArtifact {
  artifact::Header header = artifact::header_of(artifact::ArtifactKind::recording);
  RecordingSource source;
  LoadedRecording recording;
};

// Writes the artifact object (without the final newline). Fails when the
// byte budget runs out while inflating an event's data (TooLarge), or when an
// event's data is not exactly one JSON value.
//
// Compressed events are rendered ahead of the writing on helper threads
// (`render_threads` of them; by default as many as the machine has cores to
// spare when there is enough compressed data), with the same result and the
// same first failure as rendering each in turn.
inline constexpr std::size_t automatic_render_threads = static_cast<std::size_t>(-1);
Status serialize_recording_artifact(const RecordingArtifact& artifact, json::Writer& out);
Status serialize_recording_artifact(const RecordingArtifact& artifact, json::Writer& out,
                                    std::size_t render_threads);

// The rendering of a recording's compressed events, started before the
// writing: made as soon as the recording is loaded, its helper threads render
// ahead while the caller finishes other work (the decode pipeline, the digest
// of its input). It serves one writing of the artifact that holds the
// recording it was made for, which must not move or change meanwhile; given
// any other artifact, the writer renders on its own.
class EventRenderer {
 public:
  explicit EventRenderer(const LoadedRecording& recording);
  EventRenderer(const LoadedRecording& recording, std::size_t render_threads);
  EventRenderer(const EventRenderer&) = delete;
  EventRenderer& operator=(const EventRenderer&) = delete;
  ~EventRenderer();

 private:
  struct State;
  std::unique_ptr<State> state_;
  // For the writer: whether this renderer serves a writing of `recording`;
  // it serves one.
  bool serves(const LoadedRecording& recording);
  // The data to write for the recording's next compressed event, its
  // inflations charged to the recording's budget: the rendered text, valid
  // until the next call, or nullopt for the event's own data. TooLarge when
  // the budget runs out, as rendering in turn would have met it.
  Result<std::optional<std::string_view>> next_event_data();
  friend Status serialize_recording_artifact(const RecordingArtifact& artifact, json::Writer& out,
                                             EventRenderer& renderer);
};

Status serialize_recording_artifact(const RecordingArtifact& artifact, json::Writer& out,
                                    EventRenderer& renderer);

// Publishes the artifact to `target` (absent: standard output) and returns
// the digest of the bytes written.
Result<std::string> write_recording_artifact(const RecordingArtifact& artifact,
                                             std::optional<std::string_view> target);
Status write_recording_artifact_only(const RecordingArtifact& artifact,
                                     std::optional<std::string_view> target);
Status write_recording_artifact_only(const RecordingArtifact& artifact,
                                     std::optional<std::string_view> target,
                                     EventRenderer& renderer);
// The digest write_recording_artifact would return, with nothing written.
// Fails like the writer when the byte budget runs out.
Result<std::string> recording_artifact_digest(const RecordingArtifact& artifact);

// The data text written for one event: compressed fields inflated, a
// synthetic screen as the empty screen skeleton, anything else unchanged.
// Fails only with TooLarge; any other failure to render gives the event's
// data text unchanged.
Result<std::string> decoded_event_data(const LoadedRecording& recording, const EventView& view);

// The data written for a synthetic screen: the empty screen skeleton.
std::string_view synthetic_screen_skeleton();

// The rendering behind decoded_event_data, failing with any InputError.
Result<std::string> render_event_data(const LoadedRecording& recording, const EventView& view);

}  // namespace corvane::recording
