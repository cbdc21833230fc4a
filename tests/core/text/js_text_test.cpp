#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/text/js_text.h"

namespace corvane::text {
namespace {

TEST(JsWhitespace, TheJavaScriptSetNotUnicodeWhiteSpace) {
  for (char32_t c : {0x09u, 0x0Bu, 0x0Du, 0x20u, 0xA0u, 0x1680u, 0x2000u, 0x200Au, 0x2028u, 0x2029u,
                     0x202Fu, 0x205Fu, 0x3000u, 0xFEFFu}) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c));
    EXPECT_TRUE(is_js_whitespace(c));
  }
  for (char32_t c : {0x85u, 0x200Bu, 0x180Eu, 0x08u, 0x41u}) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c));
    EXPECT_FALSE(is_js_whitespace(c));
  }
}

TEST(JsWhitespace, TrimCollapseSqueezeRemove) {
  struct Case {
    std::string_view input;
    std::string_view trimmed;
    std::string_view collapsed;
    std::string_view squeezed;
    std::string_view removed;
  };
  const Case cases[] = {
      {"", "", "", "", ""},
      {" \t\n", "", "", " ", ""},
      {"a\u00a0\u2028b", "a\u00a0\u2028b", "a b", "a b", "ab"},
      {"  word\t", "word", "word", " word ", "word"},
      {"\ufeff x  y \u3000", "x  y", "x y", " x y ", "xy"},
      // U+0085 is Unicode white space but not JavaScript's.
      {"\u0085a\u0085", "\u0085a\u0085", "\u0085a\u0085", "\u0085a\u0085", "\u0085a\u0085"},
      // Bytes that are not UTF-8 count as characters that are not white space
      // and are written back as U+FFFD, within words and around them; a
      // valid U+FFFD stays as it is.
      {" ab\xff"
       "cd\xc3 \xe2\x80",
       "ab\xff"
       "cd\xc3 \xe2\x80",
       "ab\uFFFDcd\uFFFD \uFFFD\uFFFD", " ab\uFFFDcd\uFFFD \uFFFD\uFFFD",
       "ab\uFFFDcd\uFFFD\uFFFD\uFFFD"},
      {"\xff\t\uFFFDx\u2000y\xf0\x9f\x98\x80\n", "\xff\t\uFFFDx\u2000y\xf0\x9f\x98\x80",
       "\uFFFD \uFFFDx y\U0001F600", "\uFFFD \uFFFDx y\U0001F600 ", "\uFFFD\uFFFDxy\U0001F600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(trim_js_whitespace(c.input), c.trimmed);
    EXPECT_EQ(collapse_whitespace(c.input), c.collapsed);
    EXPECT_EQ(squeeze_js_whitespace(c.input), c.squeezed);
    EXPECT_EQ(remove_js_whitespace(c.input), c.removed);
  }
}

TEST(JsLengths, CharactersAndCodeUnits) {
  EXPECT_EQ(char_count("a\u00e9\u20ac\U0001F600"), 4u);
  EXPECT_EQ(utf16_length("a\u00e9\u20ac\U0001F600"), 5u);
  // A byte that is not UTF-8 counts as one and is written back as U+FFFD.
  EXPECT_EQ(char_count("a\xff"), 2u);
  EXPECT_EQ(char_count("\xe2\x82x\xf0\x9f\x98\x80"), 4u);  // a cut sequence: one per byte
  EXPECT_EQ(js_substring("a\xff", 0), "a\uFFFD");
}

TEST(JsLengths, SubstringsAndCutsWithEllipsis) {
  const std::string emoji = "\U0001F600";
  struct Case {
    std::string text;
    std::size_t start;
    std::optional<std::size_t> end;
    std::string want;
  };
  const Case cases[] = {
      {"hello", 1, 3, "el"},
      {"hello", 3, std::nullopt, "lo"},
      {"hello", 4, 2, ""},  // no swapping of the bounds
      {"hello", 2, 99, "llo"},
      {"hello", 9, std::nullopt, ""},
      {"ab" + emoji + "cd", 0, 3, "ab\uFFFD"},  // cut inside the pair
      {"ab" + emoji + "cd", 3, 5, "\uFFFDc"},   // starts inside the pair
      {"ab" + emoji + "cd", 2, 4, emoji},
      {"ab" + emoji + "cd", 3, 3, ""},
      {"\u00e9t\u00e9", 1, std::nullopt, "t\u00e9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " " + std::to_string(c.start));
    EXPECT_EQ(js_substring(c.text, c.start, c.end), c.want);
  }

  EXPECT_EQ(truncate_with_ellipsis("abcde", 5), "abcde");
  EXPECT_EQ(truncate_with_ellipsis("abcde", 4), "abc\u2026");
  EXPECT_EQ(truncate_with_ellipsis("abcde", 0), "\u2026");
  EXPECT_EQ(truncate_with_ellipsis("", 0), "");
  // Characters decide whether to cut, code units where: the pair before the
  // cut shortens what is kept, and a pair split by the cut leaves U+FFFD.
  EXPECT_EQ(truncate_with_ellipsis(emoji + "bcde", 4), emoji + "b\u2026");
  EXPECT_EQ(truncate_with_ellipsis("ab" + emoji + "cde", 4), "ab\uFFFD\u2026");
  EXPECT_EQ(truncate_with_ellipsis(emoji + emoji + emoji, 3), emoji + emoji + emoji);
}

TEST(JsNumbers, StringToNumberAsNumberReadsIt) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string_view text;
    double want;
  };
  const Case cases[] = {
      {"  42  ", 42},
      {"", 0},
      {" \u00a0\u3000 ", 0},
      {"0x1F", 31},
      {"0X1f", 31},
      {"0x", nan},
      {"0x+10", 16},
      {"0x-10", nan},
      {"0x+", nan},
      {"0x++1", nan},
      {"0b102", nan},
      {"0b101", 5},
      {"0o17", 15},
      {"0xFFFFFFFFFFFFFFFF", 18446744073709551615.0},
      {"0x10000000000000000", nan},
      {"-0x10", nan},
      {"Infinity", inf},
      {"+Infinity", inf},
      {"-Infinity", -inf},
      {"infinity", nan},
      {"1e3", 1000},
      {".5", 0.5},
      {"5.", 5},
      {"+.5e1", 5},
      {"-12.25", -12.25},
      {".", nan},
      {"+", nan},
      {"1e", nan},
      {"e5", nan},
      {"1e+", nan},
      {"12px", nan},
      {"1_000", nan},
      {"1e400", inf},
      {"-1e400", -inf},
      {"0.0000001e-400", 0},
      {"1e-400", 0},
      {"0e99999999999999999999", 0},
      {"nano", nan},
      {"\u00857", nan},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    double got = js_number_from_string(c.text);
    if (std::isnan(c.want)) {
      EXPECT_TRUE(std::isnan(got)) << got;
    } else {
      EXPECT_EQ(got, c.want);
    }
  }
  EXPECT_TRUE(std::signbit(js_number_from_string("-0")));
  EXPECT_TRUE(std::signbit(js_number_from_string("-1e-400")));
}

TEST(JsNumbers, SecondsWithOneDecimalFromTheExactBinaryValue) {
  struct Case {
    double seconds;
    std::string_view want;
  };
  const Case cases[] = {
      {150.0 / 1000, "0.1"},   // 0.15 lies just below in binary
      {2050.0 / 1000, "2.0"},  // so does 2.05
      {1.25, "1.3"},           // exact halves go up
      {0.25, "0.3"},
      {1234.56 / 1000, "1.2"},
      {0.05, "0.1"},  // just above 0.05
      {0, "0.0"},
      {-0.0, "0.0"},
      {-0.04, "-0.0"},
      {-1.25, "-1.3"},
      {2000, "2000.0"},
      {1e20, "100000000000000000000.0"},
      {5e-324, "0.0"},
      {1e21, "1e+21"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(seconds_text(c.seconds), c.want);
  }
}

}  // namespace
}  // namespace corvane::text
