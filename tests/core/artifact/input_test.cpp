/*
 * Tests for reading recordings and text. They cover how ByteBudget charges bytes, the fixed text
 * and kind of each InputError, and how read_input bounds regular files, standard input, FIFOs and
 * the endless /dev/zero. They also check the digest InputDigest takes with or without a helper
 * thread, read_path_or_stdin, the UTF-8 check in read_text_file, and find_utf8_fault. Tests that
 * read standard input redirect it with RedirectFd and restore it straight after the read, so later
 * steps see the original descriptor.
 */
#include "core/artifact/input.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <thread>

#include "core/artifact/digest.h"
#include "heap_meter.h"
#include "temp_dir.h"

namespace corvane::artifact {
namespace {

using testing_support::RedirectFd;
using testing_support::TempDir;
using testing_support::write_file;

// Returns the InputError held in the error's cause variant, or null when the cause holds another
// type; tests assert non-null before dereferencing it.
const InputError* input_cause(const Error& error) {
  return std::get_if<InputError>(&error.cause());
}

// Builds deterministic bytes cycling through the 23 letters 'a' to 'w', so pattern(3) is "abc" and
// index 23 wraps back to 'a'.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 23);
  return bytes;
}

// With a total of 1024, charging 1000 leaves 24 and charging 25 fails. Charging exactly 24 then
// reaches 0, after which 1 byte fails but 0 bytes still succeeds.
TEST(ByteBudget, ChargesUpToTheLastByte) {
  ByteBudget budget = ByteBudget::of(1024);
  EXPECT_EQ(budget.remaining, 1024u);
  EXPECT_EQ(budget.total, 1024u);
  ASSERT_TRUE(budget.charge(1000).ok());
  Status over = budget.charge(25);
  ASSERT_FALSE(over.ok());
  // The message names the configured total, not what was asked for.
  EXPECT_EQ(over.error().chain_text(), "recording decodes to more than 1024 bytes");
  ASSERT_NE(input_cause(over.error()), nullptr);
  EXPECT_EQ(input_cause(over.error())->kind, InputError::Kind::too_large);
  EXPECT_EQ(input_cause(over.error())->max_bytes, 1024u);
  EXPECT_EQ(budget.remaining, 24u);  // a failed charge changes nothing
  ASSERT_TRUE(budget.charge(24).ok());
  EXPECT_EQ(budget.remaining, 0u);
  EXPECT_FALSE(budget.charge(1).ok());
  EXPECT_TRUE(budget.charge(0).ok());

  // A zero budget still gives a read limit of 1, and the largest budget does not overflow past
  // UINT64_MAX.
  EXPECT_EQ(ByteBudget::of(0).read_limit(), 1u);
  EXPECT_EQ(ByteBudget::of(UINT64_MAX).read_limit(), UINT64_MAX);
}

// Each error constructor yields an Error whose cause is an InputError of the matching kind and
// whose chain text is fixed; the io text adds the system message and "(os error N)".
TEST(InputErrorMessages, EachVariantHasItsFixedText) {
  struct Case {
    Error error;
    InputError::Kind kind;
    std::string_view chain;
  };
  const Case cases[] = {
      {too_large_error(0), InputError::Kind::too_large, "recording decodes to more than 0 bytes"},
      {unknown_compression_error(), InputError::Kind::unknown_compression,
       "compressed content is neither gzip nor zstd"},
      {corrupt_error("incorrect data check"), InputError::Kind::corrupt,
       "corrupt compressed content: incorrect data check"},
      {not_utf8_error("recording"), InputError::Kind::not_utf8, "recording is not UTF-8"},
      {invalid_json_error("event on line 3", Error(JsonError{}, "expected value")),
       InputError::Kind::json, "invalid event on line 3: expected value"},
      {io_error("rec.json", ENOENT), InputError::Kind::io,
       "reading rec.json: No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    // Labels any failure with the expected text, so a broken case is identifiable inside the loop.
    SCOPED_TRACE(c.chain);
    ASSERT_NE(input_cause(c.error), nullptr);
    EXPECT_EQ(input_cause(c.error)->kind, c.kind);
    EXPECT_EQ(c.error.chain_text(), c.chain);
  }
}

// A regular file passes when its size equals the budget and fails one byte over; a zero budget
// accepts only an empty file.
TEST(ReadInput, FileWithinTheBudget) {
  TempDir dir;
  const std::uint64_t budget = 1048576;
  struct Case {
    std::uint64_t size;
    std::uint64_t budget;
    bool fits;
  };
  const Case cases[] = {
      {budget, budget, true},
      {budget + 1, budget, false},
      {0, 0, true},
      {1, 0, false},
      {100, 1000, true},
      {(std::uint64_t{9} << 20) + 7, (std::uint64_t{9} << 20) + 7, true},
      {(std::uint64_t{9} << 20) + 8, (std::uint64_t{9} << 20) + 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, budget " + std::to_string(c.budget));
    // Each case writes its own file, named by its size, so no case reads another's content.
    std::string path = dir.file("rec-" + std::to_string(c.size));
    const std::string bytes = pattern(c.size);
    write_file(path, bytes);
    Result<std::string> read = read_input(path, c.budget);
    if (c.fits) {
      ASSERT_TRUE(read.ok()) << read.error().chain_text();
      EXPECT_EQ(*read, bytes);
    } else {
      ASSERT_FALSE(read.ok());
      // Known from its size: refused unread, without a "reading" context.
      EXPECT_EQ(read.error().chain_text(),
                "recording decodes to more than " + std::to_string(c.budget) + " bytes");
      ASSERT_NE(input_cause(read.error()), nullptr);
      // The error carries the budget as max_bytes, matching the number in its text.
      EXPECT_EQ(input_cause(read.error())->max_bytes, c.budget);
    }
  }
}

// Standard input has no size check up front, so the over-budget error gains a "reading standard
// input" context that a refused named file does not have.
TEST(ReadInput, StandardInputBoundedWhileReading) {
  TempDir dir;
  const std::uint64_t budget = 1048576;
  const std::string exact = pattern(budget);
  write_file(dir.file("exact"), exact);
  write_file(dir.file("over"), pattern(budget + 1));
  {
    RedirectFd input(STDIN_FILENO, dir.file("exact"), O_RDONLY);
    Result<std::string> read = read_input("-", budget);
    // Restored before the assertions so a failing ASSERT cannot leave standard input redirected
    // for later steps.
    input.restore();
    ASSERT_TRUE(read.ok()) << read.error().chain_text();
    EXPECT_EQ(*read, exact);
  }
  {
    RedirectFd input(STDIN_FILENO, dir.file("over"), O_RDONLY);
    Result<std::string> read = read_input("-", budget);
    input.restore();
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().chain_text(),
              "reading standard input: recording decodes to more than 1048576 bytes");
    EXPECT_EQ(input_cause(read.error())->kind, InputError::Kind::too_large);
  }
}

// The digest taken beside the work that follows the reading is the SHA-256
// of exactly the bytes returned: for a small file, a big one and a pipe.
TEST(ReadInput, DigestTakenBesideTheWorkIsTheBytesSha256) {
  // The budget of four times the largest size lets all three files fit, so only the digest is
  // being tested.
  TempDir dir;
  const std::uint64_t big = (std::uint64_t{9} << 20) + 7;
  for (std::uint64_t size : {std::uint64_t{0}, std::uint64_t{100}, big}) {
    SCOPED_TRACE(size);
    const std::string path = dir.file("rec-" + std::to_string(size));
    const std::string bytes = pattern(size);
    write_file(path, bytes);
    InputDigest digest;
    Result<std::string> read = read_input(path, big * 4);
    ASSERT_TRUE(read.ok()) << read.error().chain_text();
    EXPECT_TRUE(*read == bytes);
    digest.complete(*read);
    // finish() must give the same hex as hashing the bytes directly.
    EXPECT_EQ(digest.finish(), sha256_hex(bytes));
  }

  // The same check through standard input, with a budget exactly equal to the size.
  const std::string bytes = pattern(big);
  write_file(dir.file("piped"), bytes);
  RedirectFd input(STDIN_FILENO, dir.file("piped"), O_RDONLY);
  InputDigest digest;
  Result<std::string> read = read_input("-", big);
  input.restore();
  ASSERT_TRUE(read.ok()) << read.error().chain_text();
  digest.complete(*read);
  EXPECT_EQ(digest.finish(), sha256_hex(bytes));

  // A digest dropped without being finished waits for its helper, before
  // the bytes it hashes go.
  Result<std::string> again = read_input(dir.file("piped"), big);
  ASSERT_TRUE(again.ok());
  // Declared after again, so dropped is destroyed first while the string it was given is still
  // alive.
  InputDigest dropped;
  dropped.complete(*again);
}

// The threads of this process, from /proc/self/task.
std::size_t thread_count() {
  // An error opening or advancing the directory ends the loop, returning the count so far (0 if
  // /proc/self/task cannot be opened).
  std::size_t count = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++count;
  }
  return count;
}

// The thread count once threads joined earlier have left /proc, which can
// lag the join a little; gives up after two seconds.
std::size_t settled_thread_count(std::size_t at_most) {
  // Polls every millisecond until the count drops to at_most or the deadline passes, then returns
  // whatever count it last saw.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::size_t count = thread_count();
  while (count > at_most && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    count = thread_count();
  }
  return count;
}

// An input shorter than the threshold is hashed on the calling thread, with
// no helper started (a tiny recording starts no thread); from the threshold
// on, a helper hashes it. The digest is the bytes' SHA-256 either way.
TEST(InputDigest, StartsAHelperOnlyFromTheThresholdAndDigestsAlike) {
  // The cases sit on both sides of the helper threshold, from 0 bytes up to 9 MiB + 7.
  const std::size_t threshold = InputDigest::default_helper_min_bytes;
  struct Case {
    std::size_t size;
    bool helper;
  };
  const Case cases[] = {
      {0, false},
      {850, false},  // a recording of a few events
      {threshold - 1, false},
      {threshold, true},
      {threshold + 1, true},
      {(std::size_t{9} << 20) + 7, true},
  };
  // Taken once; each case first waits for the count to return to it, so a helper from the previous
  // case is not counted twice.
  const std::size_t baseline = thread_count();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string bytes = pattern(c.size);
    ASSERT_EQ(settled_thread_count(baseline), baseline);
    InputDigest digest;
    digest.complete(bytes);
    // The helper lives until finish(), so it is seen here whether or not it
    // has hashed yet.
    EXPECT_EQ(thread_count(), baseline + (c.helper ? 1 : 0));
    EXPECT_EQ(digest.finish(), sha256_hex(bytes));
  }

  // The threshold can be moved either way; the digest does not change.
  const std::string bytes = pattern(4096);
  // A threshold of 0 starts a helper even for 4096 bytes, while SIZE_MAX never starts one.
  for (std::size_t helper_min_bytes : {std::size_t{0}, SIZE_MAX}) {
    SCOPED_TRACE(helper_min_bytes);
    ASSERT_EQ(settled_thread_count(baseline), baseline);
    InputDigest digest(helper_min_bytes);
    digest.complete(bytes);
    EXPECT_EQ(thread_count(), baseline + (helper_min_bytes == 0 ? 1 : 0));
    EXPECT_EQ(digest.finish(), sha256_hex(bytes));
  }
}

// A FIFO reports no size, so the budget can only be enforced while reading. Sizes of budget,
// budget+1 and three times the budget exercise an exact fit, one byte over and far over.
TEST(ReadInput, NamedPipeWithoutASizeIsBoundedWhileReading) {
  TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::uint64_t budget = 200000;
  for (std::uint64_t size : {budget, budget + 1, budget * 3}) {
    SCOPED_TRACE(size);
    const std::string bytes = pattern(size);
    // Opening the write end blocks until read_input opens the read end, so the writer must run on
    // its own thread.
    std::thread writer([&] {
      int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
      std::size_t at = 0;
      while (fd >= 0 && at < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0) break;  // the reader stopped early and closed its end
        at += static_cast<std::size_t>(n);
      }
      if (fd >= 0) ::close(fd);
    });
    ::signal(SIGPIPE, SIG_IGN);
    Result<std::string> read = read_input(fifo, budget);
    // Joined before asserting: a std::thread destroyed while still joinable calls std::terminate.
    writer.join();
    if (size <= budget) {
      ASSERT_TRUE(read.ok()) << read.error().chain_text();
      EXPECT_EQ(*read, bytes);
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().chain_text(),
                "reading " + fifo + ": recording decodes to more than 200000 bytes");
    }
  }
}

TEST(ReadInput, EndlessInputHoldsAtMostTheBudgetPlusOneByte) {
  // /dev/zero has no size and no end: the buffer grows to budget + 1 bytes
  // and no further, and no growth step holds two buffers of more than that
  // between them. The budgets land on and off the buffer's doublings.
  for (std::uint64_t budget : {std::uint64_t{4} << 20, (std::uint64_t{3} << 20) + 5}) {
    SCOPED_TRACE(budget);
    // The meter is read only after the call, through largest_block and peak_bytes.
    test::HeapMeter meter;
    Result<std::string> read = read_input("/dev/zero", budget);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().chain_text(), "reading /dev/zero: recording decodes to more than " +
                                             std::to_string(budget) + " bytes");
    EXPECT_LE(meter.largest_block(), budget + 2);  // + the string's closing NUL
    // Allows peak heap use of up to 1.5 times the budget plus 64 KiB; for the 4 MiB budget that is
    // 4194304 + 2097152 + 65536 = 6356992 bytes.
    EXPECT_LE(meter.peak_bytes(), budget + budget / 2 + (64 << 10));
  }
}

// A missing file fails at open with ENOENT, and a directory fails at its first read with EISDIR.
// Both readers must report "reading <path>: <message>", an IoError with that code, and the io
// kind.
TEST(ReadInput, SystemErrorsNameTheInput) {
  TempDir dir;
  struct Case {
    std::string path;
    int code;
  };
  const Case cases[] = {
      {dir.file("missing.json"), ENOENT},
      {dir.path(), EISDIR},  // opens, then fails at its first read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    for (int reader = 0; reader < 2; ++reader) {
      Result<std::string> read =
          reader == 0 ? read_input(c.path, 1 << 20) : read_path_or_stdin(c.path);
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().chain_text(),
                "reading " + c.path + ": " + system_error(c.code).message());
      ASSERT_NE(read.error().find<IoError>(), nullptr);
      EXPECT_EQ(read.error().find<IoError>()->code, c.code);
      EXPECT_EQ(input_cause(read.error())->kind, InputError::Kind::io);
    }
  }
}

// A file literally named "-" is still reachable through a path. read_path_or_stdin takes no
// budget, so 3 MiB + 7 bytes is read whole.
TEST(ReadPathOrStdin, ReadsAnySizeAndDashOnlyAlone) {
  TempDir dir;
  const std::string big = pattern(3 * 1048576 + 7);
  write_file(dir.file("-"), big);
  // "./-" is the file, not standard input.
  const std::string dashed = dir.path() + "/./-";
  Result<std::string> read = read_path_or_stdin(dashed);
  ASSERT_TRUE(read.ok()) << read.error().chain_text();
  EXPECT_EQ(*read, big);

  write_file(dir.file("stdin"), "from standard input");
  RedirectFd input(STDIN_FILENO, dir.file("stdin"), O_RDONLY);
  Result<std::string> from_stdin = read_path_or_stdin("-");
  // A second read finds standard input at its end.
  Result<std::string> again = read_path_or_stdin("-");
  input.restore();
  ASSERT_TRUE(from_stdin.ok());
  EXPECT_EQ(*from_stdin, "from standard input");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, "");
}

// A leading byte-order mark is kept as is. Invalid bytes fail with "<name> is not UTF-8: <fault>",
// and standard input is named "standard input".
TEST(ReadTextFile, RequiresUtf8AndKeepsTheTextUnchanged) {
  TempDir dir;
  write_file(dir.file("bom.txt"), "\xEF\xBB\xBFhello\n");
  Result<std::string> text = read_text_file(dir.file("bom.txt"));
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "\xEF\xBB\xBFhello\n");

  write_file(dir.file("bad.txt"), "\xFF\xFE");
  text = read_text_file(dir.file("bad.txt"));
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().chain_text(),
            dir.file("bad.txt") + " is not UTF-8: invalid utf-8 sequence of 1 bytes from index 0");

  write_file(dir.file("bad-stdin"), "ok \xC3");
  RedirectFd input(STDIN_FILENO, dir.file("bad-stdin"), O_RDONLY);
  text = read_text_file("-");
  input.restore();
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().chain_text(),
            "standard input is not UTF-8: incomplete utf-8 byte sequence from index 3");

  // A read failure passes through unchanged.
  text = read_text_file(dir.file("missing"));
  ASSERT_FALSE(text.ok());
  EXPECT_THAT(text.error().chain_text(), ::testing::StartsWith("reading " + dir.file("missing")));
}

// Valid text, including the empty string, gives no fault. The overlong, surrogate and out-of-range
// cases are each rejected at index 0 as a 1-byte invalid sequence.
TEST(FindUtf8Fault, FirstInvalidByte) {
  struct Case {
    std::string_view bytes;
    std::optional<std::size_t> offset;
    std::string_view description;
  };
  const Case cases[] = {
      {"", std::nullopt, ""},
      {"plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", std::nullopt, ""},
      {"a\x80", 1, "invalid utf-8 sequence of 1 bytes from index 1"},
      {"\xC0\xAF", 0, "invalid utf-8 sequence of 1 bytes from index 0"},          // overlong
      {"\xED\xA0\x80", 0, "invalid utf-8 sequence of 1 bytes from index 0"},      // surrogate
      {"\xF4\x90\x80\x80", 0, "invalid utf-8 sequence of 1 bytes from index 0"},  // > U+10FFFF
      {"\xF0\x9F\x98x", 0, "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xE2\x82", 0, "incomplete utf-8 byte sequence from index 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    std::optional<Utf8Fault> fault = find_utf8_fault(c.bytes);
    ASSERT_EQ(fault.has_value(), c.offset.has_value());
    if (fault) {
      EXPECT_EQ(fault->offset, *c.offset);
      EXPECT_EQ(fault->description, c.description);
    }
  }
}

}  // namespace
}  // namespace corvane::artifact
