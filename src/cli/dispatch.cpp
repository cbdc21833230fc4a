/*
 * Turns --max-input-mib into a byte budget and routes the parsed command variant to its pipeline,
 * passing the budget to every pipeline except vocab and versions.
 */
#include "cli/dispatch.h"

#include <type_traits>
#include <utility>
#include <variant>

#include "cli/pipelines.h"

namespace corvane::cli {

Result<std::uint64_t> byte_budget(std::uint64_t max_input_mib) {
  // 2^44 MiB is 2^64 bytes: the first value whose byte count would wrap.
  constexpr std::uint64_t limit = std::uint64_t{1} << 44;
  // 2^44 MiB shifted left by 20 needs 64 bits plus one, so it would wrap; the largest accepted
  // value, 2^44 - 1, gives 2^64 - 2^20 bytes.
  if (max_input_mib >= limit) return Error::plain("--max-input-mib is too large");
  return max_input_mib << 20;
}

Status dispatch_command(Cli cli) {
  // Checked before dispatch, so a too-large value fails every command, including versions and
  // vocab, which never use the budget.
  Result<std::uint64_t> budget = byte_budget(cli.max_input_mib);
  if (!budget.ok()) return std::move(budget).error();
  const std::uint64_t bytes = budget.value();
  return std::visit(
      [bytes](auto&& command) -> Status {
        using T = std::decay_t<decltype(command)>;
        if constexpr (std::is_same_v<T, DecodeArgs>) {
          return decode_command(std::move(command), bytes);
        } else if constexpr (std::is_same_v<T, CompileArgs>) {
          return compile_command(std::move(command), bytes);
        } else if constexpr (std::is_same_v<T, AnalyzeArgs>) {
          return analyze_command(std::move(command), bytes);
        } else if constexpr (std::is_same_v<T, RunArgs>) {
          return run_command(std::move(command), bytes);
        } else if constexpr (std::is_same_v<T, VocabCommand>) {
          return vocab_command(std::move(command));
        } else if constexpr (std::is_same_v<T, RecordingsCommand>) {
          return recordings_command(std::move(command), bytes);
        } else {
          // The final branch asserts the last alternative, so adding an alternative to CliCommand
          // without a branch here fails to compile.
          static_assert(std::is_same_v<T, VersionsArgs>);
          return versions_command();
        }
      },
      std::move(cli.command));
}

}  // namespace corvane::cli
