/*
 * Checks the help, version and parse-error text rendered from the command-line definition by
 * comparing it with exact substrings, row descriptions and relative positions. Each test gets its
 * text through help_of, which renders from the shared definition in the support header, so every
 * test sees the same command tree. Small local helpers read the output. strip_styles removes ANSI
 * style sequences so styled and plain renderings can be compared, row extracts the description
 * column for one option label, and at returns positions for order checks. The last test drives
 * color_enabled with a table of environment values and terminal states.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "cli/definition.h"
#include "cli/parser.h"
#include "cli/program.h"
#include "parse_support.h"

namespace corvane::cli {
namespace {

using testing::definition;
using ::testing::HasSubstr;
using testing::joined;
using testing::parse;
using ::testing::StartsWith;

// Renders help for the command reached by following `path` from the root, so an empty path gives
// the top-level help. `styled` defaults to false, so most tests compare plain text.
std::string help_of(const std::vector<std::string>& path, bool styled = false) {
  return render_help(definition(), path, styled);
}

// The text without its ANSI style sequences (ESC [ digits and ; m).
std::string strip_styles(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A sequence can only start at ESC followed by '['. A lone ESC, or one at the very end of the
    // text, is copied through unchanged.
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      // Skip the parameter bytes after "ESC [". Only digits and ';' count.
      std::size_t end = i + 2;
      while (end < text.size() &&
             (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == ';')) {
        ++end;
      }
      // Only a run closed by 'm' is dropped. ESC [ 1 ; 3 2 m is removed whole, while ESC [ 2 K is
      // kept because 'K' ends it. Setting i to the 'm' lets the loop's increment step past it.
      if (end < text.size() && text[end] == 'm') {
        i = end;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// The description column of the help row of `label` ("--host <HOST>"), or
// "<missing>" when there is no such row.
std::string row(const std::string& help, const std::string& label) {
  // Rows are found by the six spaces that precede a label in the options list, which keeps a
  // usage-line mention from matching. The first match wins.
  const std::size_t start = help.find("      " + label);
  if (start == std::string::npos) return "<missing>";
  // Start just past the label. For "--host <HOST>" that is start + 6 + 13, and padding spaces up
  // to the description are then skipped.
  std::size_t i = start + 6 + label.size();
  // If the row is the last line and has no newline, end is npos and substr takes the rest of the
  // text.
  const std::size_t end = help.find('\n', i);
  while (i < end && help[i] == ' ') ++i;
  // A row with neither description nor default yields an empty string, which the --config case
  // below relies on.
  return help.substr(i, end - i);
}

// Position of `needle` in `text`, or npos; for checking the listing order.
std::size_t at(const std::string& text, const std::string& needle) { return text.find(needle); }

// The top help must open with the exact tagline and usage header, list the commands in a fixed
// order, and show the global option with its full description and default.
TEST(Help, TopCommandListsCommandsTheGlobalOptionAndBothStandardFlags) {
  const std::string help = help_of({});
  EXPECT_THAT(help, StartsWith("Corvane: headless session recording analysis\n\n"
                               "Usage: corvane [OPTIONS] <COMMAND>\n\nCommands:\n"));
  const std::vector<std::string> order = {"  decode ", "  compile ",    "  analyze ",  "  run ",
                                          "  vocab ",  "  recordings ", "  versions ", "  help "};
  // Each command is compared with the one before it. Names carry two leading spaces and a trailing
  // space so that "  run " cannot match inside a longer word. A missing first entry shows up as
  // npos and fails EXPECT_LT.
  for (std::size_t i = 1; i < order.size(); ++i) {
    SCOPED_TRACE(order[i]);
    ASSERT_NE(at(help, order[i]), std::string::npos);
    EXPECT_LT(at(help, order[i - 1]), at(help, order[i]));
  }
  EXPECT_THAT(help, HasSubstr("--max-input-mib <MAX_INPUT_MIB>  Most JSON a recording may "
                              "decode to, in MiB (decompressed fields included) [default: 512]\n"));
  // Both standard flags appear at the top level with their short forms.
  EXPECT_THAT(help, HasSubstr("  -h, --help "));
  EXPECT_THAT(help, HasSubstr("  -V, --version "));
}

// For each path, the usage line lists that command's required options after [OPTIONS], and a
// command with subcommands shows <COMMAND> instead. No subcommand offers the version flag, yet
// every one shows the global option.
TEST(Help, SubcommandsShowUsageWithRequiredOptionsAndNoVersionFlag) {
  struct Case {
    std::vector<std::string> path;
    std::string usage;
  };
  const Case cases[] = {
      {{"decode"}, "Usage: corvane decode [OPTIONS] --recording <RECORDING>\n"},
      {{"compile"},
       "Usage: corvane compile [OPTIONS] --recording <RECORDING> --vocab <VOCAB> --app <APP>\n"},
      {{"analyze"}, "Usage: corvane analyze [OPTIONS] --vocab <VOCAB>\n"},
      {{"run"}, "Usage: corvane run [OPTIONS] --vocab <VOCAB> --app <APP>\n"},
      {{"vocab"}, "Usage: corvane vocab [OPTIONS] <COMMAND>\n"},
      {{"vocab", "build"},
       "Usage: corvane vocab build [OPTIONS] --config <CONFIG> --source <SOURCES>\n"},
      {{"recordings", "fetch"},
       "Usage: corvane recordings fetch [OPTIONS] --project <PROJECT> --session <SESSION>\n"},
      {{"versions"}, "Usage: corvane versions [OPTIONS]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.path));
    const std::string help = help_of(c.path);
    EXPECT_THAT(help, HasSubstr(c.usage));
    EXPECT_THAT(help, ::testing::Not(HasSubstr("--version")));
    EXPECT_THAT(help, HasSubstr("--max-input-mib <MAX_INPUT_MIB>"));
  }
}

// Walks the whole command tree depth-first with an explicit stack, starting from the empty path
// for the root. For each command it checks its own options and the shape of its text.
TEST(Help, EveryOptionIsListedOnceAndNoLineEndsInSpace) {
  // Walk the whole command tree.
  std::vector<std::vector<std::string>> pending{{}};
  while (!pending.empty()) {
    // Copied before pop_back, because a reference to the back element would dangle after removal.
    const std::vector<std::string> path = pending.back();
    pending.pop_back();
    SCOPED_TRACE(joined(path));
    const CommandDef* command = &definition();
    // Resolve the command for this path one name at a time from the root.
    for (const std::string& name : path) command = command->find_subcommand(name);
    ASSERT_NE(command, nullptr);
    const std::string help = help_of(path);
    for (const OptionDef& option : command->options) {
      // Built the way the help prints a label: six spaces, the long name and, for a value option,
      // the value name in angle brackets. A flag has no value part.
      const std::string label =
          "      --" + option.long_name +
          (option.kind == ValueKind::flag ? "" : " <" + option.value_name + ">");
      EXPECT_NE(at(help, label), std::string::npos) << label;
      // The first and last occurrences coincide only when the label appears exactly once.
      EXPECT_EQ(at(help, label), help.rfind(label)) << label;
    }
    // No line may end in a space, and the whole text must end in a newline.
    EXPECT_EQ(help.find(" \n"), std::string::npos);
    EXPECT_EQ(help.back(), '\n');
    // Queue every subcommand's path so its help gets the same checks.
    for (const CommandDef& sub : command->subcommands) {
      std::vector<std::string> next = path;
      next.push_back(sub.name);
      pending.push_back(next);
    }
  }
}

// The global option sits before or after each command's first own option according to how the
// names sort. --max-input-mib precedes --recording in compile but follows --config in vocab build
// and --app in vocab extract.
TEST(Help, GlobalOptionSortsByNameBesideTheFirstOption) {
  struct Case {
    std::vector<std::string> path;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {{"compile"}, {"--max-input-mib", "--recording", "--vocab", "--app", "--timings", "--out"}},
      {{"vocab", "build"},
       {"--config", "--max-input-mib", "--source", "--candidate", "--model", "--source-revision",
        "--openrouter-url", "--timeout", "--out"}},
      {{"vocab", "extract"}, {"--app", "--max-input-mib", "--root", "--routes", "--out"}},
      {{"vocab", "check"}, {"--max-input-mib", "--vocab", "--extract", "--strict", "--out"}},
      {{"analyze"},
       {"--max-input-mib", "--trace", "--recording", "--app", "--vocab", "--visit", "--response",
        "--context", "--system-prompt", "--prepare-only", "--model", "--openrouter-url",
        "--timeout", "--out"}},
      {{"run"},
       {"--max-input-mib",  "--session",    "--recording",      "--project", "--host",
        "--max-requests",   "--max-wait",   "--vocab",          "--app",     "--visit",
        "--save-recording", "--save-trace", "--previous",       "--context", "--system-prompt",
        "--prepare-only",   "--model",      "--openrouter-url", "--timeout", "--out"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.path));
    const std::string help = help_of(c.path);
    for (std::size_t i = 1; i < c.order.size(); ++i) {
      SCOPED_TRACE(c.order[i]);
      // The trailing space anchors the whole name, so "--source" does not match
      // "--source-revision". A missing earlier name gives npos, which fails EXPECT_LT.
      const std::size_t before = at(help, "      " + c.order[i - 1] + " ");
      const std::size_t after = at(help, "      " + c.order[i] + " ");
      ASSERT_NE(after, std::string::npos);
      EXPECT_LT(before, after);
    }
  }
}

// Each row's description must equal the expected text exactly, including a bracketed default when
// one is set. A row with only a default shows just the bracket, and --config has an empty
// description.
TEST(Help, QuotesHelpTextsAndDefaultsExactly) {
  struct Case {
    std::vector<std::string> path;
    std::string label;
    std::string text;
  };
  const Case cases[] = {
      {{"analyze"},
       "--system-prompt <SYSTEM_PROMPT>",
       "Replace the built-in system prompt (`src/core/prompts/narrate.md`). Provenance records "
       "the file's name and digest"},
      {{"analyze"}, "--openrouter-url <OPENROUTER_URL>", "[default: https://openrouter.ai/api/v1]"},
      {{"analyze"}, "--timeout <TIMEOUT>", "Per-request timeout in seconds [default: 120]"},
      {{"analyze"},
       "--prepare-only",
       "Emit the model request without calling a model. Takes precedence over --model"},
      {{"run"}, "--host <HOST>", "[default: https://us.posthog.com]"},
      {{"run"},
       "--max-wait <MAX_WAIT>",
       "Most seconds to wait across 429 Retry-After responses when fetching a session "
       "[default: 60]"},
      {{"recordings", "list"}, "--host <HOST>", "PostHog host [default: https://us.posthog.com]"},
      {{"recordings", "list"}, "--limit <LIMIT>", "[default: 100]"},
      {{"recordings", "fetch"},
       "--max-wait <MAX_WAIT>",
       "Most seconds to wait across 429 Retry-After responses [default: 60]"},
      {{"vocab", "build"}, "--config <CONFIG>", ""},
      {{"vocab", "build"}, "--model <MODEL>", "OpenRouter model id. Requires OPENROUTER_API_KEY"},
      {{"vocab", "extract"},
       "--root <ROOT>",
       "Paths in the extract are relative to this (the repository root) [default: .]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.path) + " " + c.label);
    EXPECT_EQ(row(help_of(c.path), c.label), c.text);
  }
  // The version text is a single line ending in a newline.
  EXPECT_EQ(render_version(definition()), "corvane 0.1.3\n");
}

// Styled output must contain at least one escape and equal the plain output once styles are
// stripped. The test covers help at three levels and also a parse error's rendering.
TEST(Help, StyledTextIsThePlainTextWithStyles) {
  for (const std::vector<std::string>& path :
       std::vector<std::vector<std::string>>{{}, {"run"}, {"vocab"}}) {
    SCOPED_TRACE(joined(path));
    const std::string styled = help_of(path, true);
    EXPECT_THAT(styled, HasSubstr("\x1b["));
    EXPECT_EQ(strip_styles(styled), help_of(path, false));
  }
  // A negative value given as a separate word is read as an option, so this error is a missing
  // value and its rendering includes a tip line.
  ParseResult bad = parse({"analyze", "--trace", "t", "--vocab", "v", "--visit", "-1"});
  ASSERT_FALSE(bad.ok());
  const std::string styled = bad.error().render(definition(), true);
  EXPECT_THAT(styled, HasSubstr("\x1b["));
  EXPECT_EQ(strip_styles(styled), bad.error().render(definition(), false));
}

// A rendered error is the message prefixed by "error: ", an optional tip, the usage of the command
// the error arose in, and a closing hint, with blank lines between them.
TEST(ParseErrorRender, HasPrefixUsageAndHint) {
  struct Case {
    std::vector<std::string> words;
    std::string text;
  };
  const Case cases[] = {
      {{"decode", "--rec", "x"},
       "error: unexpected argument '--rec' found\n\n"
       "Usage: corvane decode [OPTIONS] --recording <RECORDING>\n\n"
       "For more information, try '--help'.\n"},
      {{"analyze", "--trace", "t", "--vocab", "v", "--visit", "-1"},
       "error: a value is required for '--visit <VISIT>' but none was supplied\n\n"
       "  tip: to pass '-1' as a value, use '--visit=-1'\n\n"
       "Usage: corvane analyze [OPTIONS] --vocab <VOCAB>\n\n"
       "For more information, try '--help'.\n"},
      {{"vocab", "build", "--config", "c", "--source", "a"},
       "error: the following required arguments were not provided:\n  --model <MODEL>\n\n"
       "Usage: corvane vocab build [OPTIONS] --config <CONFIG> --source <SOURCES>\n\n"
       "For more information, try '--help'.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.words));
    ParseResult result = parse(c.words);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().render(definition(), false), c.text);
  }
  // The help shown as an error is the command's help itself.
  ParseResult vocab = parse({"vocab"});
  ASSERT_FALSE(vocab.ok());
  // A bare command that needs a subcommand is refused, yet it renders as exactly that command's
  // help.
  EXPECT_EQ(vocab.error().render(definition(), false), help_of({"vocab"}));
}

// Color is decided from NO_COLOR, CLICOLOR, CLICOLOR_FORCE and TERM, together with whether output
// goes to a terminal.
TEST(ColorEnabled, FollowsNoColorCliColorAndCliColorForce) {
  struct Case {
    std::string name;
    ColorEnv env;
    bool terminal;
    bool want;
  };
  // An empty optional stands for an unset variable. Each env below is written in the order
  // NO_COLOR, CLICOLOR, CLICOLOR_FORCE, TERM, as the case names show.
  const std::optional<std::string> unset;
  // The expected results fix the precedence. A non-empty NO_COLOR turns color off even over
  // CLICOLOR_FORCE. A CLICOLOR_FORCE other than "0" turns it on, even on a pipe or over
  // CLICOLOR=0. Otherwise a terminal is required: CLICOLOR=0 disables color, CLICOLOR=1 enables it
  // whatever TERM says, and with neither, TERM must be set and not "dumb".
  const Case cases[] = {
      {"terminal", {unset, unset, unset, "xterm"}, true, true},
      {"pipe", {unset, unset, unset, "xterm"}, false, false},
      {"dumb terminal", {unset, unset, unset, "dumb"}, true, false},
      {"no TERM", {unset, unset, unset, unset}, true, false},
      {"NO_COLOR", {"1", unset, unset, "xterm"}, true, false},
      {"empty NO_COLOR is unset", {"", unset, unset, "xterm"}, true, true},
      {"CLICOLOR=0", {unset, "0", unset, "xterm"}, true, false},
      {"CLICOLOR=1 on a pipe", {unset, "1", unset, "xterm"}, false, false},
      {"CLICOLOR=1 on a terminal without TERM", {unset, "1", unset, unset}, true, true},
      {"CLICOLOR=1 on a dumb terminal", {unset, "1", unset, "dumb"}, true, true},
      {"CLICOLOR_FORCE on a pipe", {unset, unset, "1", unset}, false, true},
      {"CLICOLOR_FORCE beats CLICOLOR=0", {unset, "0", "1", unset}, false, true},
      {"CLICOLOR_FORCE=0", {unset, unset, "0", "xterm"}, false, false},
      {"NO_COLOR beats CLICOLOR_FORCE", {"1", unset, "1", "xterm"}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(color_enabled(c.env, c.terminal), c.want);
  }
}

}  // namespace
}  // namespace corvane::cli
