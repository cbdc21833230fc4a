// The compile pipeline: load the vocabulary, read, decode and compile the
// recording, write the trace artifact.
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "cli/pipelines.h"
#include "core/json/json.h"
#include "core/trace/compiler/compiler.h"
#include "core/trace/trace.h"
#include "core/vocab/load.h"

namespace corvane::cli {
namespace {

// One JSON line on standard error: {"events", "actions", "read_ms",
// "decode_ms", "compile_ms"}.
void write_timings(const trace::compiler::CompileTimings& timings) {
  // Builds the whole line in memory first, so the timings reach standard error in one fwrite call
  // and form a single line.
  std::string line;
  json::Writer writer(line);
  writer.begin_object();
  writer.key("events");
  writer.u64(timings.events);
  writer.key("actions");
  writer.u64(timings.actions);
  writer.key("read_ms");
  writer.f64(timings.read_ms);
  writer.key("decode_ms");
  writer.f64(timings.decode_ms);
  writer.key("compile_ms");
  writer.f64(timings.compile_ms);
  writer.end_object();
  (void)writer.finish();
  line += '\n';
  // The flush makes sure the line is out before the command goes on to write the trace artifact.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

// Each step returns its error as the command's status at once. A failed vocabulary load never
// opens the recording, and a failed compile writes neither timings nor an artifact.
Status compile_command(CompileArgs args, std::uint64_t budget) {
  Result<vocab::LoadedVocabulary> vocabulary = vocab::load_vocabulary(args.vocab.vocab.string());
  if (!vocabulary.ok()) return std::move(vocabulary).error();
  Result<trace::compiler::CompiledRecording> compiled = trace::compiler::compile_recording_file(
      args.recording.string(), vocabulary.value(), args.app, budget);
  if (!compiled.ok()) return std::move(compiled).error();
  // Timings are written only after a successful compile and before the artifact.
  if (args.timings) write_timings(compiled->timings);
  // out owns the path text that target views, so target stays valid until the write returns.
  // Without --out, target stays nullopt.
  std::optional<std::string> out;
  if (args.output.out) out = args.output.out->string();
  std::optional<std::string_view> target;
  if (out) target = *out;
  return trace::write_trace_artifact_only(compiled->trace, target);
}

}  // namespace corvane::cli
