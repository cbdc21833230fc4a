// The built executable, end to end: what lands on standard output, standard
// error and in the exit status.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cli/definition.h"
#include "cli/parser.h"
#include "core/json/json.h"
#include "parse_support.h"

namespace corvane::cli {
namespace {

using ::testing::HasSubstr;
using testing::joined;
using ::testing::StartsWith;

// Result of one run; status keeps -1 when run_binary could not make its pipes (it returns a
// default ProcessRun) or when the child did not exit normally, a value no test expects.
struct ProcessRun {
  int status = -1;
  std::string out;
  std::string err;
};

// In a forked child: runs the corvane binary with `args` in its place.
[[noreturn]] void exec_binary(std::vector<std::string> args) {
  // CORVANE_BINARY supplies the executable's path, which also serves as argv[0]; the char pointers
  // point into program and args, which stay alive until execv replaces the process.
  std::string program = CORVANE_BINARY;
  std::vector<char*> argv = {program.data()};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  // Reached only if execv fails; _exit skips the atexit handlers and stdio buffers the child
  // copied from the test process, and 127 is the status a shell reports for a command it could not
  // run.
  _exit(127);
}

// Reads a started program's standard output and error (the read ends of
// their pipes, closed here) until both close, then waits for its exit.
ProcessRun finish_run(pid_t pid, int out_fd, int err_fd) {
  ProcessRun run;
  // Both pipes are polled together, so a child that fills one pipe while the other is being
  // drained cannot stall the run.
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_count = 2;
  while (open_count > 0) {
    // A 30 s timeout or a poll error ends reading with whatever has arrived; any end still open is
    // closed after the loop.
    if (poll(fds, 2, 30000) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      // Both a return of 0 (end of file once the child's write end is gone) and an error retire
      // that pipe, and its fd becomes -1, which poll ignores.
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int wstatus = 0;
  // waitpid blocks until the child exits, even when reading stopped on the timeout.
  waitpid(pid, &wstatus, 0);
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return run;
}

// Runs the corvane binary with `args` and the environment changes in `env`
// (an empty value unsets the variable); standard input is empty.
ProcessRun run_binary(const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env = {}) {
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    // Standard input comes from /dev/null, so the program sees empty input rather than the test
    // runner's.
    const int null_in = open("/dev/null", O_RDONLY);
    dup2(null_in, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    // Plain output unless a test asks for colour.
    unsetenv("CLICOLOR_FORCE");
    // This runs after the unset above, so a test can still set CLICOLOR_FORCE; an empty value
    // unsets, e.g. NO_COLOR "" clears an inherited NO_COLOR.
    for (const auto& [name, value] : env) {
      if (value.empty()) {
        unsetenv(name.c_str());
      } else {
        setenv(name.c_str(), value.c_str(), 1);
      }
    }
    exec_binary(args);
  }
  // The parent drops its own write ends, because while it held them read would never report end of
  // file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  return finish_run(pid, out_pipe[0], err_pipe[0]);
}

// The "error" and "retryable" of a failure line, checking its shape.
struct FailureLine {
  std::string error;
  bool retryable = true;
};

// Checks that err is exactly one newline-terminated JSON object of two members: "error" (a string,
// listed first) and "retryable" (a bool). Each shape failure is a non-fatal expectation, and a
// failure that leaves nothing to read returns the defaults. The default retryable of true then
// also fails the callers' EXPECT_FALSE(line.retryable).
FailureLine read_failure_line(const std::string& err) {
  FailureLine line;
  EXPECT_FALSE(err.empty());
  if (err.empty()) return line;
  EXPECT_EQ(err.back(), '\n');
  // The first newline being the last character means there is only one line.
  EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line only";
  Result<json::Value> value = json::parse(err);
  EXPECT_TRUE(value.ok()) << err;
  if (!value.ok()) return line;
  EXPECT_TRUE(value->is_object());
  if (!value->is_object()) return line;
  EXPECT_EQ(value->size(), 2u);
  const json::Value* error = value->find("error");
  const json::Value* retryable = value->find("retryable");
  EXPECT_TRUE(error && error->is_string());
  EXPECT_TRUE(retryable && retryable->is_bool());
  if (!error || !error->is_string() || !retryable || !retryable->is_bool()) return line;
  EXPECT_EQ(value->members()[0].key, "error");
  line.error = error->as_string();
  line.retryable = retryable->as_bool();
  return line;
}

// Every spelling of a help request, at the top or under a subcommand, exits 0 with usage on
// standard output and nothing on standard error.
TEST(Program, HelpAndVersionRequestsSucceedOnStandardOutput) {
  const std::vector<std::vector<std::string>> requests = {
      {"--help"},
      {"-h"},
      {"decode", "--help"},
      {"help"},
      {"help", "vocab", "build"},
      {"vocab", "help"},
      {"recordings", "fetch", "-h"},
  };
  for (const std::vector<std::string>& args : requests) {
    SCOPED_TRACE(joined(args));
    ProcessRun run = run_binary(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.out, HasSubstr("Usage: corvane"));
    EXPECT_EQ(run.err, "");
  }
  ProcessRun version = run_binary({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "corvane 0.1.3\n");
  EXPECT_EQ(version.err, "");
}

// A bare program, vocab or recordings exits 2, and the failure line's error equals the help text
// rendered for that command path.
TEST(Program, CommandsNeedingASubcommandReportTheirHelpAsTheError) {
  const CommandDef def = build_cli();
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> path;
  };
  const Case cases[] = {
      {{}, {}},
      {{"vocab"}, {"vocab"}},
      {{"recordings"}, {"recordings"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    ProcessRun run = run_binary(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    FailureLine line = read_failure_line(run.err);
    std::string help = render_help(def, c.path, false);
    help.pop_back();  // the final newline is trimmed
    EXPECT_EQ(line.error, help);
    EXPECT_FALSE(line.retryable);
  }
}

TEST(Program, ParseErrorsArePlainTrimmedAndExitTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string starts;
  };
  const Case cases[] = {
      {{"decode", "--version"},
       "error: unexpected argument '--version' found\n\nUsage: corvane decode"},
      {{"decode", "--bogus"}, "error: unexpected argument '--bogus' found"},
      {{"--max-input-mib", "5"}, "error: 'corvane' requires a subcommand but one was not provided"},
      {{"analyze", "--vocab", "v"}, "error: the following required arguments were not provided:"},
      {{"run", "--recording", "-", "--max-wait", "5", "--vocab", "v", "--app", "a"},
       "error: the following required arguments were not provided:\n  --session <SESSION>"},
      {{"help", "nope"}, "error: unrecognized subcommand 'nope'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    // Colour is never used inside the failure line, even when forced.
    ProcessRun run = run_binary(c.args, {{"CLICOLOR_FORCE", "1"}});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    FailureLine line = read_failure_line(run.err);
    EXPECT_THAT(line.error, StartsWith(c.starts));
    // Every parse error ends with the same pointer to --help, and none carries the escape byte
    // that starts terminal styling.
    EXPECT_THAT(line.error, ::testing::EndsWith("For more information, try '--help'."));
    EXPECT_EQ(line.error.find('\x1b'), std::string::npos);
    EXPECT_FALSE(line.retryable);
  }
}

// 17592186044416 is 2^44 MiB, whose byte count 2^44 << 20 reaches 2^64 and overflows. The failure
// exits 1 with one exact line whether the option comes before or after the subcommand, and decode
// reports it rather than its missing recording.
TEST(Program, TooLargeBudgetFailsForEveryCommand) {
  const std::vector<std::vector<std::string>> lines = {
      {"versions", "--max-input-mib", "17592186044416"},
      {"--max-input-mib", "18446744073709551615", "versions"},
      {"decode", "--recording", "/nonexistent/recording", "--max-input-mib", "17592186044416"},
      {"vocab", "extract", "--app", "a", "--routes", "r", "--max-input-mib", "17592186044416"},
  };
  for (const std::vector<std::string>& args : lines) {
    SCOPED_TRACE(joined(args));
    ProcessRun run = run_binary(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "{\"error\":\"--max-input-mib is too large\",\"retryable\":false}\n");
  }
}

// Styling appears only with CLICOLOR_FORCE set and NO_COLOR unset; NO_COLOR=1 overrides the force,
// and CLICOLOR=1 alone, with standard output a pipe, leaves the help plain.
TEST(Program, HelpIsStyledOnlyWhenColourIsForcedAndAllowed) {
  ProcessRun forced = run_binary({"--help"}, {{"CLICOLOR_FORCE", "1"}, {"NO_COLOR", ""}});
  EXPECT_EQ(forced.status, 0);
  EXPECT_THAT(forced.out, HasSubstr("\x1b["));
  ProcessRun refused = run_binary({"--help"}, {{"CLICOLOR_FORCE", "1"}, {"NO_COLOR", "1"}});
  EXPECT_EQ(refused.out.find('\x1b'), std::string::npos);
  ProcessRun piped = run_binary({"--help"}, {{"NO_COLOR", ""}, {"CLICOLOR", "1"}});
  EXPECT_EQ(piped.out.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace corvane::cli
