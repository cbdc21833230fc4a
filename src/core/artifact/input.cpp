#include "core/artifact/input.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include "core/artifact/digest.h"
#include "core/system/memory.h"
#include "core/system/threads.h"
#include "core/utf8/utf8.h"

namespace corvane::artifact {

// ---------------------------------------------------------------------------
// Byte budget and InputError

Status ByteBudget::charge(std::uint64_t bytes) {
  if (bytes > remaining) return too_large_error(total);
  remaining -= bytes;
  return ok_status();
}

namespace {
Error input_error(InputError::Kind kind, std::string message, std::uint64_t max_bytes = 0) {
  return Error(InputError{kind, max_bytes}, std::move(message));
}
}  // namespace

Error too_large_error(std::uint64_t max_bytes) {
  return input_error(InputError::Kind::too_large,
                     "recording decodes to more than " + std::to_string(max_bytes) + " bytes",
                     max_bytes);
}

Error unknown_compression_error() {
  return input_error(InputError::Kind::unknown_compression,
                     "compressed content is neither gzip nor zstd");
}

Error corrupt_error(Error decompressor_error) {
  return std::move(decompressor_error)
      .wrap(InputError{InputError::Kind::corrupt, 0}, "corrupt compressed content");
}

Error corrupt_error(std::string decompressor_message) {
  return corrupt_error(Error::plain(std::move(decompressor_message)));
}

Error not_utf8_error(std::string_view label) {
  return input_error(InputError::Kind::not_utf8, std::string(label) + " is not UTF-8");
}

Error invalid_json_error(std::string what, Error reader_error) {
  return std::move(reader_error)
      .wrap(InputError{InputError::Kind::json, 0}, "invalid " + std::move(what));
}

Error io_error(std::string_view path, int code) {
  return system_error(code).wrap(InputError{InputError::Kind::io, 0},
                                 "reading " + std::string(path));
}

std::string input_display_name(std::string_view name) {
  return name == "-" ? std::string("standard input") : std::string(name);
}

// ---------------------------------------------------------------------------
// Reading

namespace {

constexpr std::size_t first_chunk = 64 * 1024;
constexpr std::size_t read_slice = std::size_t{1} << 20;

}  // namespace

struct InputDigest::State {
  Sha256 hash;
  std::size_t helper_min_bytes = 0;
  // One helper hashing the bytes; empty until complete(), and for short
  // inputs.
  std::optional<system::OrderedPipeline<std::string_view, Done>> hasher;
};

InputDigest::InputDigest(std::size_t helper_min_bytes) : state_(std::make_unique<State>()) {
  state_->helper_min_bytes = helper_min_bytes;
}

InputDigest::~InputDigest() = default;  // the hasher ends its work first

void InputDigest::complete(std::string_view bytes) {
  State& state = *state_;
  if (bytes.size() < state.helper_min_bytes) {
    state.hash.update(bytes);
    return;
  }
  state.hasher.emplace(1, 1, [&state] {
    return [&state](const std::string_view& job, Done&) {
      state.hash.update(job);
      return ok_status();
    };
  });
  state.hasher->submit(bytes);
}

std::string InputDigest::finish() {
  State& state = *state_;
  if (state.hasher) {
    Result<Done*> hashed = state.hasher->take();  // hashing cannot fail
    (void)hashed;
    state.hasher.reset();
  }
  return state.hash.finish();
}

namespace {

// Reads `fd` to its end into `out`, at most `limit` bytes. `size_hint` (the
// file's size, 0 when unknown) sizes the first allocation so a regular file is
// read without regrowing. Returns 0 or the errno of a failed read.
int read_to_end(int fd, std::uint64_t limit, std::uint64_t size_hint, std::string& out) {
  out.clear();
  std::uint64_t first = size_hint > 0 ? size_hint + 1 : first_chunk;  // +1 sees the end
  // Big inputs go to huge pages: faulting in fresh 4 KiB pages would cost
  // more than reading the bytes.
  system::reserve_big(out, static_cast<std::size_t>(std::min(first, limit)));
  std::size_t length = 0;
  while (true) {
    if (length == out.size()) {
      if (length >= limit) break;
      if (length == out.capacity()) {
        system::reserve_big(out, system::grown_capacity(length, limit, first_chunk));
      }
      // The string is lengthened a slice at a time, each read into while
      // the zeros just written to it are still in the cache: one pass over
      // fresh memory instead of two.
      const std::uint64_t next =
          std::min<std::uint64_t>({out.capacity(), std::uint64_t{length} + read_slice, limit});
      out.resize(static_cast<std::size_t>(next));
    }
    ssize_t got = ::read(fd, out.data() + length, out.size() - length);
    if (got < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      out.clear();
      return code;
    }
    if (got == 0) break;
    length += static_cast<std::size_t>(got);
  }
  out.resize(length);
  return 0;
}

class StdinLock {
 public:
  StdinLock() { flockfile(stdin); }
  ~StdinLock() { funlockfile(stdin); }
  StdinLock(const StdinLock&) = delete;
  StdinLock& operator=(const StdinLock&) = delete;
};

class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

constexpr std::uint64_t no_limit = UINT64_MAX;

// Reads the whole input, at most `limit` bytes of it: a caller that gives a
// limit one past its budget tells a longer input by the size read.
// `size_check` refuses a file whose size already exceeds it before reading
// (budget reads only).
Result<std::string> read_whole(std::string_view name, std::uint64_t limit,
                               std::optional<std::uint64_t> size_check) {
  std::string bytes;
  if (name == "-") {
    StdinLock lock;
    int code = read_to_end(STDIN_FILENO, limit, 0, bytes);
    if (code != 0) return io_error("standard input", code);
    return bytes;
  }
  std::string path(name);
  FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return io_error(name, errno);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return io_error(name, errno);
  std::uint64_t size = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  if (size_check && size > *size_check) return too_large_error(*size_check);
  int code = read_to_end(file.get(), limit, size, bytes);
  if (code != 0) return io_error(name, code);
  return bytes;
}

}  // namespace

Result<std::string> read_input(std::string_view name, std::uint64_t budget) {
  // One byte past the budget is enough to know the input is too large, so an
  // endless input costs at most budget + 1 bytes of memory.
  std::uint64_t limit = budget == UINT64_MAX ? budget : budget + 1;
  Result<std::string> bytes = read_whole(name, limit, budget);
  if (!bytes.ok()) return std::move(bytes.error());
  if (bytes->size() > budget) {
    return too_large_error(budget).with_context("reading " + input_display_name(name));
  }
  return bytes;
}

Result<std::string> read_path_or_stdin(std::string_view name) {
  return read_whole(name, no_limit, std::nullopt);
}

std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes) {
  const std::size_t i = utf8::first_fault(bytes);
  if (i == std::string_view::npos) return std::nullopt;
  const utf8::Step step = utf8::step(bytes, i);
  if (step.truncated) {
    return Utf8Fault{i, "incomplete utf-8 byte sequence from index " + std::to_string(i)};
  }
  return Utf8Fault{i, "invalid utf-8 sequence of " + std::to_string(step.length) +
                          " bytes from index " + std::to_string(i)};
}

Result<std::string> read_text_file(std::string_view name) {
  Result<std::string> bytes = read_path_or_stdin(name);
  if (!bytes.ok()) return std::move(bytes.error());
  if (std::optional<Utf8Fault> fault = find_utf8_fault(*bytes)) {
    return Error::plain(fault->description)
        .with_context(input_display_name(name) + " is not UTF-8");
  }
  return bytes;
}

}  // namespace corvane::artifact
