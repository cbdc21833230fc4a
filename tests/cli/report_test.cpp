/*
 * Unit tests of the command-line reporting helpers: how an Error chain decides is_retryable and
 * exit_status, how failure_line renders a message as one compact JSON line, how required_env and
 * byte_budget refuse bad input, that dispatch_command checks the budget before any command runs,
 * and how trailing Unicode space is trimmed. The upstream and transport helpers build typed
 * causes, so chains can be stacked with with_context and wrap, and chain_text supplies the text
 * that failure_line prints.
 */
#include "cli/report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli/dispatch.h"
#include "core/text/unicode_space.h"

namespace corvane::cli {
namespace {

// A cause carrying the given HTTP status and an empty second field, with a message naming the
// status.
Error upstream(std::uint16_t status) {
  return Error(UpstreamError{status, std::nullopt},
               "upstream returned HTTP " + std::to_string(status));
}

Error transport(TransportError::Kind kind) {
  return Error(TransportError{kind}, "transport failed");
}

// The table pins the mapping: retryable chains exit 75, usage and argument errors exit 2, and
// anything else exits 1. Upstream 429 and 500 to 599 are retryable, while 400 to 499 otherwise are
// not; timeout, connect and send transport failures are retryable. A retryable cause anywhere in
// the chain wins, even under a 404 or a UsageError wrapper. A usage error keeps status 2 under
// context but drops to 1 once another area's error wraps it.
TEST(ExitStatus, ChainsMapToTheirStatus) {
  struct Case {
    std::string name;
    Error error;
    bool retryable;
    int status;
  };
  const Case cases[] = {
      {"plain failure", Error::plain("the vocabulary has no app x"), false, 1},
      {"429", upstream(429), true, 75},
      {"500", upstream(500), true, 75},
      {"503", upstream(503), true, 75},
      {"599", upstream(599), true, 75},
      {"499", upstream(499), false, 1},
      {"400", upstream(400), false, 1},
      {"401", upstream(401), false, 1},
      {"403", upstream(403), false, 1},
      {"404", upstream(404), false, 1},
      {"timeout", transport(TransportError::Kind::timeout), true, 75},
      {"connect", transport(TransportError::Kind::connect), true, 75},
      {"send", transport(TransportError::Kind::send), true, 75},
      {"other transport failure", transport(TransportError::Kind::other), false, 1},
      {"context does not hide a retryable cause",
       upstream(502).with_context("upstream request failed").with_context("fetching snapshots"),
       true, 75},
      {"retryable deep inside a typed wrapper",
       transport(TransportError::Kind::timeout).wrap(InputError{}, "recording could not be read"),
       true, 75},
      {"non-retryable status over a retryable one",
       upstream(503).wrap(UpstreamError{404, std::nullopt}, "not found"), true, 75},
      {"usage error",
       usage_error("--model is required unless --response or --prepare-only is given"), false, 2},
      {"usage error under context", usage_error("bad usage").with_context("narrating visit 0"),
       false, 2},
      {"usage error wrapped by another area's error counts no more",
       usage_error("bad usage").wrap(VocabularyError{}, "invalid vocabulary"), false, 1},
      {"argument error",
       Error(ArgumentError{}, "the following required argument was not provided: vocab"), false, 2},
      {"retryable wins over usage", upstream(429).wrap(UsageError{}, "usage"), true, 75},
      {"input error", Error(InputError{InputError::Kind::too_large, 10}, "too large"), false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_retryable(c.error), c.retryable);
    EXPECT_EQ(exit_status(c.error), c.status);
  }
}

TEST(FailureLine, IsOneCompactJsonLine) {
  EXPECT_EQ(failure_line("--max-input-mib is too large", false),
            "{\"error\":\"--max-input-mib is too large\",\"retryable\":false}\n");
  // Quotes, newlines and backslashes are escaped, and the byte that is not UTF-8 becomes U+FFFD,
  // written as EF BF BD.
  EXPECT_EQ(failure_line("a \"quoted\"\nline\\", true),
            "{\"error\":\"a \\\"quoted\\\"\\nline\\\\\",\"retryable\":true}\n");
  // Bytes that are not UTF-8 (a path in a message) cannot break the JSON.
  EXPECT_EQ(failure_line("reading \xff.json", false),
            "{\"error\":\"reading \xEF\xBF\xBD.json\",\"retryable\":false}\n");
}

// Contexts come first, each joined to the next message by a colon and a space.
TEST(FailureLine, ChainTextRunsFromOutermostToInnermost) {
  Error e = Error::plain("the trace has 2 visits; --visit 3 is out of range")
                .with_context("narrating visit 3");
  EXPECT_EQ(failure_line(e.chain_text(), is_retryable(e)),
            "{\"error\":\"narrating visit 3: the trace has 2 visits; --visit 3 is out of "
            "range\",\"retryable\":false}\n");
}

// Unset, empty and non-UTF-8 values are all refused with "set NAME" and exit status 1; a value of
// only spaces comes back untrimmed.
TEST(RequiredEnv, RefusesUnsetEmptyAndNonUnicodeValues) {
  const char* name = "CORVANE_TEST_REQUIRED_ENV";
  struct Case {
    std::optional<std::string> value;  // nullopt: unset
    std::optional<std::string> want;   // nullopt: "set NAME"
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt}, {"", std::nullopt}, {"\xff\xfe", std::nullopt},
      {"sk-123", "sk-123"},         {"   ", "   "},  // not trimmed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    if (c.value) {
      ASSERT_EQ(setenv(name, c.value->c_str(), 1), 0);
    } else {
      ASSERT_EQ(unsetenv(name), 0);
    }
    Result<std::string> got = required_env(name);
    if (c.want) {
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(got.value(), *c.want);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().chain_text(), "set CORVANE_TEST_REQUIRED_ENV");
      EXPECT_EQ(exit_status(got.error()), 1);
    }
  }
  // Leaves the process environment as it was before the test, for later tests in the same process.
  unsetenv(name);
}

// The budget is mib << 20, e.g. 512 MiB gives 536870912 bytes. 17592186044415 is the largest count
// that fits in 64 bits; from 2^44 on the shift would reach 2^64, so the value is refused with exit
// 1.
TEST(ByteBudget, IsMebibytesShiftedWithTheTopRefused) {
  struct Case {
    std::uint64_t mib;
    std::optional<std::uint64_t> bytes;
  };
  const Case cases[] = {
      {0, 0},
      {1, 1048576},
      {512, 536870912},
      {17592186044415, 17592186044415ull << 20},
      {17592186044416, std::nullopt},
      {UINT64_MAX, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mib);
    Result<std::uint64_t> budget = byte_budget(c.mib);
    if (c.bytes) {
      ASSERT_TRUE(budget.ok());
      EXPECT_EQ(budget.value(), *c.bytes);
    } else {
      ASSERT_FALSE(budget.ok());
      EXPECT_EQ(budget.error().chain_text(), "--max-input-mib is too large");
      EXPECT_EQ(exit_status(budget.error()), 1);
    }
  }
}

// Both calls fail on the budget alone; the decode call also names a path that cannot be opened, so
// an error about the recording would show the command had started.
TEST(DispatchCommand, RefusesATooLargeBudgetBeforeAnyCommandRuns) {
  Status outcome = dispatch_command(Cli{VersionsArgs{}, 17592186044416ull});
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().chain_text(), "--max-input-mib is too large");
  // Before the pipeline: decode never gets to open its (missing) input.
  Status decode = dispatch_command(Cli{DecodeArgs{"/nonexistent/recording.json", {}}, UINT64_MAX});
  ASSERT_FALSE(decode.ok());
  EXPECT_EQ(decode.error().chain_text(), "--max-input-mib is too large");
}

// Trailing ASCII space and Unicode spaces such as U+3000 and U+00A0 are removed, leading space
// stays, a trailing é is kept whole, and input of only spaces becomes empty.
TEST(Utf8, TrimsTrailingUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(text::trim_end_unicode_space("text\n"), "text");
  EXPECT_EQ(text::trim_end_unicode_space("  text \t\r\n"), "  text");
  EXPECT_EQ(text::trim_end_unicode_space("text\xE3\x80\x80\xC2\xA0\n"), "text");  // U+3000, U+00A0
  EXPECT_EQ(text::trim_end_unicode_space("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(text::trim_end_unicode_space(" \n "), "");
}

}  // namespace
}  // namespace corvane::cli
