#include "core/utf8/utf8.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "support/simd_paths.h"

namespace corvane::utf8 {
namespace {

using test_support::on_each_simd_path;

// The reference: the byte-by-byte decoder over the whole text.
std::size_t reference_fault(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const Step s = step(bytes, at);
    if (!s.valid) return at;
    at += s.length;
  }
  return std::string_view::npos;
}

TEST(Utf8, StepDecodesAndMeasuresMaximalSubparts) {
  struct Case {
    std::string bytes;
    char32_t code_point;
    std::size_t length;
    bool valid;
    bool truncated;
  };
  const Case cases[] = {
      {"a", U'a', 1, true, false},
      {"\xC3\xA9", 0xE9, 2, true, false},
      {"\xE2\x82\xAC", 0x20AC, 3, true, false},
      {"\xF0\x9F\x98\x80", 0x1F600, 4, true, false},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true, false},
      {"\x80", replacement, 1, false, false},              // stray continuation
      {"\xC0\xAF", replacement, 1, false, false},          // overlong lead byte
      {"\xE0\x9F\xBF", replacement, 1, false, false},      // overlong, three bytes
      {"\xED\xA0\x80", replacement, 1, false, false},      // surrogate
      {"\xF4\x90\x80\x80", replacement, 1, false, false},  // above U+10FFFF
      {"\xE2\x82(", replacement, 2, false, false},         // bad third byte
      {"\xF0\x9F\x98", replacement, 3, false, true},       // cut short
      {"\xFF", replacement, 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    const Step s = step(c.bytes, 0);
    EXPECT_EQ(s.code_point, c.code_point);
    EXPECT_EQ(s.length, c.length);
    EXPECT_EQ(s.valid, c.valid);
    EXPECT_EQ(s.truncated, c.truncated);
    if (c.valid) {
      std::string encoded;
      append(encoded, c.code_point);
      EXPECT_EQ(encoded, c.bytes);
    }
  }
}

TEST(Utf8, LossyConversionReplacesEachBadSequenceOnce) {
  struct Case {
    std::string in;
    std::string want;
    std::size_t fault;
  };
  const std::string r(replacement_bytes);
  constexpr std::size_t none = std::string_view::npos;
  const Case cases[] = {
      {"plain", "plain", none},
      {"caf\xC3\xA9", "caf\xC3\xA9", none},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", none},
      {"a\xffz", "a" + r + "z", 1},
      {"\xC0\xAF", r + r, 0},                   // overlong lead byte
      {"ab\xED\xA0\x80", "ab" + r + r + r, 2},  // surrogate
      {"\xE2\x82", r, 0},                       // cut short: one replacement
      {"\xF4\x90\x80\x80", r + r + r + r, 0},   // above U+10FFFF
  };
  on_each_simd_path([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::PrintToString(c.in));
      EXPECT_EQ(lossy(c.in), c.want);
      EXPECT_EQ(is_valid(c.in), c.fault == none);
      EXPECT_EQ(first_fault(c.in), c.fault);
    }
  });
}

TEST(Utf8, ChecksAndCopiesWholeTexts) {
  struct Case {
    std::string bytes;
    bool want;
  };
  const std::string ascii(100, 'a');  // longer than one 64-byte block
  const Case cases[] = {
      {"", true},
      {ascii, true},
      {ascii + "caf\xc3\xa9 \xe2\x98\x95 \xf0\x9f\x98\x80" + ascii, true},
      {"\xef\xbf\xbf\xf4\x8f\xbf\xbf", true},             // U+FFFF, U+10FFFF
      {std::string(63, 'a') + "\xc3\xa9" + ascii, true},  // a sequence across blocks
      {ascii + "\xff" + ascii, false},
      {ascii + "\xc3", false},                 // cut short at the end
      {"\xc3\x28", false},                     // bad continuation
      {"\xc0\xaf", false},                     // overlong slash
      {"\xe0\x80\xaf", false},                 // overlong, three bytes
      {"\xed\xa0\x80", false},                 // a surrogate
      {"\xf4\x90\x80\x80", false},             // above U+10FFFF
      {"\xf0\x8f\xbf\xbf", false},             // overlong, four bytes
      {std::string(64, 'x') + "\x80", false},  // right after a whole block
  };
  on_each_simd_path([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::PrintToString(c.bytes));
      EXPECT_EQ(is_valid(c.bytes), c.want);
      std::string out = "kept:";
      EXPECT_EQ(append_valid(out, c.bytes), c.want);
      if (c.want) {
        EXPECT_EQ(out, "kept:" + c.bytes);
      }
    }
  });
}

// The copy goes in stretches of 64 KiB, cut before a byte that starts a
// sequence: every kind of sequence, good or bad, lands across each cut.
TEST(Utf8, CopiesAcrossStretchesWhereverASequenceFalls) {
  constexpr std::size_t cut = std::size_t{1} << 16;
  const std::string pieces[] = {"\xc3\xa9",         "\xe2\x98\x95", "\xf0\x9f\x98\x80",    "\x80",
                                "\x80\x80\x80\x80", "\xe2\x98",     "\xf0\x9f\x98\x80\x80"};
  on_each_simd_path([&] {
    for (const std::string& piece : pieces) {
      for (std::size_t before = 0; before <= piece.size(); ++before) {
        std::string text(cut - before, 'x');
        text += piece;
        text += "tail";
        SCOPED_TRACE(::testing::PrintToString(piece) + " at " + std::to_string(before));
        const bool want = reference_fault(text) == std::string_view::npos;
        std::string out;
        ASSERT_EQ(append_valid(out, text), want);
        if (want) {
          ASSERT_TRUE(out == text);
        }
      }
    }
  });
}

// Texts of mostly two-byte sequences (as compressed fields are) with every
// kind of fault at every position of a 64-byte block and across block
// boundaries: each path agrees with the byte-by-byte decoder, and the copy
// is whole when the text is good.
TEST(Utf8, AgreesWithTheDecoderAnywhereInABlock) {
  const std::string pieces[] = {"a",
                                "\x7f",
                                "\xc2\x80",
                                "\xc3\xbf",
                                "\xdf\xbf",
                                "\xe0\xa0\x80",
                                "\xed\x9f\xbf",
                                "\xee\x80\x80",
                                "\xef\xbf\xbf",
                                "\xf0\x90\x80\x80",
                                "\xf4\x8f\xbf\xbf",
                                "\xf3\xbf\xbf\xbf"};
  const std::string faults[] = {"\x80",
                                "\xbf",
                                "\xc0\x80",
                                "\xc1\xbf",
                                "\xc2",
                                "\xc2\xc2\x80",
                                "\xe0\x9f\xbf",
                                "\xed\xa0\x80",
                                "\xed\xbf\xbf",
                                "\xe1\x80",
                                "\xf0\x8f\xbf\xbf",
                                "\xf4\x90\x80\x80",
                                "\xf5\x80\x80\x80",
                                "\xf8",
                                "\xff",
                                "\xf1\x80\x80",
                                "\xe1\x80\x80\x80"};
  std::mt19937 random(7);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const std::size_t length = random() % 400;
    while (text.size() < length) {
      text += random() % 3 == 0 ? std::string(random() % 70, 'x')
                                : pieces[random() % std::size(pieces)];
    }
    if (round % 2 == 1) {
      const std::size_t at = random() % (text.size() + 1);
      text.insert(at, faults[random() % std::size(faults)]);
    }
    if (round % 5 == 4) text.resize(random() % (text.size() + 1));  // may cut a sequence short
    SCOPED_TRACE(::testing::PrintToString(text));
    const std::size_t fault = reference_fault(text);
    on_each_simd_path([&] {
      ASSERT_EQ(is_valid(text), fault == std::string_view::npos);
      ASSERT_EQ(first_fault(text), fault);
      std::string out;
      ASSERT_EQ(append_valid(out, text), fault == std::string_view::npos);
      if (fault == std::string_view::npos) {
        ASSERT_EQ(out, text);
      }
    });
  }
}

}  // namespace
}  // namespace corvane::utf8
