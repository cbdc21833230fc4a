// The command-line definition of corvane: every command, option, default and
// relation, built the same way on every run.
#pragma once

#include <string_view>

#include "cli/parser.h"

namespace corvane::cli {

inline constexpr std::string_view program_version = "0.1.3";
inline constexpr std::string_view openrouter_api_base = "https://openrouter.ai/api/v1";
inline constexpr std::string_view posthog_cloud_host = "https://us.posthog.com";

// The whole definition of the top command, ready for parse_args.
CommandDef build_cli();

// Appends the seven subcommands in display order.
CommandDef define_subcommands(CommandDef cli);

// The shared groups; the only way their options enter a command.
CommandDef define_vocab_args(CommandDef command);
CommandDef define_output_args(CommandDef command);
CommandDef define_network_args(CommandDef command);
CommandDef define_ask_args(CommandDef command);

CommandDef define_run_args(CommandDef command);
CommandDef define_vocab_subcommands(CommandDef vocab);
CommandDef define_recordings_subcommands(CommandDef recordings);

}  // namespace corvane::cli
