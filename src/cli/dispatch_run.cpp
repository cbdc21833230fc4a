// The run pipeline.
#include "cli/pipelines.h"

namespace corvane::cli {

Status run_command(RunArgs /*args*/, std::uint64_t /*budget*/) { return not_available("run"); }

}  // namespace corvane::cli
