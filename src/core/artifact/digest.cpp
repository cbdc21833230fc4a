#include "core/artifact/digest.h"

#include <openssl/evp.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <utility>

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
// BufferedDigestWriter

namespace {

enum class Output : std::uint8_t { file, standard_output, none };

}  // namespace

struct BufferedDigestWriter::State {
  Output output = Output::none;
  int fd = -1;
  bool locked = false;  // holds the stdio lock of standard output
  bool hashing = true;
  Sha256 hash;
  std::string buffer;  // bytes taken, not yet passed on: less than a chunk
  std::optional<Error> failure;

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

  // Passes `bytes` on to the output (until it has failed) and to the hash.
  void pass_on(std::string_view bytes) {
    if (bytes.empty()) return;
    if (output != Output::none && !failure) failure = write_all(bytes);
    if (hashing) hash.update(bytes);
  }

  void take(std::string_view bytes) {
    const std::size_t chunk = BufferedDigestWriter::chunk_size;
    if (buffer.capacity() < chunk) buffer.reserve(chunk);
    while (!bytes.empty()) {
      // A whole chunk with nothing gathered goes on without a copy.
      if (buffer.empty() && bytes.size() >= chunk) {
        pass_on(bytes.substr(0, chunk));
        bytes.remove_prefix(chunk);
        continue;
      }
      const std::size_t n = std::min(bytes.size(), chunk - buffer.size());
      buffer.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
      if (buffer.size() == chunk) {
        pass_on(buffer);
        buffer.clear();
      }
    }
  }

  Status settle() {
    pass_on(buffer);
    buffer.clear();
    if (failure) return *failure;
    return ok_status();
  }
};

BufferedDigestWriter::BufferedDigestWriter(std::unique_ptr<State> state)
    : state_(std::move(state)) {}

BufferedDigestWriter::BufferedDigestWriter(BufferedDigestWriter&& other) noexcept = default;

BufferedDigestWriter BufferedDigestWriter::over_file(int fd, Hashing hashing) {
  auto state = std::make_unique<State>();
  state->output = Output::file;
  state->fd = fd;
  state->hashing = hashing == Hashing::on;
  return BufferedDigestWriter(std::move(state));
}

BufferedDigestWriter BufferedDigestWriter::over_standard_output(Hashing hashing) {
  auto state = std::make_unique<State>();
  state->output = Output::standard_output;
  state->fd = STDOUT_FILENO;
  state->hashing = hashing == Hashing::on;
  // As DigestWriter: no other output of the process interleaves, and what
  // stdio still buffers lands before the artifact's bytes.
  flockfile(stdout);
  state->locked = true;
  fflush_unlocked(stdout);
  return BufferedDigestWriter(std::move(state));
}

BufferedDigestWriter BufferedDigestWriter::digest_only() {
  return BufferedDigestWriter(std::make_unique<State>());
}

BufferedDigestWriter::~BufferedDigestWriter() {
  if (state_ && state_->locked) funlockfile(stdout);
}

Result<std::size_t> BufferedDigestWriter::write(std::string_view bytes) {
  State& state = *state_;
  if (state.failure) return *state.failure;
  state.take(bytes);
  return bytes.size();
}

Status BufferedDigestWriter::settle() { return state_->settle(); }

Status BufferedDigestWriter::flush() {
  Status settled = settle();
  if (!settled.ok()) return settled;
  if (state_->output != Output::standard_output) return ok_status();
  return flush_standard_output();
}

std::string BufferedDigestWriter::finish() {
  Status settled = state_->settle();
  (void)settled;  // the digest covers what was taken, written or not
  if (!state_->hashing) return std::string();
  return state_->hash.finish();
}

}  // namespace corvane::artifact
