// The recordings pipelines: list and fetch.
#include <variant>

#include "cli/pipelines.h"

namespace corvane::cli {

Status recordings_command(RecordingsCommand command, std::uint64_t /*budget*/) {
  constexpr std::string_view names[] = {"recordings list", "recordings fetch"};
  return not_available(names[command.index()]);
}

}  // namespace corvane::cli
