// The decode pipeline: read the recording input within the byte budget,
// decode it, and write it back as a recording artifact.
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "cli/pipelines.h"
#include "core/artifact/artifact.h"
#include "core/recording/recording.h"

namespace corvane::cli {

Status decode_command(DecodeArgs args, std::uint64_t budget) {
  Result<std::string> bytes = artifact::read_input(args.recording.string(), budget);
  if (!bytes.ok()) return std::move(bytes).error();
  // The source digest is of the input exactly as read, compressed or not.
  // It is taken on a second thread while the loader decodes the same bytes:
  // both only read them.
  std::string digest;
  const std::string_view input = bytes.value();
  std::optional<std::thread> hashing;
  try {
    hashing.emplace([&digest, input] { digest = artifact::sha256_hex(input); });
  } catch (const std::system_error&) {
    digest = artifact::sha256_hex(input);  // no thread to be had: in turn
  }
  // The loader takes the input's buffer as the recording's text without
  // writing to it, so the hashing thread can go on reading it.
  Result<recording::LoadedRecording> loaded = recording::load_recording_taking(bytes.value(), budget);
  if (!loaded.ok()) {
    if (hashing) hashing->join();
    return std::move(loaded).error();
  }
  recording::RecordingArtifact artifact{
      artifact::header_of(artifact::ArtifactKind::recording),
      recording::FileSource{},
      std::move(loaded).value(),
  };
  // Compressed events start rendering while the digest is finished; the
  // artifact is written once it is known.
  recording::EventRenderer renderer(artifact.recording, recording::EventRenderer::Output::unhashed);
  if (hashing) hashing->join();
  std::get<recording::FileSource>(artifact.source).sha256 = std::move(digest);
  // What the recording did not take (compressed input, or a text repaired
  // in a copy) can go.
  std::string().swap(bytes.value());

  std::optional<std::string> target;
  if (args.output.out) target = args.output.out->string();
  return recording::write_recording_artifact_only(artifact, target, renderer);
}

}  // namespace corvane::cli
