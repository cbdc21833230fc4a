// The versions pipeline.
#include "cli/pipelines.h"

namespace corvane::cli {

Status versions_command() { return not_available("versions"); }

}  // namespace corvane::cli
