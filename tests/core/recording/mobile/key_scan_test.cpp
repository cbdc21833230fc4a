#include "core/recording/mobile/key_scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "support/simd_paths.h"

namespace corvane::recording::mobile {
namespace {

// The plain definition: each quoted key searched for on its own.
unsigned naive_keys(std::string_view text) {
  unsigned found = 0;
  if (text.find("\"wireframes\"") != std::string_view::npos) found |= key_wireframes;
  if (text.find("\"wireframe\"") != std::string_view::npos) found |= key_wireframe;
  if (text.find("\"screenshot\"") != std::string_view::npos) found |= key_screenshot;
  if (text.find("\"data-posthog-screenshot\"") != std::string_view::npos) {
    found |= key_screenshot_marker;
  }
  return found;
}

TEST(FindMobileKeys, FindsEachKeyAndRejectsNearMisses) {
  const struct {
    std::string_view text;
    unsigned keys;
  } cases[] = {
      {"", 0},
      {R"({"wireframes":[]})", key_wireframes},
      {R"({"wireframe":{}})", key_wireframe},
      {R"({"type":"screenshot"})", key_screenshot},
      {R"({"data-posthog-screenshot":true})", key_screenshot_marker},
      {R"("wireframe")", key_wireframe},
      {R"("wireframes")", key_wireframes},
      {R"(wireframe" "wireframe "wireframex" "wireframess")", 0},
      {R"("screenshots" screenshot" "xdata-posthog-screenshot" data-posthog-screenshot")", 0},
      {R"({"wireframes":[{"wireframe":1,"type":"screenshot"}],"data-posthog-screenshot":1})",
       key_wireframes | key_wireframe | key_screenshot | key_screenshot_marker},
  };
  test_support::on_each_simd_path([&] {
    for (const auto& c : cases) {
      EXPECT_EQ(find_mobile_keys(c.text), c.keys) << c.text;
      EXPECT_EQ(naive_keys(c.text), c.keys) << c.text;
    }
  });
}

// Every key at every offset of a block, so both the wide loop and the tail
// see it, cut short by the end of the text as well.
TEST(FindMobileKeys, AgreesWithPlainSearchAtEveryOffset) {
  const std::string_view keys[] = {"\"wireframes\"", "\"wireframe\"",
                                   "\"screenshot\"", "\"data-posthog-screenshot\"",
                                   "\"wireframe",    "screenshot\""};
  test_support::on_each_simd_path([&] {
    for (std::string_view key : keys) {
      for (std::size_t before = 0; before < 40; ++before) {
        for (std::size_t after = 0; after < 20; ++after) {
          std::string text(before, 'x');
          text += key;
          text.append(after, 'y');
          ASSERT_EQ(find_mobile_keys(text), naive_keys(text)) << text;
          const std::string cut = text.substr(0, text.size() - 1);
          ASSERT_EQ(find_mobile_keys(cut), naive_keys(cut)) << cut;
        }
      }
    }
  });
}

// Random texts over the keys' own letters, where near misses are common.
TEST(FindMobileKeys, AgreesWithPlainSearchOnRandomText) {
  const std::string_view alphabet = "\"wireframesctohdap-";
  std::uint64_t state = 12345;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const std::size_t size = state % 97;
    for (std::size_t i = 0; i < size; ++i) {
      state = state * 6364136223846793005u + 1442695040888963407u;
      text += alphabet[(state >> 33) % alphabet.size()];
    }
    // Plant a key now and then so that every bit is exercised.
    if (round % 3 == 0)
      text.insert(text.size() / 2, round % 2 ? "\"wireframe\"" : "\"screenshot\"");
    state = state * 6364136223846793005u + 1442695040888963407u;
    test_support::on_each_simd_path(
        [&] { ASSERT_EQ(find_mobile_keys(text), naive_keys(text)) << text; });
  }
}

}  // namespace
}  // namespace corvane::recording::mobile
