// The recording loader on raw bytes: every form it recognises (plain JSON,
// event lines, PostHog snapshot lines, mobile wireframes, a recording
// artifact, and gzip or zstd content that is usually corrupt), then decoding,
// compiling and writing what loads.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  corvane::fuzz::exercise_recording(corvane::fuzz::as_text(data, size));
  return 0;
}
