/*
 * Checks SHA-256 hashing and the writers that hash whatever they pass on. Whole-input and
 * incremental hashing must agree, and prompt digests must hash each part with a trailing zero
 * byte. DigestWriter must hash only the bytes its descriptor accepted, while DigestSink accepts
 * and hashes everything. The middle section puts json::Writer's buffer in front of a ScriptedSink
 * to check partial writes, EINTR retries, zero-byte writes and other errors. The last section runs
 * BufferedDigestWriter over a file, standard output and no output at all, including a pipe with no
 * reader and a closed standard output.
 */
#include "core/artifact/digest.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace corvane::artifact {
namespace {

using testing_support::read_file;
using testing_support::RedirectFd;
using testing_support::TempDir;

// Each case pairs an input with its expected lowercase hex digest; the last input, a million
// bytes, spans many 64-byte blocks.
TEST(Sha256Hex, KnownDigests) {
  struct Case {
    std::string input;
    std::string_view want;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    // Only the first 20 characters go into the trace, so the million-byte case does not flood a
    // failure message.
    SCOPED_TRACE(c.input.substr(0, 20));
    EXPECT_EQ(sha256_hex(c.input), c.want);
  }
}

TEST(Sha256Hex, IncrementalEqualsWhole) {
  std::string bytes;
  // Because 7 is odd, i * 7 wrapped to a char steps through all 256 byte values before repeating.
  for (int i = 0; i < 100000; ++i) bytes += static_cast<char>(i * 7);
  Sha256 hash;
  // Pieces of varied sizes, crossing the 64-byte blocks at odd places.
  std::size_t at = 0;
  // Piece sizes run 1, 4, 13, 40, 121, 364, 93, 280, 841, 524, and so on; substr clamps the final
  // piece to what is left.
  for (std::size_t piece = 1; at < bytes.size(); piece = piece * 3 % 1000 + 1) {
    hash.update(std::string_view(bytes).substr(at, piece));
    at += piece;
  }
  // finish returns the same lowercase hex form that sha256_hex returns, so the two compare as
  // strings.
  EXPECT_EQ(hash.finish(), sha256_hex(bytes));
}

TEST(DigestToHex, LowerCaseZeroPadded) {
  // Bytes left at zero must still print as "00", which is what checks the zero padding.
  std::uint8_t digest[sha256_size] = {};
  digest[0] = 0x0a;
  digest[1] = 0xf0;
  digest[31] = 0xff;
  std::string hex = digest_to_hex(digest);
  // 0x0a gives "0a" (padded), 0xf0 gives "f0" (lower case), and bytes 2 through 30 are 29 zero
  // bytes, giving 58 zeros: 64 characters in all.
  EXPECT_EQ(hex, "0af0" + std::string(58, '0') + "ff");
}

TEST(DigestPrompt, EachPartFollowedByOneZeroByte) {
  using namespace std::string_literals;
  // The digest covers "A\0B\0": each part followed by its own zero byte.
  PromptDigest narrate = digest_prompt("narrate", {"A", "B"});
  EXPECT_EQ(narrate.name, "narrate");
  EXPECT_EQ(narrate.sha256, sha256_hex("A\0B\0"s));
  // The name is a label only.
  EXPECT_EQ(digest_prompt("other", {"A", "B"}).sha256, narrate.sha256);
  // Parts are delimited by nothing but the zero byte after each.
  const std::string joined = "A\0B"s;
  EXPECT_EQ(digest_prompt("x", {joined}).sha256, narrate.sha256);
  // With no parts, nothing is hashed at all.
  EXPECT_EQ(digest_prompt("x", {}).sha256, sha256_hex(""));
  // An empty part still contributes its trailing zero byte.
  EXPECT_EQ(digest_prompt("x", {""}).sha256, sha256_hex("\0"s));
  // "AB\0" differs from "A\0B\0", so splitting one part into two changes the digest.
  EXPECT_NE(digest_prompt("x", {"AB"}).sha256, digest_prompt("x", {"A", "B"}).sha256);
}

TEST(DigestPrompt, WritesNameThenSha256) {
  std::string out;
  json::Writer writer(out);
  // The two keys come out in a fixed order, name first; writer.finish is what flushes the text
  // into out.
  serialize_prompt_digest(PromptDigest{"narrate", "ab"}, writer);
  ASSERT_TRUE(writer.finish().ok());
  EXPECT_EQ(out, R"({"name":"narrate","sha256":"ab"})");
}

TEST(DigestWriter, HashesExactlyTheBytesAFileAccepted) {
  int fds[2];
  // O_NONBLOCK makes a write to a full pipe fail with EAGAIN instead of waiting for a reader.
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
  // A one-page pipe that never blocks: a large write is accepted in part.
  ASSERT_GT(::fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);
  std::string bytes;
  // 10000 bytes is more than the one-page pipe holds, so the first write can only be partial.
  for (int i = 0; i < 10000; ++i) bytes += static_cast<char>('a' + i % 26);

  DigestWriter writer = DigestWriter::over_file(fds[1]);
  // The result is the count the pipe accepted, and only that prefix may reach the hash.
  Result<std::size_t> first = writer.write(bytes);
  ASSERT_TRUE(first.ok());
  ASSERT_GT(*first, 0u);
  ASSERT_LT(*first, bytes.size());
  // A full pipe refuses the next write: an error, and nothing hashed.
  Result<std::size_t> refused = writer.write(std::string_view(bytes).substr(*first));
  ASSERT_FALSE(refused.ok());
  ASSERT_NE(refused.error().find<IoError>(), nullptr);
  // EAGAIN is what a non-blocking write to a full pipe reports.
  EXPECT_EQ(refused.error().find<IoError>()->code, EAGAIN);

  // Reading back exactly the accepted count empties the pipe and proves those bytes are the prefix
  // of the input.
  std::string drained(*first, '\0');
  ASSERT_EQ(::read(fds[0], drained.data(), drained.size()), static_cast<ssize_t>(*first));
  EXPECT_EQ(drained, bytes.substr(0, *first));

  // The rest carries on from the first byte not accepted.
  std::size_t at = *first;
  // Each turn offers the remainder and then drains what was accepted, so the pipe never stays full
  // and every write takes some bytes.
  while (at < bytes.size()) {
    Result<std::size_t> more = writer.write(std::string_view(bytes).substr(at));
    ASSERT_TRUE(more.ok());
    std::string chunk(*more, '\0');
    ASSERT_EQ(::read(fds[0], chunk.data(), chunk.size()), static_cast<ssize_t>(*more));
    at += *more;
  }
  // A match with the whole input shows that the refused write added nothing and that each partial
  // write hashed only its accepted prefix.
  EXPECT_EQ(writer.finish(), sha256_hex(bytes));
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(DigestWriter, StandardOutputPassesBytesOnAndHashesThem) {
  TempDir dir;
  std::string out_path = dir.file("stdout");
  std::string digest;
  {
    // The redirection lasts only for this block; the file is read after the block ends.
    RedirectFd redirect(STDOUT_FILENO, out_path, O_WRONLY | O_CREAT | O_TRUNC);
    DigestWriter writer = DigestWriter::over_standard_output();
    Result<std::size_t> written = writer.write("hello ");
    ASSERT_TRUE(written.ok());
    ASSERT_EQ(*written, 6u);
    ASSERT_TRUE(writer.write("world\n").ok());
    // flush pushes any bytes the writer still holds to the redirected descriptor before the file
    // is checked.
    ASSERT_TRUE(writer.flush().ok());
    digest = writer.finish();
  }
  EXPECT_EQ(read_file(out_path), "hello world\n");
  EXPECT_EQ(digest, sha256_hex("hello world\n"));
}

TEST(DigestWriter, ClosedStandardOutputFailsTheWrite) {
  // A closed standard output loses the artifact: that is a failure, never
  // bytes counted as written.
  std::optional<Error> failure;
  {
    // A descriptor of -1 leaves standard output closed for the block.
    RedirectFd closed(STDOUT_FILENO, -1);
    DigestWriter writer = DigestWriter::over_standard_output();
    Result<std::size_t> written = writer.write("lost bytes");
    // The error is moved out of the block so it can be checked after the redirection ends.
    if (!written.ok()) failure = std::move(written.error());
  }
  ASSERT_TRUE(failure.has_value());
  const IoError* io = failure->find<IoError>();
  ASSERT_NE(io, nullptr);
  // EBADF is what a write to a closed descriptor reports, and the chain text is the system error's
  // message alone.
  EXPECT_EQ(io->code, EBADF);
  EXPECT_EQ(failure->chain_text(), "Bad file descriptor (os error 9)");
}

TEST(DigestSink, AcceptsEverythingAndHashes) {
  DigestSink sink;
  std::string big(20000, 'z');
  // A sink has no descriptor to refuse bytes, so one call takes all 20000.
  Result<std::size_t> written = sink.write(big);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(*written, big.size());
  ASSERT_TRUE(sink.write("!").ok());
  EXPECT_EQ(sink.finish(), sha256_hex(big + "!"));
}

// ---------------------------------------------------------------------------
// The writer's buffer in front of a sink: partial writes, retries, failures.

// A sink that follows a script of answers, then accepts up to
// `max_per_call` bytes per call.
class ScriptedSink final : public json::OutputSink {
 public:
  // One scripted answer, consumed by a single call to write.
  struct Step {
    std::size_t accept = 0;  // bytes to accept (at most what is offered)
    int error = 0;           // when set, fail with this errno instead
  };

  // Every call counts, failed ones included. A scripted error returns before anything is recorded;
  // otherwise the call accepts the smaller of the offer and the step's count, and once the script
  // runs out it accepts up to max_per_call.
  Result<std::size_t> write(std::string_view bytes) override {
    ++calls;
    std::size_t n = std::min(bytes.size(), max_per_call);
    if (!script.empty()) {
      Step step = script.front();
      script.pop_front();
      if (step.error != 0) return system_error(step.error);
      n = std::min(bytes.size(), step.accept);
    }
    received.append(bytes.substr(0, n));
    return n;
  }

  std::deque<Step> script;
  // Casting -1 to size_t gives the largest value, so by default nothing is held back.
  std::size_t max_per_call = static_cast<std::size_t>(-1);
  std::string received;
  int calls = 0;
};

// Small pieces, one piece larger than the buffer, small pieces again.
void write_sample(json::Writer& out) {
  out.begin_array();
  for (int i = 0; i < 1500; ++i) out.string("item " + std::to_string(i));
  out.raw("\"" + std::string(10000, 'x') + "\"");
  for (std::uint64_t i = 0; i < 1500; ++i) out.u64(i);
  out.end_array();
  out.bytes("\n");
}

// Writing the same sample into a string gives the exact text a sink must end up receiving.
std::string sample_text() {
  std::string text;
  json::Writer writer(text);
  write_sample(writer);
  EXPECT_TRUE(writer.finish().ok());
  return text;
}

TEST(BufferedWrite, PartialWritesDeliverEveryByteInOrder) {
  const std::string want = sample_text();
  // The sample must be more than three buffers long so that the buffer fills and empties several
  // times.
  ASSERT_GT(want.size(), 3 * json::Writer::buffer_size);
  // The limits are two larger sizes and the worst case of one byte per call.
  for (std::size_t per_call : {std::size_t{1000}, std::size_t{8191}, std::size_t{1}}) {
    SCOPED_TRACE(per_call);
    ScriptedSink sink;
    sink.max_per_call = per_call;
    {
      json::Writer writer(sink);
      write_sample(writer);
      Status finished = writer.finish();
      ASSERT_TRUE(finished.ok()) << finished.error().chain_text();
    }
    EXPECT_EQ(sink.received, want);
  }
}

TEST(BufferedWrite, InterruptedWritesAreRepeated) {
  const std::string want = sample_text();
  ScriptedSink sink;
  // Two EINTR failures, then 100 bytes accepted, then another EINTR, then no limit; each EINTR
  // must be retried, with no byte lost or repeated.
  sink.script = {{0, EINTR}, {0, EINTR}, {100, 0}, {0, EINTR}};
  {
    json::Writer writer(sink);
    write_sample(writer);
    Status finished = writer.finish();
    ASSERT_TRUE(finished.ok()) << finished.error().chain_text();
  }
  EXPECT_EQ(sink.received, want);
}

TEST(BufferedWrite, ZeroByteWriteFailsWithItsMessage) {
  {
    // Emptying the buffer: the first call takes part, the second nothing.
    ScriptedSink sink;
    // The buffered text is the 102-byte quoted string. The first call takes 10 bytes (the quote
    // and nine 'a's), and the second takes 0, which is the failure.
    sink.script = {{10, 0}, {0, 0}};
    json::Writer writer(sink);
    writer.string(std::string(100, 'a'));
    Status finished = writer.finish();
    ASSERT_FALSE(finished.ok());
    EXPECT_EQ(finished.error().chain_text(), "failed to write the buffered data");
    // What was accepted before the failure stays written.
    EXPECT_EQ(sink.received, "\"" + std::string(9, 'a'));
  }
  {
    // A piece of at least the buffer's size is written directly.
    ScriptedSink sink;
    // The buffered "[" goes first, and the step of 1000 takes only that one byte. The raw piece of
    // buffer_size + 2 bytes is then written directly, and the second step's 0 fails that direct
    // write.
    sink.script = {{1000, 0}, {0, 0}};
    json::Writer writer(sink);
    writer.begin_array();
    writer.raw("\"" + std::string(json::Writer::buffer_size, 'b') + "\"");
    writer.end_array();
    Status finished = writer.finish();
    ASSERT_FALSE(finished.ok());
    EXPECT_EQ(finished.error().chain_text(), "failed to write whole buffer");
    EXPECT_EQ(sink.received, "[");
  }
}

TEST(BufferedWrite, OtherErrorsPassUnchangedAndStopWriting) {
  ScriptedSink sink;
  // The first call takes 5000 bytes and the second fails with EPIPE; that error must come back as
  // is, and the writer must stay failed.
  sink.script = {{5000, 0}, {0, EPIPE}};
  json::Writer writer(sink);
  write_sample(writer);
  Status finished = writer.finish();
  ASSERT_FALSE(finished.ok());
  ASSERT_NE(finished.error().find<IoError>(), nullptr);
  EXPECT_EQ(finished.error().find<IoError>()->code, EPIPE);
  EXPECT_EQ(finished.error().chain_text(), system_error(EPIPE).chain_text());
  EXPECT_TRUE(writer.failed());
  // Only the 5000 bytes accepted before the failure arrive, and they are the sample's first 5000.
  EXPECT_EQ(sink.received, sample_text().substr(0, 5000));
  EXPECT_EQ(sink.calls, 2);  // nothing more is written after the failure
}

// ---------------------------------------------------------------------------
// The writer whose output and hashing run on helper threads.

// Pieces of every size up to a few chunks, `total` bytes in all.
std::vector<std::string> pieces_of(std::size_t total) {
  std::string text(total, '\0');
  // k % 23 plus k / 4099 % 3 is at most 24, so every byte stays between 'a' and 'y'.
  for (std::size_t k = 0; k < total; ++k) text[k] = static_cast<char>('a' + k % 23 + k / 4099 % 3);
  std::vector<std::string> pieces;
  std::size_t size = 0;
  for (std::size_t i = 0; size < total; ++i) {
    std::size_t length = (i * 7919) % 9000 + 1;
    if (i % 97 == 0) length = BufferedDigestWriter::chunk_size + 12345;  // more than a chunk
    length = std::min(length, total - size);
    pieces.push_back(text.substr(size, length));
    size += length;
  }
  return pieces;
}

std::string joined(const std::vector<std::string>& pieces) {
  std::string all;
  for (const std::string& piece : pieces) all += piece;
  return all;
}

TEST(BufferedDigestWriter, WritesAndHashesEveryByteInOrder) {
  // Small outputs are handled on the calling thread, large ones by the
  // helpers; the three outputs agree on both.
  for (std::size_t total : {std::size_t{0}, std::size_t{100}, 3 * BufferedDigestWriter::chunk_size,
                            9 * BufferedDigestWriter::chunk_size + 17}) {
    SCOPED_TRACE(total);
    const std::vector<std::string> pieces = pieces_of(total);
    const std::string want = joined(pieces);
    TempDir dir;

    const std::string file_path = dir.file("file");
    const int fd = ::open(file_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    std::string file_digest;
    {
      BufferedDigestWriter writer = BufferedDigestWriter::over_file(fd);
      for (const std::string& piece : pieces) {
        Result<std::size_t> taken = writer.write(piece);
        ASSERT_TRUE(taken.ok());
        // Each write reports the whole piece as taken, even when the output happens later.
        EXPECT_EQ(*taken, piece.size());
      }
      // settle is where the file output completes and reports its status; finish after it gives
      // the digest.
      Status settled = writer.settle();
      ASSERT_TRUE(settled.ok()) << settled.error().chain_text();
      file_digest = writer.finish();
    }
    ::close(fd);
    // EXPECT_TRUE on == keeps a mismatch of several chunks out of the failure message.
    EXPECT_TRUE(read_file(file_path) == want);
    EXPECT_EQ(file_digest, sha256_hex(want));

    const std::string out_path = dir.file("stdout");
    std::string stdout_digest;
    {
      RedirectFd redirect(STDOUT_FILENO, out_path, O_WRONLY | O_CREAT | O_TRUNC);
      BufferedDigestWriter writer = BufferedDigestWriter::over_standard_output();
      for (const std::string& piece : pieces) ASSERT_TRUE(writer.write(piece).ok());
      // Over standard output, flush plays the part that settle plays for a file.
      ASSERT_TRUE(writer.flush().ok());
      stdout_digest = writer.finish();
    }
    EXPECT_TRUE(read_file(out_path) == want);
    EXPECT_EQ(stdout_digest, file_digest);

    // digest_only writes nowhere; it must still give the same digest as the two outputs.
    BufferedDigestWriter sink = BufferedDigestWriter::digest_only();
    for (const std::string& piece : pieces) ASSERT_TRUE(sink.write(piece).ok());
    EXPECT_EQ(sink.finish(), file_digest);
  }
}

TEST(BufferedDigestWriter, ClosedPipeFailsWithTheSystemError) {
  ::signal(SIGPIPE, SIG_IGN);
  // A total small enough to stay on the calling thread, and one of several chunks.
  for (std::size_t total : {std::size_t{100}, 5 * BufferedDigestWriter::chunk_size}) {
    SCOPED_TRACE(total);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[0]);  // the reader has gone
    Status settled = ok_status();
    bool refused = false;
    {
      BufferedDigestWriter writer = BufferedDigestWriter::over_file(fds[1]);
      for (const std::string& piece : pieces_of(total)) {
        Result<std::size_t> taken = writer.write(piece);
        // For the large total, a write may already report a failure that was hit in the
        // background; the loop stops at the first one.
        if (!taken.ok()) {
          // Once known, the failure is what every later write returns.
          EXPECT_EQ(taken.error().chain_text(), system_error(EPIPE).chain_text());
          refused = true;
          break;
        }
      }
      // settle runs whether or not a write was refused, and it must report EPIPE either way.
      settled = writer.settle();
    }
    ::close(fds[1]);
    ASSERT_FALSE(settled.ok());
    ASSERT_NE(settled.error().find<IoError>(), nullptr);
    EXPECT_EQ(settled.error().find<IoError>()->code, EPIPE);
    EXPECT_EQ(settled.error().chain_text(), system_error(EPIPE).chain_text());
    // 100 bytes stay held until settle, so no write can see the closed pipe.
    if (total == 100) {
      EXPECT_FALSE(refused);  // nothing is written before settling
    }
  }
}

TEST(BufferedDigestWriter, ClosedStandardOutputFails) {
  for (std::size_t size : {std::size_t{100}, 3 * BufferedDigestWriter::chunk_size}) {
    SCOPED_TRACE(size);
    const std::string want = joined(pieces_of(size));
    Status outcome = ok_status();
    {
      RedirectFd closed(STDOUT_FILENO, -1);
      BufferedDigestWriter writer = BufferedDigestWriter::over_standard_output();
      Result<std::size_t> written = writer.write(want);
      // The failure may surface either in write or in flush; finish still runs to end the writer,
      // and its digest is ignored.
      outcome = written.ok() ? writer.flush() : Status(std::move(written.error()));
      (void)writer.finish();
    }
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().chain_text(), "Bad file descriptor (os error 9)");
  }
}

}  // namespace
}  // namespace corvane::artifact
