#include "core/recording/utf8_copy.h"

#include <gtest/gtest.h>

#include <string>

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
      {"\xef\xbf\xbf\xf4\x8f\xbf\xbf", true},  // U+FFFF, U+10FFFF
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

}  // namespace
}  // namespace corvane::recording
