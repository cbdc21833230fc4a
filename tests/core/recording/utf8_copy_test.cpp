#include "core/recording/utf8_copy.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/artifact/artifact.h"

namespace corvane::recording {
namespace {

TEST(Utf8Copy, ChecksAndCopiesWholeTexts) {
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
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(check_utf8(c.bytes), c.want);
    std::string out = "kept:";
    EXPECT_EQ(append_utf8(out, c.bytes), c.want);
    if (c.want) {
      EXPECT_EQ(out, "kept:" + c.bytes);
    }
  }
  // Big enough to be copied in several stretches.
  std::string big;
  while (big.size() < 300000) big += "{\"text\":\"Gr\xc3\xbc\xc3\x9f Gott\"}\n";
  std::string out;
  EXPECT_TRUE(append_utf8(out, big));
  EXPECT_TRUE(out == big);
}

// Texts of mostly two-byte sequences (as compressed fields are) with every
// kind of fault at every position of a 64-byte block and across block
// boundaries: the check agrees with the byte-by-byte rules of the input
// reader, and the copy is whole when the text is good.
TEST(Utf8Copy, AgreesWithTheBytewiseRulesAnywhereInABlock) {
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
    const bool want = !artifact::find_utf8_fault(text).has_value();
    ASSERT_EQ(check_utf8(text), want);
    std::string out;
    ASSERT_EQ(append_utf8(out, text), want);
    if (want) {
      ASSERT_EQ(out, text);
    }
  }
}

}  // namespace
}  // namespace corvane::recording
