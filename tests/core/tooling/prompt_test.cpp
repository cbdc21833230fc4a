// The vocabulary prompt built into the program, pinned by its digest.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "core/artifact/artifact.h"
#include "core/tooling/tooling.h"

namespace corvane::tooling {
namespace {

// Any edit to the embedded prompt text must come with a new value here.
constexpr std::string_view prompt_sha256 =
    "13ff91489df21ec180cf94a524e2a24508490a34ac2d9fc1f74a893bf36c4be1";

// Size, newline count, opening and closing phrases, and ASCII-only are checked beside the digest,
// so a failure shows which property changed.
TEST(VocabularyPrompt, IsTheEmbeddedTextWithItsPinnedDigest) {
  std::string_view text = vocabulary_prompt_text();
  EXPECT_EQ(text.size(), 1180u);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 33);
  EXPECT_TRUE(text.starts_with("Build a product vocabulary from the supplied source files"));
  EXPECT_TRUE(text.ends_with("Do not invent pages or controls.\n"));
  EXPECT_TRUE(std::all_of(text.begin(), text.end(),
                          [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
  // The digest serializes as an object with the prompt name and its hex `sha256`.
  EXPECT_EQ(json::to_string(prompt_digest_to_value(vocabulary_prompt_digest())),
            R"({"name":"vocabulary","sha256":")" + std::string(prompt_sha256) + "\"}");
  // A single byte more changes the digest.
  std::string changed(text);
  changed += ' ';
  // One appended space must give a different digest, so every byte of the text counts.
  EXPECT_NE(artifact::digest_prompt("vocabulary", {changed}).sha256, prompt_sha256);
}

}  // namespace
}  // namespace corvane::tooling
