// The whole decode of one recording input: read it within the byte budget,
// decode it, and write it back as a recording artifact.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/result.h"

namespace corvane::recording {

// Reads the recording at `input_path` ("-": standard input) within `budget`
// bytes, decodes it and publishes its recording artifact to `target`
// (absent: standard output), with the digest of the input exactly as read as
// its file source. Read, decode and write failures come back unchanged.
Status decode_recording_file(std::string_view input_path, std::optional<std::string_view> target,
                             std::uint64_t budget);

}  // namespace corvane::recording
