// Helpers of the vocabulary record, YAML and loading tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/json/json.h"
#include "core/vocab/vocab.h"
#include "support/files.h"

namespace corvane::vocab::testing {

inline std::string fixture_path(std::string_view name) {
  return test_support::fixture_path("vocab/" + std::string(name));
}

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// A YAML or JSON text as a parsed document; a failure fails the test.
inline json::Value document(std::string_view text) {
  Result<json::Value> v = read_yaml_or_json(text);
  EXPECT_TRUE(v.ok()) << (v.ok() ? "" : v.error().chain_text());
  return v.ok() ? std::move(v.value()) : json::Value();
}

// The canonical JSON of a vocabulary text read with read_vocabulary, or the
// error chain prefixed with "error: ".
inline std::string canonical_or_error(std::string_view text) {
  Result<Vocabulary> v = read_vocabulary(document(text));
  if (!v.ok()) return "error: " + v.error().chain_text();
  return vocabulary_json(v.value());
}

}  // namespace corvane::vocab::testing
