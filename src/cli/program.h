// The program as a whole: arguments in, exit status out.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace corvane::cli {

// The colour variables as the environment holds them (nullopt: unset).
struct ColorEnv {
  std::optional<std::string> no_color;
  std::optional<std::string> clicolor;
  std::optional<std::string> clicolor_force;
  std::optional<std::string> term;

  static ColorEnv from_process();
};

// Whether help text written to a stream is styled: never with a non-empty
// NO_COLOR; always with CLICOLOR_FORCE set to anything but "" or "0"; never
// with CLICOLOR=0; else only on a terminal, and there when TERM is set and
// not "dumb" or when CLICOLOR is set (to anything but "0").
bool color_enabled(const ColorEnv& env, bool is_terminal);

// Parses `args` (argv, program name first), runs the command and returns the
// exit status: 0 on success and after help or version output, 2 for argument
// and usage errors, 75 for retryable failures, 1 otherwise. Help and version
// go to standard output; a failure is one JSON line on standard error.
int run_program(std::span<const std::string> args);

}  // namespace corvane::cli
