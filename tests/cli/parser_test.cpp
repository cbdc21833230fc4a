/*
 * Exercises parse_args, through the shared parse helper and the real command definition. It checks
 * which command lines are accepted, the exact plain message for each refusal, and how help and
 * version requests are told apart by error kind and command path. Later tests read results back
 * through ArgMatches. The global option is stored only in the top matches wherever it was typed, a
 * defaulted value is present but not marked given, and a taken value is gone afterwards.
 * parse_unsigned is tested directly for its narrow number syntax.
 */
#include "cli/parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "parse_support.h"

namespace corvane::cli {
namespace {

using testing::definition;
using ::testing::HasSubstr;
using testing::joined;
using testing::parse;

TEST(ParseArgs, AcceptsEveryWellFormedCommandLine) {
  // A path accepts any bytes and "-" as a value, while text accepts an empty value in both spaced
  // and "=" form. Numbers accept zero, a leading '+' and the largest 64-bit value. The global
  // option is accepted at every level, and a trailing "--" with nothing after it is harmless. In
  // vocab build, --candidate removes the need for --model, and in run, --recording may be combined
  // with --project.
  const std::vector<std::vector<std::string>> accepted = {
      {"decode", "--recording", "-"},
      {"decode", "--recording=x"},
      {"decode", "--recording", "\xff\xfe"},  // a path may be any bytes
      {"compile", "--recording", "r", "--vocab", "v", "--app", "a", "--timings"},
      {"analyze", "--trace", "t", "--vocab", "v"},
      {"analyze", "--trace", "t", "--vocab", "v", "--response", "r", "--model", "m"},
      {"analyze", "--trace", "t", "--vocab", "v", "--prepare-only", "--model", "m"},
      {"analyze", "--recording", "-", "--app", "a", "--vocab", "v"},
      {"analyze", "--trace", "t", "--vocab", "v", "--app", ""},  // empty text
      {"analyze", "--trace", "t", "--vocab", "v", "--app="},
      {"analyze", "--trace", "t", "--vocab", "v", "--visit", "0", "--timeout", "0"},
      // --max-wait has a default that requires --session: defaults never count.
      {"run", "--recording", "-", "--vocab", "v", "--app", "a"},
      {"run", "--recording", "-", "--project", "7", "--vocab", "v", "--app", "a"},
      {"run", "--session", "s", "--project", "1", "--vocab", "v", "--app", "a", "--max-wait", "5",
       "--save-recording", "s.json"},
      {"vocab", "build", "--config", "c", "--source", "a", "--source", "b", "--model", "m"},
      {"vocab", "build", "--config", "c", "--source", "a", "--candidate", "x", "--model", "m"},
      {"vocab", "build", "--config", "c", "--source", "a", "--candidate", "x"},
      {"vocab", "check", "--vocab", "v", "--extract", "e", "--strict"},
      {"vocab", "extract", "--app", "a", "--routes", "r"},
      {"recordings", "list", "--cursor", "c"},
      {"recordings", "list", "--cursor", "c", "--project", "2"},
      {"recordings", "list", "--project", "1", "--since", "a", "--until", "b", "--limit", "0"},
      {"recordings", "fetch", "--project", "1", "--session", "s", "--max-requests", "0"},
      {"versions"},
      {"versions", "--max-input-mib", "1"},
      {"--max-input-mib", "18446744073709551615", "versions"},
      {"--max-input-mib", "0", "versions"},
      {"--max-input-mib", "+7", "versions"},
      {"vocab", "--max-input-mib", "1", "check", "--vocab", "v"},
      {"recordings", "fetch", "--max-input-mib", "1", "--project", "1", "--session", "s"},
      {"decode", "--recording", "x", "--"},
  };
  for (const std::vector<std::string>& words : accepted) {
    SCOPED_TRACE(joined(words));
    ParseResult result = parse(words);
    // message_text is only read when the parse failed.
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message_text());
  }
}

// Each refusal must be a plain error, not a help or version request, and its whole message must
// match, including newline-separated lists. The relations shown are these. analyze needs --trace,
// or --recording together with --app, and --recording conflicts with --trace while --prepare-only
// conflicts with --response. run needs --session or --recording, and --session needs --project. An
// explicitly given --max-wait or --save-recording requires --session.
TEST(ParseArgs, RefusesWithTheParsersMessage) {
  struct Case {
    std::vector<std::string> words;
    std::string message;  // the whole message, plain
  };
  // Numbers follow one grammar: a single optional '+' and then decimal digits up to
  // 18446744073709551615, so one more overflows. Minus signs, points, exponents, hex prefixes and
  // spaces give "invalid digit", and an empty value has its own message. A word starting with '-'
  // after an option is taken as an option, so "--visit -1" lacks a value while "--visit=-1"
  // reaches the number check. Paths must not be empty, repeats are refused even for the global
  // option, and names must be typed in full.
  const Case cases[] = {
      // Number forms.
      {{"--max-input-mib", "1.5", "versions"},
       "invalid value '1.5' for '--max-input-mib <MAX_INPUT_MIB>': invalid digit found in string"},
      {{"--max-input-mib=-1", "versions"},
       "invalid value '-1' for '--max-input-mib <MAX_INPUT_MIB>': invalid digit found in string"},
      {{"--max-input-mib", "", "versions"},
       "invalid value '' for '--max-input-mib <MAX_INPUT_MIB>': cannot parse integer from empty "
       "string"},
      {{"--max-input-mib", "+", "versions"},
       "invalid value '+' for '--max-input-mib <MAX_INPUT_MIB>': invalid digit found in string"},
      {{"--max-input-mib", "0x10", "versions"},
       "invalid value '0x10' for '--max-input-mib <MAX_INPUT_MIB>': invalid digit found in string"},
      {{"--max-input-mib", " 5", "versions"},
       "invalid value ' 5' for '--max-input-mib <MAX_INPUT_MIB>': invalid digit found in string"},
      {{"--max-input-mib", "18446744073709551616", "versions"},
       "invalid value '18446744073709551616' for '--max-input-mib <MAX_INPUT_MIB>': number too "
       "large to fit in target type"},
      {{"analyze", "--trace", "t", "--vocab", "v", "--timeout", "99999999999999999999"},
       "invalid value '99999999999999999999' for '--timeout <TIMEOUT>': number too large to fit "
       "in target type"},
      {{"analyze", "--trace", "t", "--vocab", "v", "--visit=-1"},
       "invalid value '-1' for '--visit <VISIT>': invalid digit found in string"},
      {{"run", "--recording", "-", "--vocab", "v", "--app", "a", "--max-requests", "1e3"},
       "invalid value '1e3' for '--max-requests <MAX_REQUESTS>': invalid digit found in string"},
      // A negative number is read as an option, so the value is missing.
      {{"analyze", "--trace", "t", "--vocab", "v", "--visit", "-1"},
       "a value is required for '--visit <VISIT>' but none was supplied"},
      {{"decode", "--recording"},
       "a value is required for '--recording <RECORDING>' but none was supplied"},
      // Empty values: a path must have one.
      {{"decode", "--recording", ""},
       "invalid value '' for '--recording <RECORDING>': a path must not be empty"},
      {{"decode", "--recording", "x", "--out="},
       "invalid value '' for '--out <OUT>': a path must not be empty"},
      {{"compile", "--recording", "r", "--vocab", "v", "--app", "\xff"},
       "invalid value '\xEF\xBF\xBD' for '--app <APP>': the text is not valid UTF-8"},
      // Repeated options.
      {{"decode", "--recording", "x", "--out", "a", "--out", "b"},
       "the argument '--out <OUT>' cannot be used multiple times"},
      {{"compile", "--recording", "r", "--vocab", "v", "--app", "a", "--timings", "--timings"},
       "the argument '--timings' cannot be used multiple times"},
      {{"--max-input-mib", "1", "decode", "--recording", "x", "--max-input-mib", "2"},
       "the argument '--max-input-mib <MAX_INPUT_MIB>' cannot be used multiple times"},
      {{"compile", "--recording", "r", "--vocab", "v", "--app", "a", "--timings=yes"},
       "unexpected value 'yes' for '--timings' found; no more were expected"},
      // Names in full only; no extra words.
      {{"decode", "--rec", "x"}, "unexpected argument '--rec' found"},
      {{"decode", "--rec=x"}, "unexpected argument '--rec' found"},
      {{"dec", "--recording", "x"}, "unrecognized subcommand 'dec'"},
      {{"vocab", "chec"}, "unrecognized subcommand 'chec'"},
      {{"decode", "--recording", "x", "extra"}, "unexpected argument 'extra' found"},
      {{"decode", "--recording", "x", "--", "extra"}, "unexpected argument 'extra' found"},
      {{"decode", "--recording", "x", "-r"}, "unexpected argument '-r' found"},
      {{"decode", "--version"}, "unexpected argument '--version' found"},
      {{"decode", "-V"}, "unexpected argument '-V' found"},
      {{"versions", "--out", "x"}, "unexpected argument '--out' found"},
      {{"help", "nope"}, "unrecognized subcommand 'nope'"},
      // Required options and relations.
      {{"decode"},
       "the following required arguments were not provided:\n  --recording <RECORDING>"},
      {{"compile", "--recording", "r"},
       "the following required arguments were not provided:\n  --vocab <VOCAB>\n  --app <APP>"},
      {{"analyze", "--vocab", "v"},
       "the following required arguments were not provided:\n  --trace <TRACE>"},
      {{"analyze", "--trace", "t", "--recording", "r", "--app", "a", "--vocab", "v"},
       "the argument '--recording <RECORDING>' cannot be used with '--trace <TRACE>'"},
      {{"analyze", "--recording", "-", "--vocab", "v"},
       "the following required arguments were not provided:\n  --app <APP>"},
      {{"analyze", "--trace", "t", "--vocab", "v", "--response", "r", "--prepare-only"},
       "the argument '--prepare-only' cannot be used with '--response <RESPONSE>'"},
      {{"run", "--recording", "-", "--max-wait", "5", "--vocab", "v", "--app", "a"},
       "the following required arguments were not provided:\n  --session <SESSION>"},
      {{"run", "--recording", "-", "--save-recording", "s", "--vocab", "v", "--app", "a"},
       "the following required arguments were not provided:\n  --session <SESSION>"},
      {{"run", "--session", "s", "--vocab", "v", "--app", "a"},
       "the following required arguments were not provided:\n  --project <PROJECT>"},
      {{"run", "--session", "s", "--recording", "-", "--project", "1", "--vocab", "v", "--app",
        "a"},
       "the argument '--recording <RECORDING>' cannot be used with '--session <SESSION>'"},
      {{"run", "--vocab", "v", "--app", "a"},
       "the following required arguments were not provided:\n  --session <SESSION>"},
      {{"vocab", "build", "--config", "c"},
       "the following required arguments were not provided:\n  --source <SOURCES>\n  --model "
       "<MODEL>"},
      {{"vocab", "build", "--config", "c", "--source", "a"},
       "the following required arguments were not provided:\n  --model <MODEL>"},
      {{"vocab", "check", "--vocab", "v", "--strict"},
       "the following required arguments were not provided:\n  --extract <EXTRACT>"},
      {{"vocab", "extract", "--app", "a"},
       "the following required arguments were not provided:\n  --routes <ROUTES>"},
      {{"recordings", "list", "--project", "1", "--since", "a"},
       "the following required arguments were not provided:\n  --until <UNTIL>"},
      {{"recordings", "fetch", "--session", "s"},
       "the following required arguments were not provided:\n  --project <PROJECT>"},
      {{"recordings", "fetch", "--project", "1"},
       "the following required arguments were not provided:\n  --session <SESSION>"},
      // Arguments but no subcommand: the missing subcommand is named.
      {{"--max-input-mib", "5"},
       "'corvane' requires a subcommand but one was not provided\n  [subcommands: decode, "
       "compile, analyze, run, vocab, recordings, versions, help]"},
      {{"vocab", "--max-input-mib", "5"},
       "'corvane vocab' requires a subcommand but one was not provided\n  [subcommands: build, "
       "check, extract, help]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.words));
    ParseResult result = parse(c.words);
    ASSERT_FALSE(result.ok());
    // Every case here must be a genuine error rather than a request for help or the version.
    EXPECT_EQ(result.error().kind(), ParseError::Kind::error);
    EXPECT_EQ(result.error().message_text(), c.message);
  }
}

// Help and version come back as errors that carry a kind and the path of the command they concern.
// No words, or a command needing a subcommand, gives help_as_error, even after a global option.
// --help, -h, the help subcommand and --version are display requests. "help" may appear at any
// level and takes the rest of the words as the path, so vocab help check yields the path vocab,
// check.
TEST(ParseArgs, TellsHelpAndVersionRequestsApart) {
  using Kind = ParseError::Kind;
  struct Case {
    std::vector<std::string> words;
    Kind kind;
    std::vector<std::string> path;
  };
  const Case cases[] = {
      {{}, Kind::help_as_error, {}},
      {{"vocab"}, Kind::help_as_error, {"vocab"}},
      {{"recordings"}, Kind::help_as_error, {"recordings"}},
      {{"--max-input-mib", "5", "vocab"}, Kind::help_as_error, {"vocab"}},
      {{"--help"}, Kind::display_help, {}},
      {{"-h"}, Kind::display_help, {}},
      {{"decode", "--help"}, Kind::display_help, {"decode"}},
      {{"decode", "--recording", "x", "-h"}, Kind::display_help, {"decode"}},
      {{"help"}, Kind::display_help, {}},
      {{"help", "decode"}, Kind::display_help, {"decode"}},
      {{"help", "vocab", "build"}, Kind::display_help, {"vocab", "build"}},
      {{"vocab", "help", "check"}, Kind::display_help, {"vocab", "check"}},
      {{"recordings", "--help"}, Kind::display_help, {"recordings"}},
      {{"--version"}, Kind::display_version, {}},
      {{"-V"}, Kind::display_version, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.words));
    ParseResult result = parse(c.words);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), c.kind);
    EXPECT_EQ(result.error().command_path(), c.path);
    // is_display_request holds exactly for the two display kinds.
    EXPECT_EQ(result.error().is_display_request(), c.kind != Kind::help_as_error);
  }
}

// The global option's value is read from the top matches whether it was typed before the
// subcommand, after it, at an intermediate level or in "=" form. Without it the default of 512 is
// read, and "+30" reads as 30.
TEST(ParseArgs, GlobalOptionIsReadAtTheTopWhereverGiven) {
  struct Case {
    std::vector<std::string> words;
    std::uint64_t want;
  };
  const Case cases[] = {
      {{"--max-input-mib", "64", "decode", "--recording", "x"}, 64},
      {{"decode", "--recording", "x", "--max-input-mib", "64"}, 64},
      {{"decode", "--max-input-mib=64", "--recording", "x"}, 64},
      {{"vocab", "--max-input-mib", "64", "extract", "--app", "a", "--routes", "r"}, 64},
      {{"recordings", "list", "--cursor", "c", "--max-input-mib", "64"}, 64},
      {{"decode", "--recording", "x"}, 512},
      {{"versions", "--max-input-mib", "+30"}, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.words));
    ParseResult result = parse(c.words);
    // The error's message is streamed only when the parse failed.
    ASSERT_TRUE(result.ok()) << result.error().message_text();
    // take_number looks the value up by the option's id with underscores, not by its flag
    // spelling.
    Result<std::optional<std::uint64_t>> value = result.matches().take_number("max_input_mib");
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(value.value(), c.want);
  }
}

// A defaulted option is contained but not given, which is why the accepted run line with a
// defaulted --max-wait needs no --session. An option with no default that was not typed is not
// contained at all.
TEST(ParseArgs, RecordsWhetherAValueWasGivenOrDefaulted) {
  ParseResult result = parse({"run", "--recording", "-", "--vocab", "v", "--app", "a"});
  ASSERT_TRUE(result.ok());
  ArgMatches* run = result.matches().subcommand_matches();
  ASSERT_NE(run, nullptr);
  EXPECT_TRUE(run->contains("max_wait"));
  EXPECT_FALSE(run->given("max_wait"));
  EXPECT_TRUE(run->given("recording"));
  EXPECT_FALSE(run->contains("session"));
  // The global option is kept at the top only.
  EXPECT_FALSE(run->contains("max_input_mib"));
  EXPECT_TRUE(result.matches().contains("max_input_mib"));
}

// parse_unsigned returns either the number or a message string. Leading zeros and one '+' are
// allowed. Any '-' (even "-0"), a repeated '+', a point, an exponent, a trailing space, a lone '+'
// and empty text are all refused, as is anything above UINT64_MAX.
TEST(ParseUnsigned, AcceptsOnlyPlainDecimalWithOptionalPlus) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> want;
  };
  const Case cases[] = {
      {"0", 0},
      {"+30", 30},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"-1", std::nullopt},
      {"-0", std::nullopt},
      {"++1", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"5 ", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::variant<std::uint64_t, std::string> parsed = parse_unsigned(c.text);
    if (c.want) {
      // On an unexpected failure the message held at index 1 is printed. The stream operand is
      // evaluated only when the assertion fails, so std::get<1> never runs on a number.
      ASSERT_TRUE(std::holds_alternative<std::uint64_t>(parsed)) << std::get<1>(parsed);
      EXPECT_EQ(std::get<std::uint64_t>(parsed), *c.want);
    } else {
      EXPECT_TRUE(std::holds_alternative<std::string>(parsed));
    }
  }
}

// A path value cannot be read as text. The attempt fails with an ArgumentError cause and leaves
// the value in place. take_path then succeeds, and a second take finds nothing because a
// successful take removes the value.
TEST(ArgMatches, TakingAValueAsAnotherKindFailsInsteadOfGuessing) {
  ParseResult result = parse({"decode", "--recording", "x"});
  ASSERT_TRUE(result.ok());
  // take_subcommand yields the chosen subcommand's name paired with its matches.
  std::optional<std::pair<std::string, ArgMatches>> decode = result.matches().take_subcommand();
  ASSERT_TRUE(decode.has_value());
  Result<std::optional<std::string>> as_text = decode->second.take_text("recording");
  ASSERT_FALSE(as_text.ok());
  EXPECT_TRUE(std::holds_alternative<ArgumentError>(as_text.error().cause()));
  // Still there, and read once.
  Result<std::optional<std::filesystem::path>> as_path = decode->second.take_path("recording");
  ASSERT_TRUE(as_path.ok());
  EXPECT_EQ(as_path.value(), std::filesystem::path("x"));
  Result<std::optional<std::filesystem::path>> again = decode->second.take_path("recording");
  ASSERT_TRUE(again.ok());
  // Taking a value that is no longer there is not an error: it gives an empty optional.
  EXPECT_FALSE(again.value().has_value());
}

}  // namespace
}  // namespace corvane::cli
