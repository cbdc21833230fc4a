// The compile pipeline: load the vocabulary, read, decode and compile the
// recording, write the trace artifact.
#include <optional>
#include <string>
#include <utility>

#include "cli/pipelines.h"
#include "cli/trace_builder.h"
#include "core/vocab/load.h"

namespace corvane::cli {

Status compile_command(CompileArgs args, std::uint64_t budget) {
  Result<vocab::LoadedVocabulary> vocabulary = vocab::load_vocabulary(args.vocab.vocab.string());
  if (!vocabulary.ok()) return std::move(vocabulary).error();
  Result<CompileResult> compiled =
      compile_timed(args.recording.string(), vocabulary.value(), args.app, args.timings, budget);
  if (!compiled.ok()) return std::move(compiled).error();
  std::optional<std::string> out;
  if (args.output.out) out = args.output.out->string();
  return write_trace_artifact_only(compiled->trace, out);
}

}  // namespace corvane::cli
