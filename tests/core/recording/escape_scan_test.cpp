#include "core/recording/escape_scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/recording/decompress.h"

namespace corvane::recording {
namespace {

// The plain walk from backslash to backslash, as the definition reads.
void reference_repair(std::string& text) {
  const std::string_view view(text);
  std::size_t position = 0;
  while (position < view.size()) {
    const std::size_t at = view.find('\\', position);
    if (at == std::string_view::npos) return;
    const std::optional<std::uint16_t> unit = parse_json_escape_unit(view, at);
    if (!unit) {
      position = at + 2;
    } else if (*unit >= 0xD800 && *unit <= 0xDBFF) {
      // A high surrogate is left alone only when the six characters right after it form a
      // low-surrogate escape. The pair is then skipped as one 12-character unit.
      const std::optional<std::uint16_t> next = parse_json_escape_unit(view, at + 6);
      if (next && *next >= 0xDC00 && *next <= 0xDFFF) {
        position = at + 12;
      } else {
        std::memcpy(text.data() + at, "\\ufffd", 6);
        position = at + 6;
      }
    } else if (*unit >= 0xDC00 && *unit <= 0xDFFF) {
      std::memcpy(text.data() + at, "\\ufffd", 6);
      position = at + 6;
    } else {
      position = at + 6;
    }
  }
}

// Random texts made of escape pieces, long enough to cross several 64-byte
// blocks, so escapes and backslash runs straddle block edges.
TEST(RepairLoneSurrogates, AgreesWithThePlainWalkOnRandomText) {
  const std::string_view pieces[] = {
      "\\",      "\\\\",    "u",       "\\u", "d8", "D8",  "3d",   "de00", "DC00", "\\ud83d",
      "\\ude00", "\\uDBFF", "\\u0041", "x",   "\"", "\\n", "\\ud", "0",    "ff"};
  std::uint64_t state = 99;
  // A 64-bit linear congruential step seeded with 99, returning its upper bits. Every run builds
  // the same 5000 texts.
  const auto next = [&] {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return state >> 33;
  };
  for (int round = 0; round < 5000; ++round) {
    std::string text;
    // Up to 79 pieces, long enough for some texts to span several 64-byte blocks.
    const std::size_t count = next() % 80;
    for (std::size_t i = 0; i < count; ++i) text += pieces[next() % std::size(pieces)];
    std::string want = text;
    reference_repair(want);
    std::string got = text;
    repair_lone_surrogates(got);
    ASSERT_EQ(got, want) << text;
    ASSERT_EQ(has_lone_surrogate(text), want != text) << text;
  }
}

}  // namespace
}  // namespace corvane::recording
