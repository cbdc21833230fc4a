// What the fuzz harnesses share: the byte budget every reader gets, the
// input as text, a failed invariant as a crash, and the recording pipeline
// that the two recording harnesses drive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/recording/recording.h"

namespace corvane::fuzz {

// The byte budget handed to every reader that takes one: small enough that a
// compressed input reaches it quickly, large enough for every seed.
inline constexpr std::uint64_t budget_bytes = std::uint64_t{1} << 20;

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// Reports a broken invariant and aborts, which libFuzzer records as a crash
// with the input that caused it.
[[noreturn]] void fail(std::string_view what);

// Loads `input` as a recording within the budget and then does everything a
// command does with a loaded recording: every event decoded and rendered,
// the trace compiled against a small vocabulary, the recording artifact
// written (in memory, on this thread).
void exercise_recording(std::string_view input);
// The same for a recording already loaded.
void exercise_loaded(recording::LoadedRecording rec);

}  // namespace corvane::fuzz
