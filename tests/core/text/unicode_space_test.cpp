#include "core/text/unicode_space.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace corvane::text {
namespace {

// The byte-matching trim against a reference that decodes every character
// and asks is_unicode_white_space, over each White_Space character and its
// neighbours in code point order.
TEST(UnicodeSpace, TrimsExactlyTheWhiteSpaceCharacters) {
  const auto utf8 = [](char32_t c) {
    std::string out;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
  };
  for (char32_t c = 1; c < 0x3010; ++c) {
    if (c >= 0xD800) break;
    SCOPED_TRACE(static_cast<unsigned>(c));
    const std::string ch = utf8(c);
    const std::string text = ch + "x" + ch;
    const bool space = is_unicode_white_space(c);
    EXPECT_EQ(unicode_space_prefix(ch), space ? ch.size() : 0);
    EXPECT_EQ(unicode_space_suffix(ch), space ? ch.size() : 0);
    EXPECT_EQ(trim_unicode_space(text), space ? "x" : text);
    EXPECT_EQ(trim_end_unicode_space(text), space ? ch + "x" : text);
    EXPECT_EQ(first_after_unicode_space(text), space ? 'x' : text[0]);
  }
}

TEST(UnicodeSpace, KeepsWhatIsNotWhiteSpace) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
    char first;
  };
  const Case cases[] = {
      {"", "", 0},
      {" \t\r\n\v\f", "", 0},
      {"\xC2\x85 a \xE3\x80\x80", "a", 'a'},  // U+0085 is White_Space
      {"\xEF\xBB\xBF"
       "a",
       "\xEF\xBB\xBF"
       "a",
       '\xEF'},                              // U+FEFF is not
      {"\xE2 ", "\xE2", '\xE2'},             // a cut sequence stays
      {"\xE2\xE2\x80\x80", "\xE2", '\xE2'},  // U+2000 after a stray lead byte
      {" \x80 ", "\x80", '\x80'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(trim_unicode_space(c.text), c.trimmed);
    EXPECT_EQ(first_after_unicode_space(c.text), c.first);
  }
}

}  // namespace
}  // namespace corvane::text
