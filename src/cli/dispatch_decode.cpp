// The decode pipeline.
#include "cli/pipelines.h"

namespace corvane::cli {

Status decode_command(DecodeArgs /*args*/, std::uint64_t /*budget*/) { return not_available("decode"); }

}  // namespace corvane::cli
