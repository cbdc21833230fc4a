#include "cli/program.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string_view>
#include <utility>

#include "cli/command.h"
#include "cli/definition.h"
#include "cli/dispatch.h"
#include "cli/parser.h"
#include "cli/report.h"
#include "core/text/unicode_space.h"

namespace corvane::cli {
namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void write_all(std::FILE* stream, std::string_view text) {
  // Help on a closed pipe is not worth a failure: the status stays 0.
  (void)std::fwrite(text.data(), 1, text.size(), stream);
  (void)std::fflush(stream);
}

// Writes the failure line in one write and returns its exit status.
int report(std::string_view text, bool retryable, int status) {
  write_all(stderr, failure_line(text, retryable));
  return status;
}

// A parse or argument-reading failure: its plain rendering without trailing
// white space, never retryable.
int report_parse_error(const ParseError& error, const CommandDef& root) {
  const std::string text = error.render(root, /*styled=*/false);
  return report(text::trim_end_unicode_space(text), false, exit_usage);
}

}  // namespace

ColorEnv ColorEnv::from_process() {
  return ColorEnv{env("NO_COLOR"), env("CLICOLOR"), env("CLICOLOR_FORCE"), env("TERM")};
}

bool color_enabled(const ColorEnv& e, bool is_terminal) {
  if (e.no_color && !e.no_color->empty()) return false;
  if (e.clicolor_force && !e.clicolor_force->empty() && *e.clicolor_force != "0") return true;
  if (e.clicolor && *e.clicolor == "0") return false;
  // On a terminal: one that says it has colours, or any terminal when
  // CLICOLOR (set, not "0") says colours are supported.
  const bool term_has_color = e.term && *e.term != "dumb";
  return is_terminal && (term_has_color || e.clicolor.has_value());
}

int run_program(std::span<const std::string> args) {
  const CommandDef definition = build_cli();
  const std::span<const std::string> words = args.empty() ? args : args.subspan(1);
  ParseResult parsed = parse_args(definition, words);
  if (!parsed.ok()) {
    const ParseError& error = parsed.error();
    if (!error.is_display_request()) return report_parse_error(error, definition);
    const bool styled = color_enabled(ColorEnv::from_process(), ::isatty(STDOUT_FILENO) == 1);
    write_all(stdout, error.render(definition, styled));
    return exit_success;
  }
  ArgMatches& matches = parsed.matches();

  // The definition gives --max-input-mib a default, so it is absent only if
  // definition and reading disagree.
  Result<std::optional<std::uint64_t>> max_input_mib = matches.take_number("max_input_mib");
  std::optional<Error> read_failure;
  if (!max_input_mib.ok()) {
    read_failure = std::move(max_input_mib).error();
  } else if (!max_input_mib->has_value()) {
    read_failure =
        Error(ArgumentError{}, "the following required argument was not provided: max_input_mib");
  }
  std::optional<Result<CliCommand>> command;
  if (!read_failure) {
    command.emplace(read_command(matches));
    if (!command->ok()) read_failure = std::move(*command).error();
  }
  if (read_failure) {
    // Rendered like the parser's own errors, against a fresh definition of
    // the top command.
    const CommandDef fresh = build_cli();
    const ParseError error = ParseError::error({}, {{read_failure->chain_text()}});
    return report_parse_error(error, fresh);
  }

  Status outcome = [&]() -> Status {
    // Memory running out is a failure like any other: one failure line, not
    // an abort.
    try {
      return dispatch_command(Cli{std::move(*command).value(), **max_input_mib});
    } catch (const std::bad_alloc&) {
      return Error::plain("out of memory");
    }
  }();
  if (outcome.ok()) return exit_success;
  const Error& failure = outcome.error();
  const bool retryable = is_retryable(failure);
  return report(failure.chain_text(), retryable, exit_status(failure));
}

}  // namespace corvane::cli
