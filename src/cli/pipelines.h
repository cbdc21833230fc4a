// One pipeline per command, each in its own dispatch_<command>.cpp so it can
// be written or replaced without touching the dispatcher. Each receives its
// command value (owned) and, where recording input is read, the byte budget.
#pragma once

#include <cstdint>
#include <string_view>

#include "cli/command.h"
#include "core/result.h"

namespace corvane::cli {

Status decode_command(DecodeArgs args, std::uint64_t budget);
Status compile_command(CompileArgs args, std::uint64_t budget);
Status analyze_command(AnalyzeArgs args, std::uint64_t budget);
Status run_command(RunArgs args, std::uint64_t budget);
Status vocab_command(VocabCommand command);
Status recordings_command(RecordingsCommand command, std::uint64_t budget);
Status versions_command();

}  // namespace corvane::cli
