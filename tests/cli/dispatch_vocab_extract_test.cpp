// `corvane vocab extract` end to end: the extract on standard output and in
// --out, the default root, and the failure line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/tooling/tooling.h"

namespace corvane::cli {
namespace {

namespace fs = std::filesystem;

// Runs the built corvane binary through the shell against a copy of the tooling app fixture and
// compares vocab extract's bytes with what tooling::extract_app and write_vocabulary_extract
// produce in-process. Each test gets a fresh mkdtemp directory; corvane redirects stdout and
// stderr into files there, which out and err read back whole, so each call overwrites the previous
// capture.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

class VocabExtractCommand : public ::testing::Test {
 protected:
  VocabExtractCommand() {
    std::string pattern = (fs::temp_directory_path() / "corvane-extract-cli-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, which is why the pattern is passed through a writable
    // buffer.
    dir_ = mkdtemp(pattern.data());
    fs::copy(fs::path(CORVANE_FIXTURES) / "tooling" / "app", dir_ / "repo",
             fs::copy_options::recursive);
  }
  ~VocabExtractCommand() override { fs::remove_all(dir_); }

  // Runs corvane with `args` in `cwd` (below the temporary directory);
  // returns the exit status.
  int corvane(const std::string& cwd, const std::string& args) {
    // Paths are single-quoted but args is pasted in as is, so the shell splits it into words.
    const std::string command = "cd '" + (dir_ / cwd).string() + "' && '" + CORVANE_BINARY + "' " +
                                args + " >'" + (dir_ / "stdout").string() + "' 2>'" +
                                (dir_ / "stderr").string() + "'";
    const int status = std::system(command.c_str());
    // A run killed by a signal gives -1 instead of an exit status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string out() const { return read_all(dir_ / "stdout"); }
  std::string err() const { return read_all(dir_ / "stderr"); }

  fs::path dir_;
};

TEST_F(VocabExtractCommand, WritesTheSameBytesToStandardOutputAndOut) {
  Result<tooling::VocabularyExtract> expected =
      tooling::extract_app("web", (dir_ / "repo").string(), "app/routes");
  ASSERT_TRUE(expected.ok()) << expected.error().chain_text();
  const std::string text = tooling::write_vocabulary_extract(*expected);

  // --root defaults to the working directory.
  ASSERT_EQ(corvane("repo", "vocab extract --app web --routes app/routes"), 0) << err();
  EXPECT_EQ(out(), text);
  EXPECT_EQ(err(), "");

  ASSERT_EQ(corvane(".", "vocab extract --app web --root repo --routes app/routes --out x.json"), 0)
      << err();
  EXPECT_EQ(out(), "");
  EXPECT_EQ(read_all(dir_ / "x.json"), text);
  // No file starting with ".corvane-" may be left in the working directory after --out.
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().filename().string().rfind(".corvane-", 0), std::string::npos);
  }
}

TEST_F(VocabExtractCommand, FailureIsOneJsonLine) {
  EXPECT_EQ(corvane("repo", "vocab extract --app web --routes package.json"), 1);
  // The error names the resolved root, so the expected path is canonicalised too.
  std::string real = fs::canonical(dir_ / "repo").string();
  EXPECT_EQ(err(), "{\"error\":\"no routes directory at " + real +
                       "/package.json\",\"retryable\":false}\n");
  EXPECT_EQ(out(), "");

  EXPECT_EQ(
      corvane(".", "vocab extract --app web --root repo --routes app/routes --out missing/x.json"),
      1);
  EXPECT_THAT(err(), ::testing::HasSubstr("output directory does not exist: missing"));
}

}  // namespace
}  // namespace corvane::cli
