// The analyze pipeline.
#include "cli/pipelines.h"

namespace corvane::cli {

Status analyze_command(AnalyzeArgs /*args*/, std::uint64_t /*budget*/) { return not_available("analyze"); }

}  // namespace corvane::cli
