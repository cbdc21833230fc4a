// A scratch directory for one test, removed with everything in it.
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

namespace corvane::artifact::testing_support {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-artifact-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    if (made != nullptr) path_ = made;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

  // Names in the directory, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      out.push_back(entry.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::string path_;
};

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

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
