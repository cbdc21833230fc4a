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
  // The source digest is of the input exactly as read, compressed or not. It
  // is taken on a helper thread as the input arrives and while the loader
  // decodes the same bytes: both only read them.
  artifact::InputDigest input_digest;
  Result<std::string> bytes = artifact::read_input(args.recording.string(), budget, input_digest);
  if (!bytes.ok()) return std::move(bytes).error();
  input_digest.complete(bytes.value());
  // The loader takes the input's buffer as the recording's text without
  // writing to it, so the digest can go on reading it.
  Result<recording::LoadedRecording> loaded =
      recording::load_recording_taking(bytes.value(), budget);
  if (!loaded.ok()) {
    (void)input_digest.finish();
    return std::move(loaded).error();
  }
  recording::RecordingArtifact artifact{
      artifact::header_of(artifact::ArtifactKind::recording),
      recording::FileSource{},
      std::move(loaded).value(),
  };
  // Compressed events start rendering while the digest is finished; the
  // digest is done with the bytes before anything can free them.
  std::optional<recording::EventRenderer> renderer;
  try {
    renderer.emplace(artifact.recording, recording::EventRenderer::Output::unhashed);
  } catch (...) {
    (void)input_digest.finish();
    throw;
  }
  std::get<recording::FileSource>(artifact.source).sha256 = input_digest.finish();
  // What the recording did not take (compressed input, or a text repaired
  // in a copy) can go.
  std::string().swap(bytes.value());

  std::optional<std::string> target;
  if (args.output.out) target = args.output.out->string();
  return recording::write_recording_artifact_only(artifact, target, *renderer);
}

}  // namespace corvane::cli
