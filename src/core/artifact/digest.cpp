#include "core/artifact/digest.h"

#include <openssl/evp.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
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
  return Error(IoError{code}, std::string(std::strerror(code)) + " (os error " +
                                  std::to_string(code) + ")");
}

// ---------------------------------------------------------------------------
// DigestWriter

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
  ssize_t written = ::write(fd_, bytes.data(), bytes.size());
  if (written < 0) {
    int code = errno;
    // A process started without standard output still runs every command;
    // its artifact is hashed and dropped, as if written.
    if (standard_output_ && code == EBADF) {
      hash_.update(bytes);
      return bytes.size();
    }
    return system_error(code);
  }
  std::size_t accepted = static_cast<std::size_t>(written);
  hash_.update(bytes.substr(0, accepted));
  return accepted;
}

Status DigestWriter::flush() {
  if (!standard_output_) return ok_status();
  if (fflush_unlocked(stdout) != 0) {
    int code = errno;
    clearerr_unlocked(stdout);
    if (code != EBADF) return system_error(code);
  }
  return ok_status();
}

std::string DigestWriter::finish() { return hash_.finish(); }

// ---------------------------------------------------------------------------
// DigestSink

Result<std::size_t> DigestSink::write(std::string_view bytes) {
  hash_.update(bytes);
  return bytes.size();
}

std::string DigestSink::finish() { return hash_.finish(); }

}  // namespace corvane::artifact
