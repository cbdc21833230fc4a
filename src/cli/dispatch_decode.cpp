// The decode pipeline: read the recording input within the byte budget,
// decode it, and write it back as a recording artifact.
#include <optional>
#include <string>
#include <utility>

#include "cli/pipelines.h"
#include "core/recording/recording.h"

namespace corvane::cli {

Status decode_command(DecodeArgs args, std::uint64_t budget) {
  std::optional<std::string> out;
  if (args.output.out) out = args.output.out->string();
  std::optional<std::string_view> target;
  if (out) target = *out;
  return recording::decode_recording_file(args.recording.string(), target, budget);
}

}  // namespace corvane::cli
