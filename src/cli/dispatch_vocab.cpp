// The vocab pipelines: build, check and extract.
#include <variant>

#include "cli/pipelines.h"

namespace corvane::cli {

Status vocab_command(VocabCommand command) {
  constexpr std::string_view names[] = {"vocab build", "vocab check", "vocab extract"};
  return not_available(names[command.index()]);
}

}  // namespace corvane::cli
