// Helpers of the vocabulary record, YAML and loading tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "core/json/json.h"
#include "core/vocab/vocab.h"

namespace corvane::vocab::testing {

inline std::string fixture_path(std::string_view name) {
  return std::string(CORVANE_FIXTURES) + "/vocab/" + std::string(name);
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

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

// A directory removed with its content at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-vocab-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

}  // namespace corvane::vocab::testing
