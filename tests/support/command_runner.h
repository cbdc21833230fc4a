// Runs the built executable with arguments, in a temporary directory that
// the fixture removes, and captures its exit status and both outputs.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/json/json.h"

namespace corvane::testing {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

// The JSON text of the string `text`, quotes and escapes included.
inline std::string json_string(std::string_view text) {
  std::string out;
  corvane::json::Writer writer(out);
  writer.string(text);
  (void)writer.finish();
  return out;
}

inline std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

struct Outcome {
  int status = -1;  // exit status, or -1 when the process did not exit normally
  std::string out;
  std::string err;
};

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "corvane-cli-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the executable with `args`; `stdin_text` is fed on standard input.
  Outcome corvane(const std::vector<std::string>& args, const std::string& stdin_text = "") {
    return corvane_in_env({}, args, stdin_text);
  }

  // The same, with the environment changed by `env`'s arguments to env(1):
  // "-u NAME" pairs first, then "NAME=value" texts.
  Outcome corvane_in_env(const std::vector<std::string>& env, const std::vector<std::string>& args,
                         const std::string& stdin_text = "") {
    std::string command;
    if (!env.empty()) {
      command = "env";
      for (const std::string& arg : env) command += " " + shell_quoted(arg);
      command += " ";
    }
    command += shell_quoted(CORVANE_BINARY);
    for (const std::string& arg : args) command += " " + shell_quoted(arg);
    const fs::path in = dir_ / "stdin";
    const fs::path out = dir_ / "stdout";
    const fs::path err = dir_ / "stderr";
    write_file(in, stdin_text);
    command += " <" + shell_quoted(in.string()) + " >" + shell_quoted(out.string()) + " 2>" +
               shell_quoted(err.string());
    const int raw = std::system(command.c_str());
    Outcome run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = read_file(out);
    run.err = read_file(err);
    return run;
  }

  // A file in the test directory with `content`; returns its path.
  std::string file(const std::string& name, std::string_view content) {
    const fs::path path = dir_ / name;
    fs::create_directories(path.parent_path());
    write_file(path, content);
    return path.string();
  }

  fs::path dir_;
};

inline std::string fixture(const std::string& relative) {
  return std::string(CORVANE_FIXTURES) + "/" + relative;
}

}  // namespace corvane::testing
