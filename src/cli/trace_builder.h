// Turning a recording into a trace artifact, shared by the compile, analyze
// and run pipelines: the app check, the trace assembly, the timed
// read-decode-compile road of a recording file and the trace writer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/recording/loaded_recording.h"
#include "core/result.h"
#include "core/trace/model.h"
#include "core/vocab/load.h"
#include "core/vocab/model.h"

namespace corvane::cli {

// Succeeds when the vocabulary declares the app `app` (exact name); else
// fails with "the vocabulary has no app {}".
Status require_app(const vocab::Vocabulary& vocabulary, std::string_view app);

// Compiles the recording (consumed) against the vocabulary for `app` and
// assembles the trace artifact: header, compiler version, app, the given
// recording digest, the vocabulary's digest, rows, coverage, visits,
// timeline and TSV. Fails with require_app's error or the compiler's input
// error.
Result<trace::TraceArtifact> build_trace(recording::LoadedRecording recording,
                                         std::string recording_digest,
                                         const vocab::LoadedVocabulary& vocabulary,
                                         std::string_view app);

struct CompileResult {
  std::string recording_digest;  // SHA-256 of the input bytes exactly as read
  trace::TraceArtifact trace;
};

// Reads the recording file ("-": standard input) within `budget` bytes,
// decodes and compiles it. The app is checked before the file is opened.
// With `timings`, writes one JSON line on standard error: {"events",
// "actions", "read_ms", "decode_ms", "compile_ms"}. Read and decode failures
// come back unchanged.
Result<CompileResult> compile_timed(std::string_view recording_path,
                                    const vocab::LoadedVocabulary& vocabulary, std::string_view app,
                                    bool timings, std::uint64_t budget);

// Writes the trace artifact to `out` (published atomically) or to standard
// output.
Status write_trace_artifact_only(const trace::TraceArtifact& trace,
                                 std::optional<std::string_view> out);

}  // namespace corvane::cli
