// The command value: every parsed command line becomes one of these, with
// each option in a typed field. Pipelines look only at this value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/parser.h"
#include "core/result.h"

namespace corvane::cli {

using Path = std::filesystem::path;

// Shared option groups.
struct Vocab {
  Path vocab;
};

struct Output {
  std::optional<Path> out;  // absent: standard output
};

struct Network {
  std::uint64_t timeout = 0;  // seconds
};

struct Ask {
  std::optional<Path> context;
  std::optional<Path> system_prompt;
  bool prepare_only = false;
  std::optional<std::string> model;
  std::string openrouter_url;
};

struct PostHog {
  std::uint64_t project = 0;
  std::string host;
};

struct DecodeArgs {
  Path recording;  // "-" for standard input
  Output output;
};

struct CompileArgs {
  Path recording;  // "-" for standard input
  Vocab vocab;
  std::string app;
  bool timings = false;
  Output output;
};

struct AnalyzeArgs {
  std::optional<Path> trace;
  std::optional<Path> recording;
  std::optional<std::string> app;
  Vocab vocab;
  std::optional<std::size_t> visit;
  std::optional<Path> response;
  Ask ask;
  Network network;
  Output output;
};

struct RunArgs {
  std::optional<std::string> session;
  std::optional<Path> recording;
  std::optional<std::uint64_t> project;
  std::string host;
  std::size_t max_requests = 0;
  std::uint64_t max_wait = 0;  // seconds
  Vocab vocab;
  std::string app;
  std::optional<std::size_t> visit;
  std::optional<Path> save_recording;
  std::optional<Path> save_trace;
  std::optional<Path> previous;
  Ask ask;
  Network network;
  Output output;
};

struct VocabBuildArgs {
  Path config;
  std::vector<Path> sources;  // in the order given, at least one
  std::optional<Path> candidate;
  std::optional<std::string> model;
  std::optional<std::string> source_revision;
  std::string openrouter_url;
  Network network;
  Output output;
};

struct VocabCheckArgs {
  Vocab vocab;
  std::optional<Path> extract;
  bool strict = false;
  Output output;
};

struct VocabExtractArgs {
  std::string app;
  Path root;
  Path routes;
  Output output;
};

using VocabCommand = std::variant<VocabBuildArgs, VocabCheckArgs, VocabExtractArgs>;

// Options of `recordings list`.
struct List {
  std::optional<std::uint64_t> project;
  std::optional<std::string> host;  // absent: the command picks the host
  std::optional<std::string> since;
  std::optional<std::string> until;
  std::size_t limit = 0;
  std::optional<std::string> cursor;
  Network network;
  Output output;
};

// Options of `recordings fetch`.
struct Fetch {
  PostHog posthog;
  std::string session;
  std::size_t max_requests = 0;
  std::uint64_t max_wait = 0;  // seconds
  Network network;
  Output output;
};

using RecordingsCommand = std::variant<List, Fetch>;

struct VersionsArgs {};

using CliCommand = std::variant<DecodeArgs, CompileArgs, AnalyzeArgs, RunArgs, VocabCommand,
                                RecordingsCommand, VersionsArgs>;

// The parsed top command.
struct Cli {
  CliCommand command;
  std::uint64_t max_input_mib = 0;
};

// Turns the top matches into the command value. Fails with an ArgumentError
// ("a subcommand is required but one was not provided", "the subcommand '{}'
// wasn't recognized", "the following required argument was not provided: {}")
// when the matches and the definition disagree; values are moved out.
Result<CliCommand> read_command(ArgMatches& matches);

Result<Ask> read_ask_args(ArgMatches& matches);
Result<Network> read_network_args(ArgMatches& matches);
Result<Output> read_output_args(ArgMatches& matches);

}  // namespace corvane::cli
