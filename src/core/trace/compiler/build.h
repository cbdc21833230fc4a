// From a recording to a trace artifact, shared by the compile, analyze and
// run commands: the app check, the trace assembly, and the measured
// read-decode-compile road of a recording file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/recording/loaded_recording.h"
#include "core/result.h"
#include "core/trace/model.h"
#include "core/vocab/load.h"
#include "core/vocab/model.h"

namespace corvane::trace::compiler {

// Succeeds when the vocabulary declares the app `app` (exact name); else
// fails with "the vocabulary has no app {}".
Status require_app(const vocab::Vocabulary& vocabulary, std::string_view app);

// Compiles the recording (consumed) against the vocabulary for `app` and
// assembles the trace artifact: header, compiler version, app, the given
// recording digest, the vocabulary's digest, rows, coverage, visits,
// timeline and TSV. Fails with require_app's error or the compiler's input
// error.
Result<TraceArtifact> build_trace(recording::LoadedRecording recording,
                                  std::string recording_digest,
                                  const vocab::LoadedVocabulary& vocabulary, std::string_view app);

// How long each stage of compile_recording_file took, in milliseconds
// (fractions kept), and what it counted.
struct CompileTimings {
  std::uint64_t events = 0;   // decoded events
  std::uint64_t actions = 0;  // trace rows
  double read_ms = 0;
  double decode_ms = 0;
  double compile_ms = 0;
};

struct CompiledRecording {
  std::string recording_digest;  // SHA-256 of the input bytes exactly as read
  TraceArtifact trace;
  CompileTimings timings;
};

// Reads the recording file ("-": standard input) within `budget` bytes,
// decodes and compiles it. The app is checked before the file is opened.
// Read and decode failures come back unchanged.
Result<CompiledRecording> compile_recording_file(std::string_view recording_path,
                                                 const vocab::LoadedVocabulary& vocabulary,
                                                 std::string_view app, std::uint64_t budget);

}  // namespace corvane::trace::compiler
