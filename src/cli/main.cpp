// The corvane executable: everything but the process set-up is in the cli
// library, so tests can drive it in-process.
#include <csignal>
#include <string>
#include <vector>

#include "cli/program.h"
#include "core/system/allocator.h"

int main(int argc, char** argv) {
  corvane::system::configure_allocator();
  // A closed output pipe must surface as a write error, not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc > 0 ? argc : 0));
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  return corvane::cli::run_program(args);
}
