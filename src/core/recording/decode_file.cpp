#include "core/recording/decode_file.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/artifact/artifact.h"
#include "core/recording/loader.h"
#include "core/recording/recording_artifact.h"

namespace corvane::recording {

Status decode_recording_file(std::string_view input_path, std::optional<std::string_view> target,
                             std::uint64_t budget) {
  // The source digest is of the input exactly as read, compressed or not. It
  // is taken on a helper thread while the loader decodes the same bytes: both
  // only read them.
  artifact::InputDigest input_digest;
  Result<std::string> bytes = artifact::read_input(input_path, budget);
  if (!bytes.ok()) return std::move(bytes).error();
  input_digest.complete(bytes.value());
  // The loader takes the input's buffer as the recording's text without
  // writing to it, so the digest can go on reading it.
  Result<LoadedRecording> loaded = load_recording_taking(bytes.value(), budget);
  if (!loaded.ok()) {
    (void)input_digest.finish();
    return std::move(loaded).error();
  }
  RecordingArtifact artifact{
      artifact::header_of(artifact::ArtifactKind::recording),
      FileSource{},
      std::move(loaded).value(),
  };
  // Compressed events start rendering while the digest is finished; the
  // digest is done with the bytes before anything can free them.
  std::optional<EventRenderer> renderer;
  try {
    renderer.emplace(artifact.recording);
  } catch (...) {
    (void)input_digest.finish();
    throw;
  }
  std::get<FileSource>(artifact.source).sha256 = input_digest.finish();
  // What the recording did not take (compressed input, or a text repaired
  // in a copy) can go.
  std::string().swap(bytes.value());
  return write_recording_artifact_only(artifact, target, *renderer);
}

}  // namespace corvane::recording
