/*
 * Checks that the embedded prompt and response-schema texts are the files in the source tree, byte
 * for byte. read_source loads each file next to the fixtures directory, and the tests compare
 * sizes, SHA-256 digests and line endings. They also pin the schema's length and the prompt's
 * closing instruction line.
 */
#include "core/prompts/prompts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/artifact/artifact.h"

namespace corvane::prompts {
namespace {

std::string read_source(const std::string& name) {
  // Binary mode keeps every byte as stored, carriage returns included, so the size and digest
  // comparisons see the file exactly. A file that does not open gives an empty string.
  std::ifstream in(std::string(CORVANE_FIXTURES) + "/../../src/core/prompts/" + name,
                   std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The embedded bytes are the files' bytes: the digests recorded in analyses
// and printed by `versions` can be recomputed from the files in the tree.
TEST(EmbeddedTexts, EqualTheFilesByteForByte) {
  struct Case {
    const char* file;
    std::string_view embedded;
  };
  const Case cases[] = {
      {"narrate.md", narrate_system_prompt_text()},
      {"session_summary.json", response_schema_text()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string stored = read_source(c.file);
    // Stops the case when the file was missing or empty, so two empty texts can never match by
    // their digests.
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(c.embedded.size(), stored.size());
    EXPECT_EQ(artifact::sha256_hex(c.embedded), artifact::sha256_hex(stored));
    // The embedded text must end in a newline and hold only bare line feeds, so its bytes do not
    // depend on how line endings were converted.
    EXPECT_EQ(c.embedded.back(), '\n');
    EXPECT_EQ(c.embedded.find('\r'), std::string_view::npos);
  }
}

// A fixed byte count, so any edit to the schema file shows up here as well as in the digest test.
TEST(EmbeddedTexts, SchemaHasItsStoredSize) { EXPECT_EQ(response_schema_text().size(), 5289u); }

TEST(EmbeddedTexts, PromptEndsWithTheAnswerInstruction) {
  const std::string_view prompt = narrate_system_prompt_text();
  const std::string_view last = "Return only the requested JSON schema.\n";
  // Guards the substr below against a prompt shorter than the expected last line.
  ASSERT_GE(prompt.size(), last.size());
  EXPECT_EQ(prompt.substr(prompt.size() - last.size()), last);
  EXPECT_NE(prompt.substr(prompt.size() - last.size() - 1, 1), "\n\n");
}

}  // namespace
}  // namespace corvane::prompts
