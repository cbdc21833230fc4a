/*
 * Builds the whole command-line tree: a top command with one global option and seven subcommands,
 * each made by a helper that takes a CommandDef by value, appends options or subcommands, and
 * hands it back. Shared option groups (vocabulary, output, network, ask) enter commands only
 * through their helpers, so every command that uses a group gets the same option names, help texts
 * and defaults. Relations between options (required, required-unless, conflicts-with, requires)
 * are declared here for the parser. build_cli adds the global option, then the subcommands, and
 * calls propagate_globals only after the tree is complete.
 */
#include "cli/definition.h"

#include <cstdint>
#include <string>
#include <utility>

namespace corvane::cli {
namespace {

// Numeric defaults are formatted once and then shared by every definition.
template <std::uint64_t value>
const std::string& default_text() {
  // One function-local static exists per distinct template argument, so default_text<50>() is
  // formatted to "50" on its first call and the same string is returned afterwards; the static's
  // initialization is thread-safe under C++11.
  static const std::string text = std::to_string(value);
  return text;
}

CommandDef command(std::string_view name, std::string_view about) {
  // The views are copied into owned strings, so the returned definition does not depend on the
  // lifetime of the caller's text.
  CommandDef c;
  c.name = std::string(name);
  c.about = std::string(about);
  return c;
}

// A command that only groups subcommands: it needs one and shows its help
// when nothing follows it.
void require_subcommand(CommandDef& c) {
  // Used for the top command, vocab and recordings, none of which has options of its own to act
  // on.
  c.subcommand_required = true;
  c.help_when_no_arguments = true;
}

// Shared so the same option reads identically wherever it appears: recording_help in decode,
// compile and analyze, model_help in the ask group and in vocab build.
constexpr std::string_view recording_help = "Recording file, or `-` for standard input";
constexpr std::string_view model_help = "OpenRouter model id. Requires OPENROUTER_API_KEY";

CommandDef define_decode() {
  CommandDef c = command("decode", "Normalize a recording file into a recording artifact");
  c.add(make_option("recording", ValueKind::path, recording_help).set_required());
  return define_output_args(std::move(c));
}

CommandDef define_compile() {
  CommandDef c = command(
      "compile", "Compile a recording into a trace against a pinned vocabulary. No network");
  c.add(make_option("recording", ValueKind::path, recording_help).set_required());
  // Adds a required --vocab between the command's own options.
  c = define_vocab_args(std::move(c));
  c.add(make_option("app", ValueKind::text, "Vocabulary app the recording belongs to")
            .set_required());
  c.add(make_option("timings", ValueKind::flag, "Report stage timings on stderr"));
  return define_output_args(std::move(c));
}

CommandDef define_analyze() {
  CommandDef c = command(
      "analyze",
      "Analyze a trace: prepare the model request, validate a given response, or call a model");
  // Required unless --recording is given, and in conflict with it: analyze takes exactly one of
  // the two, and giving neither or both is refused when parsing.
  c.add(make_option("trace", ValueKind::path, "Trace file, or `-` for standard input")
            .set_required_unless("recording")
            .set_conflicts_with("recording"));
  // A recording is compiled against a vocabulary app, so it cannot be given without --app.
  c.add(make_option("recording", ValueKind::path,
                    "Compile this recording first (`-` for standard input; requires --app)")
            .set_requires("app"));
  // Optional here; when it is given alongside --trace, analyze_command compares it with the app
  // stored in the trace and fails if they differ.
  c.add(make_option("app", ValueKind::text, "The trace's app; with --trace, checked against it"));
  c = define_vocab_args(std::move(c));
  c.add(make_option("visit", ValueKind::count,
                    "Analyze one visit of the trace (see its `visits`) instead of all of it"));
  // A response is text to validate, which cannot be combined with only preparing a request; beside
  // --model the response is used and no model is called.
  c.add(make_option("response", ValueKind::path,
                    "Validate this model response instead of calling a model. Takes precedence "
                    "over --model")
            .set_conflicts_with("prepare_only"));
  c = define_ask_args(std::move(c));
  c = define_network_args(std::move(c));
  return define_output_args(std::move(c));
}

CommandDef define_run() {
  CommandDef c = command(
      "run", "Fetch (or read), compile, and analyze every visit with user gestures, in one step");
  // All of run's options live in define_run_args, which is declared in the header as well.
  return define_run_args(std::move(c));
}

CommandDef define_vocab() {
  CommandDef c = command("vocab", "Build or check vocabulary snapshots");
  c = define_vocab_subcommands(std::move(c));
  require_subcommand(c);
  return c;
}

CommandDef define_recordings() {
  CommandDef c =
      command("recordings", "Discover and fetch recordings from PostHog. Requires POSTHOG_API_KEY");
  c = define_recordings_subcommands(std::move(c));
  require_subcommand(c);
  return c;
}

CommandDef define_versions() {
  return command("versions",
                 "Print the versions this build writes: artifact shapes, the compiler, the answer "
                 "gate and the narration prompt. Compare a stored artifact's against them to "
                 "decide what to redo");
}

}  // namespace

CommandDef build_cli() {
  CommandDef cli;
  cli.name = "corvane";
  // The default of 512 MiB becomes a byte budget of 512 << 20 = 536870912 bytes in byte_budget.
  cli.add(make_option("max-input-mib", ValueKind::number,
                      "Most JSON a recording may decode to, in MiB (decompressed fields included)")
              .set_default(default_text<512>())
              .set_global());
  // Subcommands are added before require_subcommand and propagate_globals, so the global option is
  // propagated over the complete tree.
  cli = define_subcommands(std::move(cli));
  require_subcommand(cli);
  cli.version = std::string(program_version);
  cli.about = "Corvane: headless session recording analysis";
  propagate_globals(cli);
  return cli;
}

CommandDef define_subcommands(CommandDef cli) {
  // The order of these calls is the display order of the subcommands.
  cli.add_subcommand(define_decode());
  cli.add_subcommand(define_compile());
  cli.add_subcommand(define_analyze());
  cli.add_subcommand(define_run());
  cli.add_subcommand(define_vocab());
  cli.add_subcommand(define_recordings());
  cli.add_subcommand(define_versions());
  return cli;
}

CommandDef define_vocab_args(CommandDef c) {
  c.add(make_option("vocab", ValueKind::path, "Vocabulary file (YAML, JSON, or a snapshot)")
            .set_required());
  return c;
}

CommandDef define_output_args(CommandDef c) {
  c.add(make_option("out", ValueKind::path,
                    "Write the artifact here (atomically) instead of stdout"));
  return c;
}

CommandDef define_network_args(CommandDef c) {
  // Default 120 seconds, read into Network.timeout for every command that includes the network
  // group.
  c.add(make_option("timeout", ValueKind::number, "Per-request timeout in seconds")
            .set_default(default_text<120>()));
  return c;
}

CommandDef define_ask_args(CommandDef c) {
  c.add(make_option("context", ValueKind::path,
                    "Session header for the model: who the user is, which account"));
  c.add(make_option("system-prompt", ValueKind::path,
                    "Replace the built-in system prompt (`src/core/prompts/narrate.md`). "
                    "Provenance records the file's name and digest"));
  c.add(make_option("prepare-only", ValueKind::flag,
                    "Emit the model request without calling a model. Takes precedence over "
                    "--model"));
  c.add(make_option("model", ValueKind::text, model_help));
  // No help text; the default is the OpenRouter API base, which the option exists to change.
  c.add(
      make_option("openrouter-url", ValueKind::text).set_default(std::string(openrouter_api_base)));
  return c;
}

CommandDef define_run_args(CommandDef c) {
  // Run takes either a session fetched from PostHog or a local --recording: one is required, both
  // conflict, and a session needs --project.
  c.add(make_option("session", ValueKind::text,
                    "PostHog recording (session) id to fetch. Requires --project and "
                    "POSTHOG_API_KEY")
            .set_required_unless("recording")
            .set_conflicts_with("recording")
            .set_requires("project"));
  c.add(make_option("recording", ValueKind::path,
                    "Read this recording instead of fetching one (`-` for standard input)"));
  c.add(make_option("project", ValueKind::number, "PostHog project id, for --session"));
  // Unlike `recordings list`, host has a real default here.
  c.add(make_option("host", ValueKind::text).set_default(std::string(posthog_cloud_host)));
  c.add(make_option("max-requests", ValueKind::count, "Most snapshot requests the fetch may make")
            .set_default(default_text<50>()));
  // The wait budget applies only to fetching, so it requires --session.
  c.add(make_option("max-wait", ValueKind::number,
                    "Most seconds to wait across 429 Retry-After responses when fetching a "
                    "session")
            .set_default(default_text<60>())
            .set_requires("session"));
  c = define_vocab_args(std::move(c));
  c.add(make_option("app", ValueKind::text, "Vocabulary app the recording belongs to")
            .set_required());
  c.add(make_option("visit", ValueKind::count,
                    "Analyze only this visit, instead of every visit with user gestures"));
  // Only a fetched recording can be saved, hence the requirement on --session.
  c.add(make_option("save-recording", ValueKind::path,
                    "Also write the fetched recording artifact here, as `recordings fetch` would")
            .set_requires("session"));
  c.add(make_option("save-trace", ValueKind::path,
                    "Also write the trace here, as `compile` would; analyses cite this file's "
                    "digest"));
  c.add(make_option("previous", ValueKind::path,
                    "A session artifact from an earlier `run`: a visit whose model request is "
                    "unchanged reuses its analysis instead of asking the model again"));
  c = define_ask_args(std::move(c));
  c = define_network_args(std::move(c));
  return define_output_args(std::move(c));
}

CommandDef define_vocab_subcommands(CommandDef vocab) {
  CommandDef build =
      command("build", "Build a snapshot from a product config and explicit source files");
  build.add(make_option("config", ValueKind::path).set_required());
  // The id "sources" is what the repeated value is stored under, matching VocabBuildArgs.sources;
  // the append occurrence collects each --source in the order given, and the requirement means at
  // least one.
  OptionDef source = make_option("source", ValueKind::path).set_id("sources").set_required();
  source.occurrence = Occurrence::append;
  build.add(std::move(source));
  build.add(make_option("candidate", ValueKind::path,
                        "Validate and package this vocabulary instead of generating one. Takes "
                        "precedence over --model"));
  // A candidate vocabulary is packaged without generating one, so a model is needed only when
  // --candidate is absent.
  build.add(make_option("model", ValueKind::text, model_help).set_required_unless("candidate"));
  build.add(make_option("source-revision", ValueKind::text,
                        "Revision the sources were read at, recorded as provenance"));
  build.add(
      make_option("openrouter-url", ValueKind::text).set_default(std::string(openrouter_api_base)));
  build = define_network_args(std::move(build));
  build = define_output_args(std::move(build));
  vocab.add_subcommand(std::move(build));

  CommandDef check = command(
      "check",
      "Validate a vocabulary and report what it contains and what is inert. With --extract, also "
      "what it claims that the app's source (as `vocab extract` read it) does not say");
  check = define_vocab_args(std::move(check));
  check.add(make_option("extract", ValueKind::path,
                        "A `vocab extract` artifact for one app of the vocabulary"));
  // Strict only changes the exit status of the extract check, so it needs --extract.
  check.add(make_option("strict", ValueKind::flag,
                        "Exit 1 when the extract check finds anything (after writing the report)")
                .set_requires("extract"));
  check = define_output_args(std::move(check));
  vocab.add_subcommand(std::move(check));

  CommandDef extract = command(
      "extract",
      "Read an app's routes, visible literals and tracked events from its source with a parser: "
      "what `vocab check --extract` holds a vocabulary to. No model, no network");
  extract.add(
      make_option("app", ValueKind::text, "The vocabulary app these sources are").set_required());
  // Defaults to ".", the working directory.
  extract.add(make_option("root", ValueKind::path,
                          "Paths in the extract are relative to this (the repository root)")
                  .set_default("."));
  extract.add(make_option("routes", ValueKind::path,
                          "The React Router flat-routes directory, relative to --root")
                  .set_required());
  extract = define_output_args(std::move(extract));
  vocab.add_subcommand(std::move(extract));
  return vocab;
}

CommandDef define_recordings_subcommands(CommandDef recordings) {
  CommandDef list = command("list", "One page of recordings in a time window");
  // Project, since and until are each required unless --cursor is given, because the cursor token
  // already carries the project, host and window.
  list.add(make_option("project", ValueKind::number, "PostHog project id")
               .set_required_unless("cursor"));
  // No default is set: the cloud host appears only in the help text, so an absent --host stays
  // absent and the command picks the host.
  list.add(make_option("host", ValueKind::text,
                       "PostHog host [default: " + std::string(posthog_cloud_host) + "]"));
  list.add(make_option("since", ValueKind::text,
                       "Earliest recording start (any format ClickHouse parses)")
               .set_required_unless("cursor"));
  list.add(
      make_option("until", ValueKind::text, "Latest recording end").set_required_unless("cursor"));
  // Default page size of 100 recordings.
  list.add(make_option("limit", ValueKind::count).set_default(default_text<100>()));
  list.add(make_option("cursor", ValueKind::text,
                       "Resume after a previous page: its `next_cursor` token. The token carries "
                       "the project, host and window; flags given alongside it must match them"));
  list = define_network_args(std::move(list));
  list = define_output_args(std::move(list));
  recordings.add_subcommand(std::move(list));

  CommandDef fetch = command("fetch", "Download one recording's snapshots");
  // --project and --host form the PostHog group, used by this command only.
  fetch.add(make_option("project", ValueKind::number, "PostHog project id").set_required());
  // Here the cloud host is a real default.
  fetch.add(make_option("host", ValueKind::text).set_default(std::string(posthog_cloud_host)));
  fetch.add(make_option("session", ValueKind::text).set_required());
  // Same defaults as run's fetch options: 50 requests and 60 seconds.
  fetch.add(make_option("max-requests", ValueKind::count).set_default(default_text<50>()));
  fetch.add(make_option("max-wait", ValueKind::number,
                        "Most seconds to wait across 429 Retry-After responses")
                .set_default(default_text<60>()));
  fetch = define_network_args(std::move(fetch));
  fetch = define_output_args(std::move(fetch));
  recordings.add_subcommand(std::move(fetch));
  return recordings;
}

}  // namespace corvane::cli
