/*
 * Tests read_command, which turns the argument matches of a parsed command line into a typed
 * CliCommand variant, with vocab and recordings subcommands nested one level deeper. Most tests go
 * through read, which parses real words first so that every default comes from the command
 * definition, then check the fields that were set. The last test builds ArgMatches by hand that
 * break what the definition promises, and expects an ArgumentError with a fixed message rather
 * than a guessed value.
 */
#include "cli/command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "cli/definition.h"
#include "parse_support.h"

namespace corvane::cli {
namespace {

using testing::joined;
using testing::parse;

// Parses and reads a command line that must be accepted.
CliCommand read(const std::vector<std::string>& words) {
  ParseResult parsed = parse(words);
  EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.error().message_text());
  // On failure the EXPECT has already recorded the message, and VersionsArgs is returned as a
  // placeholder so the caller's holds_alternative assertion fails instead of reading fields of a
  // wrong command.
  if (!parsed.ok()) return VersionsArgs{};
  // chain_text prints the whole cause chain, so a nested reason for a refusal shows up in the test
  // output.
  Result<CliCommand> command = read_command(parsed.matches());
  EXPECT_TRUE(command.ok()) << (command.ok() ? "" : command.error().chain_text());
  if (!command.ok()) return VersionsArgs{};
  return std::move(command).value();
}

// Only the four required options are given, so every other value must come from the parser's
// defaults (50 requests, 60 wait, 120 timeout, the cloud host and the OpenRouter base) or stay
// empty.
TEST(ReadCommand, RunGetsTheParsersDefaultsAndLeavesTheRestAbsent) {
  CliCommand command = read({"run", "--recording", "-", "--vocab", "v.yaml", "--app", "shop"});
  ASSERT_TRUE(std::holds_alternative<RunArgs>(command));
  const RunArgs& run = std::get<RunArgs>(command);
  EXPECT_EQ(run.recording, Path("-"));
  EXPECT_EQ(run.vocab.vocab, Path("v.yaml"));
  EXPECT_EQ(run.app, "shop");
  EXPECT_EQ(run.host, posthog_cloud_host);
  EXPECT_EQ(run.max_requests, 50u);
  EXPECT_EQ(run.max_wait, 60u);
  EXPECT_EQ(run.network.timeout, 120u);
  EXPECT_EQ(run.ask.openrouter_url, openrouter_api_base);
  EXPECT_FALSE(run.ask.prepare_only);
  // The optional fields are joined with ||, so this one check fails if any single optional is
  // present.
  EXPECT_FALSE(run.session || run.project || run.visit || run.save_recording || run.save_trace ||
               run.previous || run.output.out || run.ask.model || run.ask.context ||
               run.ask.system_prompt);
}

// Every analyze option is given once, including odd forms such as an empty --app and a timeout of
// "+30".
TEST(ReadCommand, AnalyzeReadsEveryOptionIntoItsField) {
  CliCommand command = read({"analyze",
                             "--trace",
                             "t.json",
                             "--vocab",
                             "v",
                             "--app",
                             "",
                             "--visit",
                             "3",
                             "--response",
                             "r.json",
                             "--context",
                             "c.md",
                             "--system-prompt",
                             "s.md",
                             "--model",
                             "m",
                             "--openrouter-url",
                             "http://localhost:9/api",
                             "--timeout",
                             "+30",
                             "--out",
                             "o.json"});
  ASSERT_TRUE(std::holds_alternative<AnalyzeArgs>(command));
  const AnalyzeArgs& a = std::get<AnalyzeArgs>(command);
  EXPECT_EQ(a.trace, Path("t.json"));
  // Only --trace was given, so the other trace source stays absent.
  EXPECT_FALSE(a.recording);
  EXPECT_EQ(a.app, std::string());  // an empty text is a value
  EXPECT_EQ(a.visit, 3u);
  EXPECT_EQ(a.response, Path("r.json"));
  EXPECT_EQ(a.ask.context, Path("c.md"));
  EXPECT_EQ(a.ask.system_prompt, Path("s.md"));
  EXPECT_EQ(a.ask.model, "m");
  EXPECT_EQ(a.ask.openrouter_url, "http://localhost:9/api");
  EXPECT_FALSE(a.ask.prepare_only);
  // The leading plus in "+30" is accepted and read as 30.
  EXPECT_EQ(a.network.timeout, 30u);
  EXPECT_EQ(a.output.out, Path("o.json"));
}

// The same command is read with and without the flag, so a flag that defaults to true would fail
// one of the two checks.
TEST(ReadCommand, FlagsAreFalseUnlessGiven) {
  CliCommand plain = read({"compile", "--recording", "r", "--vocab", "v", "--app", "a"});
  CliCommand timed =
      read({"compile", "--recording", "r", "--vocab", "v", "--app", "a", "--timings"});
  ASSERT_TRUE(std::holds_alternative<CompileArgs>(plain));
  ASSERT_TRUE(std::holds_alternative<CompileArgs>(timed));
  EXPECT_FALSE(std::get<CompileArgs>(plain).timings);
  EXPECT_TRUE(std::get<CompileArgs>(timed).timings);

  CliCommand prepare = read({"analyze", "--trace", "t", "--vocab", "v", "--prepare-only"});
  ASSERT_TRUE(std::holds_alternative<AnalyzeArgs>(prepare));
  EXPECT_TRUE(std::get<AnalyzeArgs>(prepare).ask.prepare_only);
}

TEST(ReadCommand, VocabSubcommands) {
  CliCommand build = read({"vocab", "build", "--config", "c.yaml", "--source", "b.ts", "--source",
                           "a.ts", "--candidate", "x.json"});
  ASSERT_TRUE(std::holds_alternative<VocabCommand>(build));
  // get_if on the inner VocabCommand variant returns null when a different vocab subcommand was
  // read, which the ASSERT_NE catches.
  const auto* b = std::get_if<VocabBuildArgs>(&std::get<VocabCommand>(build));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->config, Path("c.yaml"));
  EXPECT_EQ(b->sources, (std::vector<Path>{"b.ts", "a.ts"}));  // order given
  EXPECT_EQ(b->candidate, Path("x.json"));
  EXPECT_FALSE(b->model);
  EXPECT_EQ(b->openrouter_url, openrouter_api_base);
  EXPECT_EQ(b->network.timeout, 120u);

  CliCommand extract = read({"vocab", "extract", "--app", "a", "--routes", "app/routes"});
  const auto* e = std::get_if<VocabExtractArgs>(&std::get<VocabCommand>(extract));
  ASSERT_NE(e, nullptr);
  // --root was not given, so it defaults to the current directory.
  EXPECT_EQ(e->root, Path("."));
  EXPECT_EQ(e->routes, Path("app/routes"));

  CliCommand check = read({"vocab", "check", "--vocab", "v", "--extract", "x", "--strict"});
  const auto* c = std::get_if<VocabCheckArgs>(&std::get<VocabCommand>(check));
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->strict);
  EXPECT_EQ(c->extract, Path("x"));
}

// The two recordings subcommands treat the host differently: list keeps it absent, while fetch
// fills in the cloud default.
TEST(ReadCommand, RecordingsListLeavesHostAbsentWhileFetchGetsTheDefault) {
  CliCommand list = read({"recordings", "list", "--cursor", "tok"});
  ASSERT_TRUE(std::holds_alternative<RecordingsCommand>(list));
  const auto* l = std::get_if<List>(&std::get<RecordingsCommand>(list));
  ASSERT_NE(l, nullptr);
  EXPECT_FALSE(l->host);
  EXPECT_FALSE(l->project);
  EXPECT_EQ(l->cursor, "tok");
  // The page size was not given and defaults to 100.
  EXPECT_EQ(l->limit, 100u);

  CliCommand fetch = read({"recordings", "fetch", "--project", "12", "--session", "s-1"});
  const auto* f = std::get_if<Fetch>(&std::get<RecordingsCommand>(fetch));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->posthog.project, 12u);
  EXPECT_EQ(f->posthog.host, posthog_cloud_host);
  EXPECT_EQ(f->session, "s-1");
  EXPECT_EQ(f->max_requests, 50u);
  EXPECT_EQ(f->max_wait, 60u);
}

TEST(ReadCommand, DecodeAndVersions) {
  CliCommand decode = read({"decode", "--recording", "-", "--out", "o"});
  ASSERT_TRUE(std::holds_alternative<DecodeArgs>(decode));
  EXPECT_EQ(std::get<DecodeArgs>(decode).recording, Path("-"));
  EXPECT_EQ(std::get<DecodeArgs>(decode).output.out, Path("o"));
  // versions takes no options, so only its alternative is checked.
  EXPECT_TRUE(std::holds_alternative<VersionsArgs>(read({"versions"})));
}

// Matches that disagree with the definition are reported, not trusted.
TEST(ReadCommand, ReportsMatchesThatLackWhatTheDefinitionPromises) {
  // Each case pairs hand-made matches with the exact chain_text expected from read_command.
  struct Case {
    std::string name;
    ArgMatches matches;
    std::string message;
  };
  std::vector<Case> cases;
  // Bare top-level matches name no subcommand at all.
  cases.push_back({"no subcommand", ArgMatches("corvane"),
                   "a subcommand is required but one was not provided"});
  {
    ArgMatches top("corvane");
    top.set_subcommand("frobnicate", ArgMatches("frobnicate"));
    cases.push_back(
        {"unknown subcommand", std::move(top), "the subcommand 'frobnicate' wasn't recognized"});
  }
  {
    ArgMatches top("corvane");
    ArgMatches vocab("vocab");
    vocab.set_subcommand("prune", ArgMatches("prune"));
    top.set_subcommand("vocab", std::move(vocab));
    cases.push_back(
        {"unknown vocab subcommand", std::move(top), "the subcommand 'prune' wasn't recognized"});
  }
  {
    ArgMatches top("corvane");
    top.set_subcommand("recordings", ArgMatches("recordings"));
    cases.push_back({"recordings without subcommand", std::move(top),
                     "a subcommand is required but one was not provided"});
  }
  {
    ArgMatches top("corvane");
    ArgMatches compile("compile");
    // The recording slot is filled by hand with a kind and its texts, and no vocab slot is made,
    // so the required vocab argument is missing.
    ArgMatches::Slot& recording = compile.slot("recording");
    recording.kind = ValueKind::path;
    recording.texts = {"r"};
    top.set_subcommand("compile", std::move(compile));
    cases.push_back({"missing vocab", std::move(top),
                     "the following required argument was not provided: vocab"});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<CliCommand> command = read_command(c.matches);
    ASSERT_FALSE(command.ok());
    // The cause must be an ArgumentError, the same class a parser refusal has, and not some other
    // error type.
    EXPECT_TRUE(std::holds_alternative<ArgumentError>(command.error().cause()));
    EXPECT_EQ(command.error().chain_text(), c.message);
  }
}

}  // namespace
}  // namespace corvane::cli
