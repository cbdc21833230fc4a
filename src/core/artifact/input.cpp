#include "core/artifact/input.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

#include "core/artifact/digest.h"
#include "core/artifact/utf8.h"
#include "core/system/system.h"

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
// Regular files at least this big are read in parts on several threads:
// copying out of the page cache into fresh memory is bound by the faulting
// and copying one core can do, not by the storage. Each part reads every
// `parts`-th chunk, so the chunks arrive roughly in order and a digest can
// follow them.
constexpr std::uint64_t parallel_read_minimum = std::uint64_t{8} << 20;
constexpr std::size_t max_read_parts = 4;
constexpr std::size_t read_chunk = std::size_t{1} << 20;

}  // namespace

struct InputDigest::State {
  Sha256 hash;
  std::size_t hashed = 0;  // bytes hashed so far, from the first
  system::Helper helper;

  // Following a read in parts: chunk c of [data, data + size) is read by
  // part c % parts, which counts the chunks it has read in progress[c % parts].
  const char* data = nullptr;
  std::size_t size = 0;
  std::size_t parts = 0;
  std::unique_ptr<std::atomic<std::size_t>[]> progress;
  std::atomic<bool> stopped{false};

  // Starts the helper following a read of `part_count` parts into [bytes,
  // bytes + count); false when no thread can be had (the bytes are then
  // hashed later).
  bool follow(const char* bytes, std::size_t count, std::size_t part_count) {
    data = bytes;
    size = count;
    parts = part_count;
    progress = std::make_unique<std::atomic<std::size_t>[]>(parts);
    for (std::size_t k = 0; k < parts; ++k) progress[k].store(0);
    stopped.store(false);
    if (!helper.start([this] { hash_chunks(); })) {
      progress.reset();
      return false;
    }
    return true;
  }

  void hash_chunks() {
    const std::size_t chunks = (size + read_chunk - 1) / read_chunk;
    for (std::size_t c = 0; c < chunks; ++c) {
      std::atomic<std::size_t>& read = progress[c % parts];
      const std::size_t need = c / parts + 1;
      for (std::size_t have = read.load(std::memory_order_acquire); have < need;
           have = read.load(std::memory_order_acquire)) {
        read.wait(have, std::memory_order_acquire);
      }
      if (stopped.load(std::memory_order_acquire)) return;
      const std::size_t begin = c * read_chunk;
      const std::size_t end = std::min(size, begin + read_chunk);
      hash.update(std::string_view(data + begin, end - begin));
      hashed = end;
    }
  }

  // Part `k` has read its next chunk.
  void chunk_read(std::size_t k) {
    progress[k].fetch_add(1, std::memory_order_release);
    progress[k].notify_all();
  }

  // Waits until the helper is done with everything handed to it.
  void wait() { helper.join(); }

  // Stops the helper once the parts have ended, whatever they read, and
  // waits for it: the bytes are no longer read.
  void stop() {
    if (!helper.running()) return;
    stopped.store(true, std::memory_order_release);
    if (progress) {
      for (std::size_t k = 0; k < parts; ++k) {
        progress[k].store(SIZE_MAX, std::memory_order_release);
        progress[k].notify_all();
      }
    }
    helper.join();
  }

  // Forgets what was hashed: the bytes are read again.
  void restart() {
    stop();
    hash = Sha256();
    hashed = 0;
  }
};

InputDigest::InputDigest() : state_(std::make_unique<State>()) {}

InputDigest::~InputDigest() { state_->stop(); }

void InputDigest::complete(std::string_view bytes) {
  State& state = *state_;
  // Still following a read of exactly these bytes: it goes on to their end.
  if (state.helper.running() && state.data == bytes.data() && state.size == bytes.size()) return;
  state.wait();
  state.progress.reset();
  const std::string_view rest = bytes.substr(std::min(state.hashed, bytes.size()));
  state.hashed = bytes.size();
  if (!state.helper.start([&state, rest] { state.hash.update(rest); })) {
    state.hash.update(rest);  // no thread to be had: in turn
  }
}

std::string InputDigest::finish() {
  state_->wait();
  return state_->hash.finish();
}

namespace {

// Reads [0, size) of the regular file `fd` into `out` (of that size) in
// parts at once with pread, each chunk handed to `digest` (if any) as it
// arrives. Returns 0, the errno of a failed read, or -1 when the file ended
// early (it shrank while being read).
int read_in_parts(int fd, std::string& out, std::size_t parts, InputDigest::State* digest) {
  const std::size_t size = out.size();
  const std::size_t chunks = (size + read_chunk - 1) / read_chunk;
  std::vector<int> results(parts, 0);
  system::run_parts(parts, [&](std::size_t k) {
    for (std::size_t c = k; c < chunks; c += parts) {
      std::size_t at = c * read_chunk;
      const std::size_t stop = std::min(size, at + read_chunk);
      while (at < stop) {
        const ssize_t got = ::pread(fd, out.data() + at, stop - at, static_cast<off_t>(at));
        if (got < 0) {
          if (errno == EINTR) continue;
          results[k] = errno;
          return;
        }
        if (got == 0) {
          results[k] = -1;
          return;
        }
        at += static_cast<std::size_t>(got);
      }
      if (digest != nullptr) digest->chunk_read(k);
    }
  });
  for (int result : results) {
    if (result != 0) return result;
  }
  return 0;
}

// Reads `fd` to its end into `out`, at most `limit` bytes. `size_hint` (the
// file's size, 0 when unknown) sizes the first allocation so a regular file is
// read without regrowing; `parallel` says `fd` is a regular file whose parts
// can be read at once, and `digest` (if any) then hashes the parts as they
// arrive. Returns 0 or the errno of a failed read; on failure the digest's
// helper has stopped.
int read_to_end(int fd, std::uint64_t limit, std::uint64_t size_hint, bool parallel,
                InputDigest::State* digest, std::string& out) {
  out.clear();
  std::uint64_t first = size_hint > 0 ? size_hint + 1 : first_chunk;  // +1 sees the end
  // Big inputs go to huge pages: faulting in fresh 4 KiB pages would cost
  // more than reading the bytes.
  system::reserve_big(out, static_cast<std::size_t>(std::min(first, limit)));
  std::size_t length = 0;
  if (parallel && size_hint >= parallel_read_minimum && size_hint < limit) {
    out.resize(static_cast<std::size_t>(size_hint));
    const std::size_t parts = std::min(max_read_parts, system::usable_cores());
    const bool following = digest != nullptr && digest->follow(out.data(), out.size(), parts);
    const int code = read_in_parts(fd, out, parts, following ? digest : nullptr);
    if (code != 0 && following) digest->restart();
    if (code > 0) {
      out.clear();
      return code;
    }
    // Read on from the end of the parts, which sees a file that grew; one
    // that shrank is read again from the start.
    length = code == 0 ? out.size() : 0;
    out.resize(length);
    if (::lseek(fd, static_cast<off_t>(length), SEEK_SET) < 0) {
      const int failed = errno;
      if (digest != nullptr) digest->stop();
      out.clear();
      return failed;
    }
  }
  while (true) {
    if (length == out.size()) {
      if (length >= limit) break;
      if (length == out.capacity()) {
        // The buffer moves: a digest following the parts must be done with it.
        if (digest != nullptr) digest->wait();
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
      if (digest != nullptr) digest->stop();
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

// Reads the whole input within `limit` bytes; `over_limit` is set when it
// turned out longer (only possible with a limit). `size_check` refuses a
// file whose size already exceeds it before reading (budget reads only).
Result<std::string> read_whole(std::string_view name, std::uint64_t limit,
                               std::optional<std::uint64_t> size_check,
                               InputDigest::State* digest) {
  std::string bytes;
  if (name == "-") {
    StdinLock lock;
    int code = read_to_end(STDIN_FILENO, limit, 0, false, digest, bytes);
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
  int code = read_to_end(file.get(), limit, size, S_ISREG(info.st_mode), digest, bytes);
  if (code != 0) return io_error(name, code);
  return bytes;
}

Result<std::string> read_budgeted(std::string_view name, std::uint64_t budget,
                                  InputDigest::State* digest) {
  // One byte past the budget is enough to know the input is too large, so an
  // endless input costs at most budget + 1 bytes of memory.
  std::uint64_t limit = budget == UINT64_MAX ? budget : budget + 1;
  Result<std::string> bytes = read_whole(name, limit, budget, digest);
  if (!bytes.ok()) return std::move(bytes.error());
  if (bytes->size() > budget) {
    if (digest != nullptr) digest->stop();
    return too_large_error(budget).with_context("reading " + input_display_name(name));
  }
  return bytes;
}

}  // namespace

Result<std::string> read_input(std::string_view name, std::uint64_t budget) {
  return read_budgeted(name, budget, nullptr);
}

Result<std::string> read_input(std::string_view name, std::uint64_t budget, InputDigest& digest) {
  digest.state_->restart();
  return read_budgeted(name, budget, digest.state_.get());
}

Result<std::string> read_path_or_stdin(std::string_view name) {
  return read_whole(name, no_limit, std::nullopt, nullptr);
}

std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    detail::Utf8Step step = detail::utf8_step(bytes, i);
    if (step.truncated) {
      return Utf8Fault{i, "incomplete utf-8 byte sequence from index " + std::to_string(i)};
    }
    if (!step.valid) {
      return Utf8Fault{i, "invalid utf-8 sequence of " + std::to_string(step.length) +
                              " bytes from index " + std::to_string(i)};
    }
    i += step.length;
  }
  return std::nullopt;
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
