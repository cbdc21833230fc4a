#include "core/json/record_scanner.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "core/json/json.h"

namespace corvane::json {
namespace {

// What the JSON reader makes of the string token at the start of `text`:
// its text, or its failure, and where it ends.
struct Expected {
  bool ok = false;
  std::string text;
  std::string message;
  std::size_t end = 0;
};

Expected reader_string(std::string_view text) {
  Reader reader(text);
  std::string scratch;
  Result<std::string_view> read = reader.read_string(scratch);
  if (!read.ok()) return {false, "", read.error().chain_text(), 0};
  return {true, std::string(*read), "", reader.offset()};
}

// The scanner reads every string token as the reader does, wherever its
// quotes, escapes and multi-byte characters fall against the 16-byte blocks
// it searches, and whether or not a block's worth of text follows the token.
TEST(RecordScannerString, ReadsEveryStringAsTheReaderDoes) {
  const std::string_view bodies[] = {
      "",
      "plain",
      R"(a\"b)",
      R"(\\)",
      R"(\/\b\f\n\r\t)",
      R"(\u00e9)",
      R"(\u0000)",
      R"(\u20ac and \u0041)",
      R"(\ud83d\ude00)",
      R"(\uD83D\uDE00)",
      "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80",
      // Each of these the reader refuses, with its own message.
      R"(\ud83d)",
      R"(\ud83dx)",
      R"(\ud83d\n)",
      R"(\ud83d\u0041)",
      R"(\ude00)",
      R"(\u00g0)",
      R"(\u12)",
      R"(\q)",
      "tab\there",
      "bad \xc3(",
      "over \xc0\xaf",
      "surrogate \xed\xa0\x80",
  };
  const std::string_view tails[] = {"", ",", "}                    "};
  for (std::string_view body : bodies) {
    for (std::size_t pad = 0; pad < 34; ++pad) {
      for (std::string_view tail : tails) {
        const std::string text =
            "\"" + std::string(pad, 'x') + std::string(body) + "\"" + std::string(tail);
        SCOPED_TRACE(text);
        const Expected want = reader_string(text);
        RecordScanner scanner(text, 0);
        std::string scratch = "left over from a longer string before this one";
        std::string_view got;
        const bool ok = scanner.string(got, scratch);
        ASSERT_EQ(ok, want.ok);
        if (!ok) {
          EXPECT_EQ(scanner.take_failure().chain_text(), want.message);
          continue;
        }
        EXPECT_EQ(got, want.text);
        EXPECT_EQ(scanner.offset(), want.end);
      }
    }
    // A string cut off before its closing quote.
    const std::string open = "\"" + std::string(body);
    const Expected want = reader_string(open);
    RecordScanner scanner(open, 0);
    std::string scratch;
    std::string_view got;
    ASSERT_FALSE(scanner.string(got, scratch)) << open;
    EXPECT_EQ(scanner.take_failure().chain_text(), want.message);
  }
}

// What lenient_id gives for a token, by the reader's reading of the number.
struct ExpectedId {
  bool ok = false;
  std::int64_t id = -1;
  std::string message;
  std::size_t end = 0;
};

ExpectedId reader_id(std::string_view text) {
  Reader reader(text);
  Result<Number> n = reader.read_number();
  if (!n.ok()) return {false, -1, n.error().chain_text(), 0};
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::int64_t id = -1;
  if (n->type == NumberType::u64 && n->u <= max) id = static_cast<std::int64_t>(n->u);
  if (n->type == NumberType::i64) id = n->i;
  return {true, id, "", reader.offset()};
}

// Ids keep their value when the number is an integer within 64 signed bits
// and give -1 otherwise, at the integer limits, with leading zeros, signs,
// fractions and exponents, with and without text after the token.
TEST(RecordScannerId, ReadsIdsAsTheReaderDoes) {
  const std::string_view tokens[] = {
      "0",
      "7",
      "42",
      "100000",
      "123456789012345678",
      "999999999999999999",
      "1000000000000000000",
      "9223372036854775807",
      "9223372036854775808",
      "18446744073709551615",
      "18446744073709551616",
      "-0",
      "-1",
      "-123456789012345678",
      "-9223372036854775808",
      "-9223372036854775809",
      "00",
      "01",
      "-01",
      "1.0",
      "1.",
      "1e3",
      "1E3",
      "1e",
      "12e+2",
      "-",
      "-x",
      "1x",
  };
  const std::string_view tails[] = {"", "}", ",\"type\":2}            "};
  for (std::string_view token : tokens) {
    for (std::string_view tail : tails) {
      const std::string text = std::string(token) + std::string(tail);
      SCOPED_TRACE(text);
      ExpectedId want = reader_id(text);
      // A negative zero written as an integer is the id 0, where the
      // reader's number model holds it as a float.
      if (token == "-0") want.id = 0;
      RecordScanner scanner(text, 0);
      std::int64_t id = 5;
      const bool ok = scanner.lenient_id(id);
      ASSERT_EQ(ok, want.ok);
      if (!ok) {
        EXPECT_EQ(scanner.take_failure().chain_text(), want.message);
        continue;
      }
      EXPECT_EQ(id, want.id);
      EXPECT_EQ(scanner.offset(), want.end);
    }
  }
}

}  // namespace
}  // namespace corvane::json
