#include "core/artifact/digest.h"

#include <openssl/evp.h>
#include <stdio.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

#include "core/system/system.h"

namespace corvane::artifact {

std::string digest_to_hex(std::span<const std::uint8_t, sha256_size> digest) {
  static constexpr char alphabet[] = "0123456789abcdef";
  std::string out;
  out.resize(2 * sha256_size);
  for (std::size_t i = 0; i < sha256_size; ++i) {
    out[2 * i] = alphabet[digest[i] >> 4];
    out[2 * i + 1] = alphabet[digest[i] & 0x0f];
  }
  return out;
}

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  // Allocation or initialisation failure of the hashing state leaves nothing
  // sensible to return; treat it like any other out-of-memory condition.
  if (context_ == nullptr) throw std::bad_alloc();
  if (EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(context_);
    throw std::bad_alloc();
  }
}

Sha256::Sha256(Sha256&& other) noexcept : context_(std::exchange(other.context_, nullptr)) {}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
  if (this != &other) {
    EVP_MD_CTX_free(context_);
    context_ = std::exchange(other.context_, nullptr);
  }
  return *this;
}

Sha256::~Sha256() { EVP_MD_CTX_free(context_); }

void Sha256::update(std::string_view bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(context_, bytes.data(), bytes.size());
}

std::string Sha256::finish() {
  std::uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_, digest, &length);
  return digest_to_hex(std::span<const std::uint8_t, sha256_size>(digest, sha256_size));
}

std::string sha256_hex(std::string_view bytes) {
  std::uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return digest_to_hex(std::span<const std::uint8_t, sha256_size>(digest, sha256_size));
}

PromptDigest digest_prompt(std::string_view name, std::span<const std::string_view> parts) {
  Sha256 hash;
  for (std::string_view part : parts) {
    hash.update(part);
    hash.update(std::string_view("\0", 1));
  }
  return PromptDigest{std::string(name), hash.finish()};
}

PromptDigest digest_prompt(std::string_view name, std::initializer_list<std::string_view> parts) {
  return digest_prompt(name, std::span<const std::string_view>(parts.begin(), parts.size()));
}

void serialize_prompt_digest(const PromptDigest& prompt, json::Writer& out) {
  out.begin_object();
  out.key("name");
  out.string(prompt.name);
  out.key("sha256");
  out.string(prompt.sha256);
  out.end_object();
}

Error system_error(int code) {
  return Error(IoError{code},
               std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")");
}

// ---------------------------------------------------------------------------
// DigestWriter

namespace {

// One write request to a file descriptor or to standard output: the number
// of bytes accepted or the system error. A closed standard output (EBADF)
// fails like any other output: taking the bytes as written would lose the
// artifact and report success.
Result<std::size_t> write_output(int fd, std::string_view bytes) {
  ssize_t written = ::write(fd, bytes.data(), bytes.size());
  if (written < 0) return system_error(errno);
  return static_cast<std::size_t>(written);
}

}  // namespace

DigestWriter::DigestWriter(int fd, bool standard_output)
    : fd_(fd), standard_output_(standard_output) {}

DigestWriter DigestWriter::over_file(int fd) { return DigestWriter(fd, false); }

DigestWriter DigestWriter::over_standard_output() {
  DigestWriter writer(STDOUT_FILENO, true);
  // Hold the stdio lock for the whole artifact so no other output of the
  // process interleaves with it, and push out anything stdio still buffers so
  // it lands before the artifact's bytes, which go straight to the descriptor.
  flockfile(stdout);
  writer.locked_ = true;
  fflush_unlocked(stdout);
  return writer;
}

DigestWriter::DigestWriter(DigestWriter&& other) noexcept
    : fd_(other.fd_),
      standard_output_(other.standard_output_),
      locked_(std::exchange(other.locked_, false)),
      hash_(std::move(other.hash_)) {}

DigestWriter::~DigestWriter() {
  if (locked_) funlockfile(stdout);
}

Result<std::size_t> DigestWriter::write(std::string_view bytes) {
  Result<std::size_t> written = write_output(fd_, bytes);
  if (!written.ok()) return written;
  hash_.update(bytes.substr(0, written.value()));
  return written;
}

namespace {

// Pushes out what stdio still buffers for standard output.
Status flush_standard_output() {
  if (fflush_unlocked(stdout) != 0) {
    int code = errno;
    clearerr_unlocked(stdout);
    return system_error(code);
  }
  return ok_status();
}

}  // namespace

Status DigestWriter::flush() {
  if (!standard_output_) return ok_status();
  return flush_standard_output();
}

std::string DigestWriter::finish() { return hash_.finish(); }

// ---------------------------------------------------------------------------
// DigestSink

Result<std::size_t> DigestSink::write(std::string_view bytes) {
  hash_.update(bytes);
  return bytes.size();
}

std::string DigestSink::finish() { return hash_.finish(); }

// ---------------------------------------------------------------------------
// ConcurrentDigestWriter

namespace {

constexpr std::size_t chunk_count = 4;
// The helpers start once this much is taken. Small, because the bytes wait
// in ordinary memory until then, whose fresh pages cost more to fault in
// than the bytes cost to hash.
constexpr std::size_t start_size = std::size_t{64} << 10;

enum class Output : std::uint8_t { file, standard_output, none };

}  // namespace

struct ConcurrentDigestWriter::State {
  Output output = Output::none;
  int fd = -1;
  bool locked = false;  // holds the stdio lock of standard output
  bool hashing = true;
  Sha256 hash;

  // Before the helpers start: the bytes taken, not yet handed on.
  std::string first;

  // Once chunks are handed to the helpers: a ring of chunks in one mapping
  // (backed by huge pages where the kernel allows, since fresh small pages
  // cost more to fault in than the bytes cost to copy).
  system::HugeMapping mapping;
  char* chunks = nullptr;
  std::array<std::size_t, chunk_count> lengths{};
  std::size_t filling = 0;   // bytes in the chunk being filled
  bool unstartable = false;  // no mapping or no threads to be had

  std::mutex mutex;
  std::condition_variable changed;
  std::size_t submitted = 0;  // chunks handed on
  std::size_t written = 0;    // chunks the output is done with
  std::size_t hashed = 0;     // chunks hashed
  bool closing = false;
  std::optional<Error> failure;
  std::atomic<bool> failed{false};
  system::Helper writer;
  system::Helper hasher;

  bool pipelined() const { return chunks != nullptr; }
  char* chunk(std::size_t n) {
    return chunks + (n % chunk_count) * ConcurrentDigestWriter::chunk_size;
  }

  // Offers `bytes` until all are taken; repeats interrupted calls.
  std::optional<Error> write_all(std::string_view bytes) {
    std::size_t accepted = 0;
    while (accepted < bytes.size()) {
      Result<std::size_t> n = write_output(fd, bytes.substr(accepted));
      if (!n.ok()) {
        const IoError* io = n.error().find<IoError>();
        if (io != nullptr && io->code == EINTR) continue;
        return std::move(n.error());
      }
      if (n.value() == 0) return Error(IoError{}, "failed to write the buffered data");
      accepted += std::min(n.value(), bytes.size() - accepted);
    }
    return std::nullopt;
  }

  void fail(Error error) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!failure) failure = std::move(error);
    failed.store(true, std::memory_order_release);
  }

  // The helpers: each takes the chunks in order, `taken` counting those it
  // is done with.
  template <class Work>
  void serve_chunks(std::size_t& taken, Work&& work) {
    for (;;) {
      std::size_t n = 0;
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return taken < submitted || closing; });
        if (taken == submitted) return;
        n = taken;
      }
      work(std::string_view(chunk(n), lengths[n % chunk_count]));
      {
        std::lock_guard<std::mutex> lock(mutex);
        ++taken;
      }
      changed.notify_all();
    }
  }

  void write_chunks() {
    serve_chunks(written, [this](std::string_view bytes) {
      if (failed.load(std::memory_order_acquire)) return;
      if (std::optional<Error> error = write_all(bytes)) fail(std::move(*error));
    });
  }

  void hash_chunks() {
    serve_chunks(hashed, [this](std::string_view bytes) { hash.update(bytes); });
  }

  // Chunks that every running helper is done with.
  std::size_t done() const {
    if (output == Output::none) return hashed;
    return hashing ? std::min(written, hashed) : written;
  }

  // Maps the ring and starts the helpers. False (and nothing changed) when
  // either cannot be had; then everything is done on the calling thread.
  bool start() {
    mapping = system::HugeMapping(chunk_count * ConcurrentDigestWriter::chunk_size);
    if (!mapping) return false;
    chunks = mapping.data();
    if ((hashing && !hasher.start([this] { hash_chunks(); })) ||
        (output != Output::none && !writer.start([this] { write_chunks(); }))) {
      stop();
      return false;
    }
    return true;
  }

  // Ends the helpers (after the chunks already handed on) and unmaps.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      closing = true;
    }
    changed.notify_all();
    writer.join();
    hasher.join();
    mapping = system::HugeMapping();
    chunks = nullptr;
  }

  // Hands the chunk being filled on and waits until the next one is free.
  void submit() {
    {
      std::unique_lock<std::mutex> lock(mutex);
      lengths[submitted % chunk_count] = filling;
      ++submitted;
      changed.notify_all();
      changed.wait(lock, [&] { return submitted - done() < chunk_count; });
    }
    filling = 0;
  }

  void take(std::string_view bytes) {
    while (!bytes.empty()) {
      const std::size_t n = std::min(bytes.size(), ConcurrentDigestWriter::chunk_size - filling);
      std::memcpy(chunk(submitted) + filling, bytes.data(), n);
      filling += n;
      bytes.remove_prefix(n);
      if (filling == ConcurrentDigestWriter::chunk_size) submit();
    }
  }

  Status settle() {
    if (!pipelined()) {
      if (!first.empty()) {
        if (output != Output::none && !failed.load(std::memory_order_relaxed)) {
          if (std::optional<Error> error = write_all(first)) fail(std::move(*error));
        }
        if (hashing) hash.update(first);
        first.clear();
      }
    } else {
      if (filling > 0) submit();
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return done() == submitted; });
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (failure) return *failure;
    return ok_status();
  }
};

ConcurrentDigestWriter::ConcurrentDigestWriter(std::unique_ptr<State> state)
    : state_(std::move(state)) {}

ConcurrentDigestWriter::ConcurrentDigestWriter(ConcurrentDigestWriter&& other) noexcept = default;

ConcurrentDigestWriter ConcurrentDigestWriter::over_file(int fd, Hashing hashing) {
  auto state = std::make_unique<State>();
  state->output = Output::file;
  state->fd = fd;
  state->hashing = hashing == Hashing::on;
  return ConcurrentDigestWriter(std::move(state));
}

ConcurrentDigestWriter ConcurrentDigestWriter::over_standard_output(Hashing hashing) {
  auto state = std::make_unique<State>();
  state->output = Output::standard_output;
  state->fd = STDOUT_FILENO;
  state->hashing = hashing == Hashing::on;
  // As DigestWriter: no other output of the process interleaves, and what
  // stdio still buffers lands before the artifact's bytes.
  flockfile(stdout);
  state->locked = true;
  fflush_unlocked(stdout);
  return ConcurrentDigestWriter(std::move(state));
}

ConcurrentDigestWriter ConcurrentDigestWriter::digest_only() {
  return ConcurrentDigestWriter(std::make_unique<State>());
}

ConcurrentDigestWriter::~ConcurrentDigestWriter() {
  if (!state_) return;
  if (state_->pipelined()) state_->stop();
  if (state_->locked) funlockfile(stdout);
}

Result<std::size_t> ConcurrentDigestWriter::write(std::string_view bytes) {
  State& state = *state_;
  if (state.failed.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(state.mutex);
    return *state.failure;
  }
  if (state.pipelined()) {
    state.take(bytes);
    return bytes.size();
  }
  state.first.append(bytes);
  if (state.first.size() >= start_size && !state.unstartable) {
    if (!state.start()) {
      state.unstartable = true;
      return bytes.size();
    }
    std::string first = std::move(state.first);
    state.first = std::string();
    state.take(first);
  }
  return bytes.size();
}

Status ConcurrentDigestWriter::settle() { return state_->settle(); }

Status ConcurrentDigestWriter::flush() {
  Status settled = settle();
  if (!settled.ok()) return settled;
  if (state_->output != Output::standard_output) return ok_status();
  return flush_standard_output();
}

std::string ConcurrentDigestWriter::finish() {
  Status settled = state_->settle();
  (void)settled;  // the digest covers what was taken, written or not
  if (state_->pipelined()) state_->stop();
  if (!state_->hashing) return std::string();
  return state_->hash.finish();
}

}  // namespace corvane::artifact
