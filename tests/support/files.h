// Files for tests: reading and writing whole files, the fixtures under
// tests/fixtures, and a scratch directory per test.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane::test_support {

// The bytes of a file; empty when it cannot be read.
std::string read_file(const std::string& path);

// Replaces the file's content with `bytes`.
void write_file(const std::string& path, std::string_view bytes);

// The path of a file under tests/fixtures, e.g. "vocab/webshop.yaml".
std::string fixture_path(std::string_view relative);

// The bytes of a file under tests/fixtures.
std::string read_fixture(std::string_view relative);

// A scratch directory of its own for one test, removed with everything in
// it (made writable first, so tests may take permissions away inside).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

  // The names in the directory, sorted.
  std::vector<std::string> names() const;

 private:
  std::string path_;
};

}  // namespace corvane::test_support
