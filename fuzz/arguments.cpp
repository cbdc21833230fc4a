// The argument parser over the whole command-line definition: the input is
// the arguments separated by NUL bytes (as in /proc/self/cmdline). What
// parses is read as a command; what does not is rendered as the error, help
// or version text the user would see.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "cli/definition.h"
#include "cli/parser.h"
#include "fuzz_support.h"

namespace cli = corvane::cli;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const cli::CommandDef root = cli::build_cli();
  const std::string_view text = corvane::fuzz::as_text(data, size);
  std::vector<std::string> args;
  std::size_t at = 0;
  while (at <= text.size() && !text.empty()) {
    const std::size_t nul = text.find('\0', at);
    const std::size_t end = nul == std::string_view::npos ? text.size() : nul;
    args.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  cli::ParseResult parsed = cli::parse_args(root, args);
  if (parsed.ok()) {
    (void)cli::read_command(parsed.matches());
  } else {
    (void)parsed.error().render(root, size > 0 && data[0] % 2 == 0);
  }
  return 0;
}
