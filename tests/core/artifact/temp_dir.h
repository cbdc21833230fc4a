// Test helpers of the artifact tests: the shared file helpers, and
// redirection of a standard descriptor.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/files.h"

namespace corvane::artifact::testing_support {

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// Points a standard descriptor (0 or 1) somewhere else for the life of the
// object: at `path` opened with `flags`, at another descriptor, or closed.
class RedirectFd {
 public:
  RedirectFd(int fd, const std::string& path, int flags) : fd_(fd), saved_(save(fd)) {
    int target = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    ::dup2(target, fd_);
    ::close(target);
  }
  RedirectFd(int fd, int target) : fd_(fd), saved_(save(fd)) {
    if (target < 0) {
      ::close(fd_);
    } else {
      ::dup2(target, fd_);
    }
  }
  ~RedirectFd() { restore(); }
  void restore() {
    if (saved_ >= 0) {
      std::fflush(stdout);
      ::dup2(saved_, fd_);
      ::close(saved_);
      saved_ = -1;
    }
  }
  RedirectFd(const RedirectFd&) = delete;
  RedirectFd& operator=(const RedirectFd&) = delete;

 private:
  // Anything the test framework still buffers belongs to the real output.
  static int save(int fd) {
    std::fflush(stdout);
    return ::dup(fd);
  }

  int fd_;
  int saved_;
};

}  // namespace corvane::artifact::testing_support
