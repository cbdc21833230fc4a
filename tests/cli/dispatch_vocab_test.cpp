// `corvane vocab check` and `corvane vocab build` end to end: standard input
// and output, the environment they need (or not), exit statuses and the
// failure line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/artifact/artifact.h"
#include "support/files.h"

namespace corvane::cli {
namespace {

namespace fs = std::filesystem;

using test_support::read_file;
using test_support::write_file;

// Exercises vocab check and vocab build by running the binary under bash in a work directory that
// holds docs.yaml and vocab.yaml, with standard input fed from a file and stdout and stderr
// captured to files. The vocabulary has one surface and one feature on surface "*", which gives
// check one warning to report and, against an empty extract, one strict finding. Build needs
// either a candidate or a model; these tests check the candidate path and its provenance.
constexpr std::string_view config_yaml =
    "apps:\n  web: {project: 7, host: https://eu.posthog.com, audience: editors}\n";

constexpr std::string_view vocabulary_yaml = R"(version: 1
apps:
  web: {project: 7, host: https://eu.posthog.com, audience: editors}
surfaces:
  - {id: web.home, app: web, route: /, name: Home}
features:
  - {id: stray, surface: "*", name: Stray}
)";

class VocabCommand : public ::testing::Test {
 protected:
  VocabCommand() {
    std::string pattern = (fs::temp_directory_path() / "corvane-vocab-cli-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place in the writable buffer.
    dir_ = mkdtemp(pattern.data());
    fs::create_directories(dir_ / "work");
    write_file(dir_ / "work" / "docs.yaml", config_yaml);
    write_file(dir_ / "work" / "vocab.yaml", vocabulary_yaml);
  }
  ~VocabCommand() override { fs::remove_all(dir_); }

  // Runs `{env} corvane {args} < {stdin_file}` in the work directory with
  // OPENROUTER_API_KEY unset unless `env` sets it; returns the exit status.
  int corvane(const std::string& args, const std::string& stdin_text = "") {
    // Standard input is written even when empty, so the redirect always has a file to read.
    write_file(dir_ / "stdin", stdin_text);
    const std::string command =
        "cd '" + (dir_ / "work").string() + "' && unset OPENROUTER_API_KEY && '" + CORVANE_BINARY +
        "' " + args + " <'" + (dir_ / "stdin").string() + "' >'" + (dir_ / "stdout").string() +
        "' 2>'" + (dir_ / "stderr").string() + "'";
    // The command goes inside double quotes for bash -c, so escape makes the outer shell pass
    // quotes, backslashes, dollars and backticks through literally.
    const int status = std::system(("bash -c \"" + escape(command) + "\"").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void write_file_in_work(std::string_view name, std::string_view content) const {
    write_file(dir_ / "work" / std::string(name), content);
  }
  std::string out() const { return read_file(dir_ / "stdout"); }
  std::string err() const { return read_file(dir_ / "stderr"); }
  std::string work_file(std::string_view name) const {
    return read_file(dir_ / "work" / std::string(name));
  }

 private:
  // Backslash-escapes exactly the four characters that stay special inside double quotes.
  static std::string escape(const std::string& text) {
    std::string out;
    for (char c : text) {
      if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
      out += c;
    }
    return out;
  }

  fs::path dir_;
};

TEST_F(VocabCommand, CheckWritesTheReportToStandardOutput) {
  // With --vocab - the vocabulary comes from standard input, and the report's sha256 is the digest
  // of those bytes.
  ASSERT_EQ(corvane("vocab check --vocab -", std::string(vocabulary_yaml)), 0) << err();
  EXPECT_EQ(
      out(),
      R"({"schema_version":1,"kind":"vocabulary_check","sha256":")" +
          artifact::sha256_hex(vocabulary_yaml) +
          R"(","apps":{"web":{"project":7,"host":"https://eu.posthog.com","audience":"editors"}},)"
          R"("surfaces":1,"features":1,"warnings":["feature stray is app chrome (surface \"*\") )"
          R"(without an app: it never matches"]})"
          "\n");
  EXPECT_EQ(err(), "");
}

TEST_F(VocabCommand, CheckFailureIsOneJsonLine) {
  EXPECT_EQ(corvane("vocab check --vocab missing.yaml"), 1);
  EXPECT_EQ(err(),
            "{\"error\":\"reading missing.yaml: No such file or directory (os error 2)\","
            "\"retryable\":false}\n");
  EXPECT_EQ(out(), "");
}

TEST_F(VocabCommand, StrictCheckWritesTheReportThenFails) {
  // An extract with no routes, so the route / of web.home has nothing to match.
  write_file_in_work(
      "web.extract",
      "{\"schema_version\":1,\"kind\":\"vocabulary_extract\",\"app\":\"web\","
      "\"routes_from\":\"react-router-flat-routes\",\n\"files\":[],\n\"routes\":[],\n"
      "\"literals\":[],\n\"events\":[]}\n");
  // --strict still writes the full report to stdout before exiting 1.
  EXPECT_EQ(corvane("vocab check --vocab vocab.yaml --extract web.extract --strict"), 1);
  EXPECT_THAT(out(), ::testing::EndsWith(
                         R"("findings":[{"rule":"surface_without_route","subject":"web.home",)"
                         R"("detail":"the router defines no route /"}]}})"
                         "\n"));
  EXPECT_EQ(err(),
            "{\"error\":\"the vocabulary disagrees with its source in 1 place(s); see the "
            "report\",\"retryable\":false}\n");
}

TEST_F(VocabCommand, BuildFromACandidateNeedsNoKey) {
  // --model given too: the candidate wins, and no OPENROUTER_API_KEY is set.
  ASSERT_EQ(corvane("vocab build --config docs.yaml --source - --candidate vocab.yaml "
                    "--model some/model --source-revision r1 --out snapshot.json",
                    "const x = 1;\n"),
            0)
      << err();
  std::string snapshot = work_file("snapshot.json");
  EXPECT_THAT(snapshot,
              ::testing::HasSubstr(R"("provenance":{"config_digest":")" +
                                   artifact::sha256_hex(config_yaml) +
                                   R"(","source_revision":"r1","sources":[{"name":"-","sha256":")" +
                                   artifact::sha256_hex("const x = 1;\n") +
                                   R"("}],"generator":{"mode":"validated_candidate"}})"));
  EXPECT_EQ(out(), "");
}

TEST_F(VocabCommand, BuildWithoutModelOrCandidateIsAParseError) {
  // Neither a model nor a candidate is a usage error, exit status 2, and the message names
  // --model.
  EXPECT_EQ(corvane("vocab build --config docs.yaml --source docs.yaml"), 2);
  EXPECT_THAT(err(), ::testing::HasSubstr("--model"));
}

}  // namespace
}  // namespace corvane::cli
