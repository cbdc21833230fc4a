// The decode pipeline: read the recording input within the byte budget,
// decode it, and write it back as a recording artifact.
#include <optional>
#include <string>
#include <utility>

#include "cli/pipelines.h"
#include "core/artifact/artifact.h"
#include "core/recording/recording.h"

namespace corvane::cli {

Status decode_command(DecodeArgs args, std::uint64_t budget) {
  Result<std::string> bytes = artifact::read_input(args.recording.string(), budget);
  if (!bytes.ok()) return std::move(bytes).error();
  // The source digest is of the input exactly as read, compressed or not.
  std::string digest = artifact::sha256_hex(bytes.value());
  Result<recording::LoadedRecording> loaded = recording::load_recording(bytes.value(), budget);
  if (!loaded.ok()) return std::move(loaded).error();
  // The decoded recording holds the text it needs; the input can go.
  std::string().swap(bytes.value());

  recording::RecordingArtifact artifact{
      artifact::header_of(artifact::ArtifactKind::recording),
      recording::FileSource{std::move(digest)},
      std::move(loaded).value(),
  };
  std::optional<std::string> target;
  if (args.output.out) target = args.output.out->string();
  return recording::write_recording_artifact_only(artifact, target);
}

}  // namespace corvane::cli
