// `corvane decode` end to end: the artifact on standard output or in --out,
// and the failures that must leave nothing behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/artifact/artifact.h"
#include "support/compress.h"
#include "support/files.h"

namespace corvane::cli {
namespace {

namespace fs = std::filesystem;

using test_support::read_file;
using test_support::write_file;

class DecodeCommand : public ::testing::Test {
 protected:
  DecodeCommand() {
    std::string pattern = (fs::temp_directory_path() / "corvane-decode-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
  }
  ~DecodeCommand() override { fs::remove_all(dir_); }

  // Runs `corvane {args}` through bash in the test directory (so "| head"
  // can follow); returns corvane's exit status. Standard output and error
  // land in the files "stdout" and "stderr" beside it, outside the
  // directory that the tests check for leftovers.
  int corvane(const std::string& args, const std::string& pipe_to = "") {
    const std::string command = "cd '" + work().string() + "' && set -o pipefail && '" +
                                CORVANE_BINARY + "' " + args + " 2>'" + (dir_ / "stderr").string() +
                                "'" + (pipe_to.empty() ? "" : " | " + pipe_to) + " >'" +
                                (dir_ / "stdout").string() + "'";
    const int status = std::system(("bash -c \"" + escape(command) + "\"").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path work() const {
    fs::create_directories(dir_ / "work");
    return dir_ / "work";
  }
  std::string out() const { return read_file(dir_ / "stdout"); }
  std::string err() const { return read_file(dir_ / "stderr"); }
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(work())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

 private:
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

const std::string demo = std::string(CORVANE_FIXTURES) + "/realdata/rrweb-player-demo.json";

TEST_F(DecodeCommand, WritesTheSameBytesEveryTimeAndToFiles) {
  ASSERT_EQ(corvane("decode --recording '" + demo + "'"), 0) << err();
  const std::string first = out();
  ASSERT_EQ(corvane("decode --recording '" + demo + "'"), 0);
  EXPECT_EQ(out(), first);
  EXPECT_EQ(err(), "");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.find('\n'), first.size() - 1);  // exactly one newline, at the end
  EXPECT_THAT(
      first,
      ::testing::StartsWith(
          R"({"schema_version":1,"kind":"recording","source":{"provider":"file","sha256":")" +
          artifact::sha256_hex(read_file(demo)) + R"("},"events":[{"type":4,)"));

  ASSERT_EQ(corvane("decode --recording '" + demo + "' --out decoded.json"), 0) << err();
  EXPECT_EQ(out(), "");
  EXPECT_EQ(read_file(work() / "decoded.json"), first);
  EXPECT_EQ(leftovers(), std::vector<std::string>{"decoded.json"});

  // The artifact decodes to the same events; only the source digest differs.
  ASSERT_EQ(corvane("decode --recording decoded.json"), 0) << err();
  const std::string again = out();
  EXPECT_EQ(again.substr(again.find("\"events\":")), first.substr(first.find("\"events\":")));
  EXPECT_NE(again, first);

  // Compressed input: the digest is of the compressed bytes.
  const std::string compressed = test_support::gzip(read_file(demo));
  write_file(work() / "demo.json.gz", compressed);
  ASSERT_EQ(corvane("decode --recording demo.json.gz"), 0) << err();
  EXPECT_EQ(out().substr(out().find("\"events\":")), first.substr(first.find("\"events\":")));
  EXPECT_NE(out().find(artifact::sha256_hex(compressed)), std::string::npos);
}

TEST_F(DecodeCommand, FailuresLeaveNeitherTargetNorTemporaryFile) {
  EXPECT_EQ(corvane("decode --recording '" + demo + "' --out missing/decoded.json"), 1);
  EXPECT_EQ(err(),
            "{\"error\":\"output directory does not exist: missing\",\"retryable\":false}\n");
  EXPECT_TRUE(leftovers().empty());

  // A recording that fits the budget but whose compressed snapshot inflates
  // past what is left of it.
  std::string line = R"({"type":2,"timestamp":1,"cv":"2024-10","data":)" +
                     test_support::json_string(test_support::bytes_as_characters(
                         test_support::gzip(std::string(4096, ' ') + "{}"))) +
                     "}";
  line.resize((1 << 20) - 100, ' ');
  write_file(work() / "bomb.jsonl", line);
  EXPECT_EQ(corvane("--max-input-mib 1 decode --recording bomb.jsonl --out decoded.json"), 1);
  EXPECT_EQ(err(),
            "{\"error\":\"recording decodes to more than 1048576 bytes\",\"retryable\":false}\n");
  EXPECT_EQ(leftovers(), std::vector<std::string>{"bomb.jsonl"});
  fs::remove(work() / "bomb.jsonl");

  // A reader that closes the pipe early: the write fails with an error line.
  std::string big = "[";
  for (int i = 0; i < 20000; ++i) {
    big += (i ? "," : "") + std::string(R"({"type":3,"timestamp":)") + std::to_string(i) +
           R"(,"data":{"source":1,"positions":[{"x":1,"y":2,"id":3,"timeOffset":0}]}})";
  }
  write_file(fs::path(work()).parent_path() / "big.json", big + "]");
  EXPECT_EQ(corvane("decode --recording ../big.json", "head -c 10"), 1);
  EXPECT_EQ(out(), R"({"schema_v)");
  EXPECT_THAT(err(),
              ::testing::MatchesRegex(R"(\{"error":"[^"]*[Bb]roken pipe[^"]*","retryable":false\}
)"));
  EXPECT_TRUE(leftovers().empty());
}

// Many compressed events, rendered on helper threads: the same bytes every
// time and to files, and an exhausted budget fails at the first event that
// exhausts it, with the text before that event on standard output.
TEST_F(DecodeCommand, CompressedEventsRenderedTogetherFailAtTheFirstEventOverBudget) {
  namespace t = test_support;
  const auto line = [](int i, const std::string& adds) {
    return R"({"type":3,"timestamp":)" + std::to_string(i) +
           R"(,"windowId":"w","cv":"2024-10","data":{"source":0,"adds":)" +
           t::json_string(t::bytes_as_characters(t::gzip(adds))) + R"(,"texts":[]}})" + "\n";
  };
  std::string input;
  for (int i = 0; i < 4000; ++i) {
    // Events 1500 and 2500 each inflate to more than half a MiB.
    const bool bomb = i == 1500 || i == 2500;
    input += line(
        i, bomb
               ? "[" + std::string(600000, ' ') + "]"
               : R"([{"parentId":)" + std::to_string(i) +
                     R"(,"nextId":null,"node":{"id":7,"type":3,"textContent":"x \"y\" \u00e9"}},)" +
                     std::string(200, ' ') + "]");
  }
  // Enough compressed data to be rendered on helper threads, and within a
  // budget of 2 MiB that the first bomb then exceeds.
  ASSERT_GT(input.size(), std::size_t{1} << 20);
  ASSERT_LT(input.size(), std::size_t{3} << 19);
  write_file(work() / "events.jsonl", input);

  ASSERT_EQ(corvane("decode --recording events.jsonl"), 0) << err();
  const std::string whole = out();
  ASSERT_EQ(corvane("decode --recording events.jsonl"), 0) << err();
  EXPECT_TRUE(out() == whole);
  ASSERT_EQ(corvane("decode --recording events.jsonl --out decoded.json"), 0) << err();
  EXPECT_TRUE(read_file(work() / "decoded.json") == whole);

  const std::string too_large =
      "{\"error\":\"recording decodes to more than 2097152 bytes\",\"retryable\":false}\n";
  EXPECT_EQ(corvane("--max-input-mib 2 decode --recording events.jsonl --out again.json"), 1);
  EXPECT_EQ(err(), too_large);
  std::vector<std::string> names = leftovers();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"decoded.json", "events.jsonl"}));
  EXPECT_EQ(corvane("--max-input-mib 2 decode --recording events.jsonl"), 1);
  EXPECT_EQ(err(), too_large);
  const std::size_t bomb = whole.find(R"(,{"type":3,"timestamp":1500.0,)");
  ASSERT_NE(bomb, std::string::npos);
  EXPECT_TRUE(out() == whole.substr(0, bomb));
}

TEST_F(DecodeCommand, ReportsInputErrorsWithoutContext) {
  write_file(work() / "bad.gz", "\x1f\x8b\x08garbage");
  EXPECT_EQ(corvane("decode --recording bad.gz"), 1);
  EXPECT_EQ(
      err(),
      "{\"error\":\"corrupt compressed content: invalid gzip header\",\"retryable\":false}\n");
  EXPECT_EQ(corvane("decode --recording missing.json"), 1);
  EXPECT_THAT(err(), ::testing::StartsWith("{\"error\":\"reading missing.json: "));
  EXPECT_EQ(out(), "");
}

}  // namespace
}  // namespace corvane::cli
