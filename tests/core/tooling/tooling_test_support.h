// Helpers of the vocabulary tooling tests: a scratch directory and whole-file
// reads and writes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "support/files.h"

namespace corvane::tooling::testing {

using test_support::read_file;
using test_support::write_file;

// The shared scratch directory, with the two helpers these tests use.
class TempDir : public test_support::TempDir {
 public:
  // Writes `bytes` to the file `name` in the directory and returns its path.
  std::string put(std::string_view name, std::string_view bytes) const {
    std::string p = file(name);
    write_file(p, bytes);
    return p;
  }
  std::vector<std::string> entries() const { return names(); }
};

// Writes `bytes` to `path`, making its parent directories first.
inline void write_tree_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  write_file(path.string(), bytes);
}

// The chain of a failed result, or "ok".
template <class T>
std::string outcome(const Result<T>& result) {
  return result.ok() ? std::string("ok") : result.error().chain_text();
}

}  // namespace corvane::tooling::testing
