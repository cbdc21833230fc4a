// The command as a whole against hostile input and failing surroundings:
// content that inflates far past the byte budget, input nested a million
// levels deep for every reader, a kill in the middle of publishing, --out
// targets that cannot be written, and a reader that closes standard output
// early. Every run ends with exit status 0, or with 1 and exactly one failure
// line; never by a signal or with a sanitizer report.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/compress.h"
#include "support/files.h"
#include "support/nested.h"

namespace corvane::cli {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// How one run of the program ended.
struct Ending {
  bool exited = false;  // false: ended by a signal
  int status = -1;      // the exit status, or the signal's number
  std::string out;
  std::string err;
  std::uint64_t peak_rss_bytes = 0;  // only from run_measured
};

// One line of the failure report with the given message.
std::string failure_line(const std::string& message) {
  return "{\"error\":\"" + message + "\",\"retryable\":false}\n";
}

class Faults : public ::testing::Test {
 protected:
  Faults() {
    std::string pattern = (fs::temp_directory_path() / "corvane-faults-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    fs::create_directories(work());
  }
  ~Faults() override {
    std::error_code ignored;
    fs::permissions(work(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(dir_, ignored);
  }

  // The folder the program runs in; its outputs go beside it, so that the
  // folder holds only what the test and the program put there.
  fs::path work() const { return dir_ / "work"; }

  std::string put(const std::string& name, std::string_view bytes) const {
    const fs::path path = work() / name;
    fs::create_directories(path.parent_path());
    write_file(path.string(), bytes);
    return name;
  }

  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(work())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Starts the program in work() with standard output to `stdout_fd` (or a
  // file beside work()) and standard error to a file. Sanitizer reports
  // abort, so that they show as death by a signal; SIGPIPE has its default
  // action whatever this process does with it.
  pid_t start(const std::vector<std::string>& args, int stdout_fd = -1,
              bool measured = false) const {
    const std::string out_path = (dir_ / "stdout").string();
    const std::string err_path = (dir_ / "stderr").string();
    const std::string work_path = work().string();
    std::vector<std::string> argv_text;
    if (measured) {
      // A process forked from this one starts with this one's resident
      // pages on its books, so the program's peak is taken by GNU time,
      // a small process that forks it.
      argv_text = {"/usr/bin/time", "-f", "%M", "-o", (dir_ / "peak_kib").string()};
    }
    argv_text.push_back(CORVANE_BINARY);
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      ::signal(SIGPIPE, SIG_DFL);
      ::setenv("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=1", 1);
      ::setenv("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1:abort_on_error=1", 1);
      // Close-on-exec everywhere, so that the program holds no descriptor
      // but its three: a pipe's read end left open would keep it writing.
      const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      const int out =
          stdout_fd >= 0 ? stdout_fd
                         : ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (in < 0 || out < 0 || err < 0 || ::chdir(work_path.c_str()) != 0) _exit(127);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      ::execv(argv[0], argv.data());
      _exit(127);
    }
    return pid;
  }

  Ending finish(pid_t pid) const {
    int raw = 0;
    Ending ending;
    if (::waitpid(pid, &raw, 0) != pid) return ending;
    ending.exited = WIFEXITED(raw);
    ending.status = ending.exited ? WEXITSTATUS(raw) : WTERMSIG(raw);
    ending.out = read_file((dir_ / "stdout").string());
    ending.err = read_file((dir_ / "stderr").string());
    return ending;
  }

  Ending run(const std::vector<std::string>& args) const { return finish(start(args)); }

  // Runs the program and also takes its peak resident memory.
  Ending run_measured(const std::vector<std::string>& args) const {
    Ending ending = finish(start(args, -1, true));
    // After a failure GNU time writes a line about the exit status first.
    std::string report = read_file((dir_ / "peak_kib").string());
    while (!report.empty() && report.back() == '\n') report.pop_back();
    ending.peak_rss_bytes = std::stoull(report.substr(report.rfind('\n') + 1)) * 1024;
    return ending;
  }

 private:
  fs::path dir_;
};

// A clean end: success, or exit status 1 with one failure line.
void expect_clean_end(const Ending& ending) {
  ASSERT_TRUE(ending.exited) << "ended by signal " << ending.status << "\n" << ending.err;
  if (ending.status == 0) {
    EXPECT_EQ(ending.err, "");
    return;
  }
  EXPECT_EQ(ending.status, 1) << ending.err;
  EXPECT_THAT(ending.err, StartsWith("{\"error\":\""));
  EXPECT_THAT(ending.err, EndsWith("\",\"retryable\":false}\n"));
  EXPECT_EQ(std::count(ending.err.begin(), ending.err.end(), '\n'), 1) << ending.err;
}

using test_support::nested_arrays;
using test_support::nested_objects;

constexpr std::size_t million = 1'000'000;

const std::string shop_vocab = std::string(CORVANE_FIXTURES) + "/compile/shop.yaml";
const std::string web_trace = std::string(CORVANE_FIXTURES) + "/compile/web.trace.json";
const std::string web_recording = std::string(CORVANE_FIXTURES) + "/compile/web.jsonl";

// One reader's input files and the command that reads them.
struct DeepCase {
  std::string name;
  std::vector<std::pair<std::string, std::string>> files;  // name, content
  std::vector<std::string> args;
};

class DeepInput : public Faults {
 protected:
  void run_cases(const std::vector<DeepCase>& cases) {
    for (const DeepCase& c : cases) {
      SCOPED_TRACE(c.name);
      for (const auto& [name, content] : c.files) put(name, content);
      expect_clean_end(run(c.args));
      fs::remove_all(work());
      fs::create_directories(work());
    }
  }
};

std::string million_segment_path() {
  std::string path;
  path.reserve(2 * million);
  for (std::size_t i = 0; i < million; ++i) path += "/a";
  return path;
}

TEST_F(DeepInput, RecordingReadersEndCleanly) {
  run_cases({
      {"the list of events",
       {{"r.json", nested_arrays(million)}},
       {"decode", "--recording", "r.json"}},
      {"an event's data",
       {{"r.json", R"([{"type":3,"timestamp":1,"data":{"source":0,"adds":)" +
                       nested_arrays(million) + "}}]"}},
       {"decode", "--recording", "r.json"}},
      {"a snapshot line",
       {{"r.jsonl", R"({"window_id":"w","data":[{"type":2,"timestamp":1,"data":)" +
                        nested_objects(million) + "}]}\n"}},
       {"decode", "--recording", "r.jsonl"}},
      {"compiled",
       {{"r.json",
         R"([{"type":4,"timestamp":1,"data":{"href":"https://shop.example/"}},{"type":3,"timestamp":2,"data":{"source":2,"type":2,"id":)" +
             nested_objects(million) + "}}]"}},
       {"compile", "--recording", "r.json", "--vocab", shop_vocab, "--app", "shop"}},
      {"a page URL of a million segments",
       {{"r.json", R"([{"type":4,"timestamp":1,"data":{"href":"https://shop.example)" +
                       million_segment_path() + R"("}}])"}},
       {"compile", "--recording", "r.json", "--vocab", shop_vocab, "--app", "shop"}},
  });
}

TEST_F(DeepInput, DocumentReadersEndCleanly) {
  const std::string config =
      "apps:\n  shop: {project: 1, host: https://eu.posthog.com, audience: buyers}\n";
  std::string block_sequences;
  for (std::size_t i = 0; i < million; ++i) block_sequences += "- ";
  block_sequences += "x\n";
  run_cases({
      {"vocabulary: YAML flow",
       {{"v.yaml", nested_arrays(million)}},
       {"compile", "--recording", web_recording, "--vocab", "v.yaml", "--app", "shop"}},
      {"vocabulary: YAML block sequences",
       {{"v.yaml", block_sequences}},
       {"compile", "--recording", web_recording, "--vocab", "v.yaml", "--app", "shop"}},
      {"vocabulary: JSON",
       {{"v.json", nested_objects(million)}},
       {"vocab", "check", "--vocab", "v.json"}},
      {"stored trace",
       {{"t.json", nested_objects(million)}},
       {"analyze", "--trace", "t.json", "--vocab", shop_vocab, "--prepare-only"}},
      {"model answer",
       {{"answer.json", nested_arrays(million)}},
       {"analyze", "--trace", web_trace, "--vocab", shop_vocab, "--response", "answer.json"}},
      {"extract",
       {{"x.json", nested_objects(million)}},
       {"vocab", "check", "--vocab", shop_vocab, "--extract", "x.json"}},
      {"product config",
       {{"c.yaml", nested_arrays(million)}, {"a.ts", "export {};\n"}},
       {"vocab", "build", "--config", "c.yaml", "--source", "a.ts", "--candidate", shop_vocab}},
      {"model vocabulary",
       {{"c.yaml", config}, {"a.ts", "export {};\n"}, {"v.json", nested_objects(million)}},
       {"vocab", "build", "--config", "c.yaml", "--source", "a.ts", "--candidate", "v.json"}},
      {"tsconfig.json",
       {{"repo/tsconfig.json", nested_objects(million)},
        {"repo/app/routes/_index.tsx", "import x from '~/x';\nexport default () => x;\n"}},
       {"vocab", "extract", "--app", "shop", "--root", "repo", "--routes", "app/routes"}},
      {"package.json",
       {{"repo/node_modules/pkg/package.json", R"({"exports":)" + nested_arrays(million) + "}"},
        {"repo/package.json", R"({"imports":{"#x":)" + nested_objects(million) + "}}"},
        {"repo/app/routes/_index.tsx",
         "import a from 'pkg';\nimport b from '#x';\nexport default () => a + b;\n"}},
       {"vocab", "extract", "--app", "shop", "--root", "repo", "--routes", "app/routes"}},
  });
}

// The source collector parses a million levels slowly under the sanitizers
// (about ten seconds), so each source gets a test of its own.
TEST_F(DeepInput, CollectorEndsCleanlyOnNestedExpressions) {
  run_cases({{"parentheses",
              {{"repo/app/routes/_index.tsx", "export default () => " + std::string(million, '(') +
                                                  "1" + std::string(million, ')') + ";\n"}},
              {"vocab", "extract", "--app", "shop", "--root", "repo", "--routes", "app/routes"}}});
}

TEST_F(DeepInput, CollectorEndsCleanlyOnNestedElements) {
  std::string page = "export default function Page() { return ";
  for (std::size_t i = 0; i < million; ++i) page += "<b>";
  page += "Hello there";
  for (std::size_t i = 0; i < million; ++i) page += "</b>";
  page += "; }\n";
  run_cases({{"JSX",
              {{"repo/app/routes/_index.tsx", page}},
              {"vocab", "extract", "--app", "shop", "--root", "repo", "--routes", "app/routes"}}});
}

// The budget in these runs. A run may hold beyond what the same command
// holds for a small recording the budget's worth of inflated bytes, one read
// chunk and the allocator's slack: 16 MiB in all.
constexpr std::uint64_t bomb_budget_mib = 8;

TEST_F(Faults, DecompressionBombsStopAtTheBudgetWithinBoundedMemory) {
  namespace t = test_support;
  const std::string budget = std::to_string(bomb_budget_mib);
  const std::string too_large = failure_line("recording decodes to more than " +
                                             std::to_string(bomb_budget_mib << 20) + " bytes");
  // The same command over a small recording: what the program holds anyway.
  put("small.json.gz", t::gzip(read_file(web_recording)));
  const Ending small =
      run_measured({"--max-input-mib", budget, "decode", "--recording", "small.json.gz"});
  ASSERT_TRUE(small.exited && small.status == 0) << small.err;

  struct Case {
    std::string name;
    std::string input;
  };
  const Case cases[] = {
      {"gzip, 3 GiB of zeros", t::gzip_bomb(3072)},
      {"zstd, 4 GiB of zeros", t::zstd_bomb(32768)},
      {"a compressed field inflating to 512 MiB",
       R"({"type":2,"timestamp":1,"windowId":"w","cv":"2024-10","data":)" +
           t::json_string(t::bytes_as_characters(t::gzip_bomb(512))) + "}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(c.input.size(), (bomb_budget_mib << 20) / 2);
    put("bomb", c.input);
    const Ending ending = run_measured(
        {"--max-input-mib", budget, "decode", "--recording", "bomb", "--out", "decoded.json"});
    ASSERT_TRUE(ending.exited) << ending.err;
    EXPECT_EQ(ending.status, 1);
    EXPECT_EQ(ending.err, too_large);
    EXPECT_EQ(leftovers(), (std::vector<std::string>{"bomb", "small.json.gz"}));
    EXPECT_LT(ending.peak_rss_bytes, small.peak_rss_bytes + ((bomb_budget_mib + 16) << 20))
        << "peak " << (ending.peak_rss_bytes >> 20) << " MiB against "
        << (small.peak_rss_bytes >> 20) << " MiB for a small recording";
  }
}

// A recording of many small events, so that writing its artifact takes a
// while: about 24 MB.
std::string large_recording() {
  std::string text = "[";
  for (int i = 0; i < 200000; ++i) {
    text += (i ? "," : "") + std::string(R"({"type":3,"timestamp":)") + std::to_string(i) +
            R"(,"data":{"source":1,"positions":[{"x":1,"y":2,"id":3,"timeOffset":0}]}})";
  }
  return text + "]";
}

TEST_F(Faults, KillDuringALargeOutWriteLeavesTheOldTargetIntact) {
  put("big.json", large_recording());
  put("decoded.json", "the old artifact\n");
  const pid_t pid = start({"decode", "--recording", "big.json", "--out", "decoded.json"});
  // Kill it once the temporary file beside the target has bytes in it.
  bool writing = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!writing && std::chrono::steady_clock::now() < deadline) {
    for (const auto& entry : fs::directory_iterator(work())) {
      const std::string name = entry.path().filename().string();
      std::error_code ignored;
      if (name.ends_with(".tmp") && fs::file_size(entry.path(), ignored) > 0) writing = true;
    }
    if (!writing) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ::kill(pid, SIGKILL);
  const Ending ending = finish(pid);
  ASSERT_TRUE(writing) << "the write never started";
  ASSERT_FALSE(ending.exited) << "finished before the kill";
  EXPECT_EQ(ending.status, SIGKILL);
  EXPECT_EQ(read_file((work() / "decoded.json").string()), "the old artifact\n");
  // Only failures the process lives to see remove the temporary file.
  const std::vector<std::string> names = leftovers();
  ASSERT_EQ(names.size(), 3u);
  EXPECT_THAT(names[0], MatchesRegex(R"(\.corvane-[0-9]+-[0-9]+\.tmp)"));
  EXPECT_EQ(names[1], "big.json");
  EXPECT_EQ(names[2], "decoded.json");
}

TEST_F(Faults, OutTargetsThatCannotBeWrittenFailWithoutLeftovers) {
  put("r.json", read_file(web_recording));
  fs::create_directories(work() / "folder");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string want_error_start;
  };
  const Case cases[] = {
      {"decode into a missing folder",
       {"decode", "--recording", "r.json", "--out", "missing/d.json"},
       "output directory does not exist: missing\""},
      {"compile into a missing folder",
       {"compile", "--recording", "r.json", "--vocab", shop_vocab, "--app", "shop", "--out",
        "missing/t.json"},
       "output directory does not exist: missing\""},
      {"decode onto a folder",
       {"decode", "--recording", "r.json", "--out", "folder"},
       "publishing folder: "},
      {"compile onto a folder",
       {"compile", "--recording", "r.json", "--vocab", shop_vocab, "--app", "shop", "--out",
        "folder"},
       "publishing folder: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ending ending = run(c.args);
    expect_clean_end(ending);
    EXPECT_EQ(ending.status, 1);
    EXPECT_THAT(ending.err, StartsWith("{\"error\":\"" + c.want_error_start));
    EXPECT_EQ(leftovers(), (std::vector<std::string>{"folder", "r.json"}));
    EXPECT_TRUE(fs::is_empty(work() / "folder"));
  }
}

TEST_F(Faults, OutIntoAReadOnlyFolderFailsClearly) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  put("r.json", read_file(web_recording));
  fs::create_directories(work() / "locked");
  fs::permissions(work() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  const Ending ending = run({"decode", "--recording", "r.json", "--out", "locked/d.json"});
  fs::permissions(work() / "locked", fs::perms::owner_all);
  expect_clean_end(ending);
  EXPECT_EQ(ending.status, 1);
  EXPECT_THAT(ending.err, StartsWith("{\"error\":\"creating locked/.corvane-"));
  EXPECT_THAT(ending.err, HasSubstr("Permission denied"));
  EXPECT_TRUE(fs::is_empty(work() / "locked"));
}

// A page with one button clicked 5,000 times, three seconds apart: a trace
// of about 1.4 MB.
std::string many_clicks() {
  std::string text =
      R"([{"type":4,"timestamp":1700000000000,"data":{"href":"https://shop.example/p/42","width":1280,"height":800}},)"
      R"({"type":2,"timestamp":1700000000005,"data":{"node":{"type":0,"id":1,"childNodes":[{"type":2,"tagName":"html",)"
      R"("attributes":{},"id":3,"childNodes":[{"type":2,"tagName":"body","attributes":{},"id":5,"childNodes":[)"
      R"({"type":2,"tagName":"button","attributes":{"data-testid":"add-to-cart"},"id":12,"childNodes":[)"
      R"({"type":3,"textContent":"Add","id":13}]}]}]}]},"initialOffset":{"left":0,"top":0}}})";
  for (int i = 0; i < 5000; ++i) {
    text += R"(,{"type":3,"timestamp":)" + std::to_string(1700000001000 + 3000LL * i) +
            R"(,"data":{"source":2,"type":2,"id":12,"x":5,"y":5}})";
  }
  return text + "]";
}

TEST_F(Faults, StandardOutputClosedEarlyEndsWithOneFailureLine) {
  put("big.json", large_recording());
  put("clicks.json", many_clicks());
  struct Case {
    std::string name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"decode", {"decode", "--recording", "big.json"}},
      {"compile",
       {"compile", "--recording", "clicks.json", "--vocab", shop_vocab, "--app", "shop"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reader takes one byte and goes, as `| head -c1` does.
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    const pid_t pid = start(c.args, pipe_fds[1]);
    ::close(pipe_fds[1]);
    char first = 0;
    EXPECT_EQ(::read(pipe_fds[0], &first, 1), 1);
    EXPECT_EQ(first, '{');
    ::close(pipe_fds[0]);
    const Ending ending = finish(pid);
    expect_clean_end(ending);
    EXPECT_EQ(ending.status, 1);
    EXPECT_THAT(ending.err, MatchesRegex(R"(\{"error":"[^"]*[Bb]roken pipe[^"]*","retryable":false\}
)"));
  }
}

}  // namespace
}  // namespace corvane::cli
