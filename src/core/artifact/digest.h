// SHA-256 digests and the byte sinks that compute them while output passes.
//
// Every digest in the system is 64 lower-case hexadecimal characters with no
// prefix. The writers here hash exactly the bytes their output accepted, so a
// published artifact's digest is the SHA-256 of the file's (or standard
// output's) bytes, and the digest-only sink gives the same value for the same
// serialized text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/json/json.h"
#include "core/result.h"

struct evp_md_ctx_st;

namespace corvane::artifact {

inline constexpr std::size_t sha256_size = 32;

// The 64-character lower-case hexadecimal form of a SHA-256 digest.
std::string digest_to_hex(std::span<const std::uint8_t, sha256_size> digest);

// SHA-256 of the whole byte string, in digest text form. Never fails.
std::string sha256_hex(std::string_view bytes);

// An incremental SHA-256 state. Move-only; finish() may be called once.
class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&& other) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();

  void update(std::string_view bytes);
  // The digest text of everything fed so far.
  std::string finish();

 private:
  evp_md_ctx_st* context_ = nullptr;
};

// What identifies a prompt: a label and the SHA-256 over its parts, each part
// followed by one 0x00 byte. Written as {"name":...,"sha256":...}.
struct PromptDigest {
  std::string name;
  std::string sha256;

  friend bool operator==(const PromptDigest&, const PromptDigest&) = default;
};

// Digests `parts`, each followed by one 0x00 byte; the name is only copied.
PromptDigest digest_prompt(std::string_view name, std::span<const std::string_view> parts);
PromptDigest digest_prompt(std::string_view name, std::initializer_list<std::string_view> parts);

// Writes the prompt digest as the object {"name":...,"sha256":...}.
void serialize_prompt_digest(const PromptDigest& prompt, json::Writer& out);

// An operating-system error (cause IoError) with the system's text for `code`.
Error system_error(int code);

// An output stage that passes bytes on to a file descriptor or to standard
// output and hashes exactly the bytes the output accepted. Each write() is one
// write request; an interrupted call is returned as its error (IoError EINTR)
// for the buffer in front to repeat.
class DigestWriter final : public json::OutputSink {
 public:
  // Writes to `fd`, which the caller keeps open and closes.
  static DigestWriter over_file(int fd);
  // Writes to standard output and holds its lock until destroyed. When the
  // process's standard output is not open at all, every write is taken as
  // complete: the bytes are hashed and dropped.
  static DigestWriter over_standard_output();

  DigestWriter(DigestWriter&& other) noexcept;
  DigestWriter& operator=(DigestWriter&&) = delete;
  DigestWriter(const DigestWriter&) = delete;
  DigestWriter& operator=(const DigestWriter&) = delete;
  ~DigestWriter() override;

  Result<std::size_t> write(std::string_view bytes) override;
  // For standard output, flushes the process's stdio stream; files: nothing.
  Status flush();
  // The digest text of every byte accepted so far.
  std::string finish();

 private:
  DigestWriter(int fd, bool standard_output);

  int fd_ = -1;
  bool standard_output_ = false;
  bool locked_ = false;
  Sha256 hash_;
};

// A sink without output: only hashes. It accepts every byte and never fails.
// Used behind a json::Writer, whose 8192-byte buffer sits in front of it just
// as it does in front of a DigestWriter, so both see the same bytes.
class DigestSink final : public json::OutputSink {
 public:
  Result<std::size_t> write(std::string_view bytes) override;
  std::string finish();

 private:
  Sha256 hash_;
};

// DigestWriter and DigestSink with the bytes gathered in chunks of
// `chunk_size`: each full chunk is passed on to the output and hashed, so a
// serializer's many small writes reach the output as few large ones.
//
// Bytes reach the output and the hash in exactly the order they were taken.
// Each chunk is offered to the output until all of it is accepted; an
// interrupted call is repeated, a call that accepts nothing fails with
// "failed to write the buffered data", and any other failure is the
// output's own. The first failure ends the output for good: later chunks
// are not written, and write() returns that failure once it is known. The
// digest covers every byte taken, which on success are exactly the bytes
// the output accepted.
class BufferedDigestWriter final : public json::OutputSink {
 public:
  static constexpr std::size_t chunk_size = std::size_t{2} << 20;

  // Whether the bytes are hashed: a caller that has no use for the digest
  // spares the work, and finish() returns "".
  enum class Hashing : bool { off, on };

  // Writes to `fd`, which the caller keeps open and closes after finish()
  // or destruction.
  static BufferedDigestWriter over_file(int fd, Hashing hashing = Hashing::on);
  // Writes to standard output's descriptor and holds the stdio lock until
  // destroyed. When the process's standard output is not open at all, every
  // write is taken as complete: the bytes are hashed and dropped.
  static BufferedDigestWriter over_standard_output(Hashing hashing = Hashing::on);
  // Only hashes.
  static BufferedDigestWriter digest_only();

  BufferedDigestWriter(BufferedDigestWriter&& other) noexcept;
  BufferedDigestWriter& operator=(BufferedDigestWriter&&) = delete;
  BufferedDigestWriter(const BufferedDigestWriter&) = delete;
  BufferedDigestWriter& operator=(const BufferedDigestWriter&) = delete;
  // Bytes not yet passed on are dropped.
  ~BufferedDigestWriter() override;

  // Takes all of `bytes`, or returns the output's failure once known.
  Result<std::size_t> write(std::string_view bytes) override;
  // Passes every byte taken so far on to the output and hashes it, and
  // waits until that is done: the output's first failure, if any. More bytes
  // may be written afterwards.
  Status settle();
  // settle(); then, for standard output, flushes the process's stdio stream.
  Status flush();
  // The digest text of every byte taken, after settling them. Call once.
  std::string finish();

 private:
  struct State;
  explicit BufferedDigestWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace corvane::artifact
