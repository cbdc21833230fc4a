/*
 * Reads and writes whole files in binary mode, builds paths under the fixture directory given by
 * CORVANE_FIXTURES, and manages a scratch directory that mkdtemp creates and the destructor
 * removes with everything in it.
 */
#include "support/files.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace corvane::test_support {

// If the file cannot be opened, nothing is copied and the empty string comes back.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string fixture_path(std::string_view relative) {
  return std::string(CORVANE_FIXTURES) + "/" + std::string(relative);
}

std::string read_fixture(std::string_view relative) { return read_file(fixture_path(relative)); }

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "corvane-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place; on failure path_ stays empty, which the destructor reads
  // as nothing to remove.
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  // Owner permissions are added first so that remove_all can enter directories a test made
  // read-only; errors from both steps are ignored.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::names() const {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    out.push_back(entry.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace corvane::test_support
