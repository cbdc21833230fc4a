// The versions pipeline: what decides whether a stored artifact or analysis
// can still be used by this build, as one JSON line on standard output.
#include "cli/pipelines.h"
#include "core/analysis/analysis.h"
#include "core/artifact/artifact.h"
#include "core/prompts/prompts.h"
#include "core/trace/trace.h"

namespace corvane::cli {

Status versions_command() {
  artifact::VersionSources sources;
  sources.program_version = CORVANE_VERSION;
  sources.compiler_version = trace::compiler_version;
  sources.gate_version = analysis::gate_version;
  sources.system_prompt = prompts::narrate_system_prompt_text();
  sources.schema_text = prompts::response_schema_text();
  return artifact::write_versions(artifact::build_versions(sources));
}

}  // namespace corvane::cli
