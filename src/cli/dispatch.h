// Runs the one command the user asked for.
#pragma once

#include <cstdint>

#include "cli/command.h"
#include "core/result.h"

namespace corvane::cli {

// --max-input-mib as a byte count: max_input_mib << 20. Values of 2^44 MiB or
// more fail with "--max-input-mib is too large"; 0 gives a budget of 0 bytes.
Result<std::uint64_t> byte_budget(std::uint64_t max_input_mib);

// Computes the byte budget before anything else, then runs the command's
// pipeline. Returns success or the one failure; prints no failure itself.
Status dispatch_command(Cli cli);

}  // namespace corvane::cli
