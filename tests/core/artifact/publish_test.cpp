/*
 * Tests for publishing an artifact: a body writer is serialized through json::Writer, a final
 * newline is added, and the SHA-256 of the text is returned. A file target is written to a
 * ".corvane-…tmp" file in the target's directory and renamed over the target; a null target writes
 * to standard output; artifact_digest only hashes. The tests check that all three agree byte for
 * byte and on the digest, that failures leave an existing target and no temporary file behind,
 * that non-regular targets are refused, and which failure wins when both the output and the
 * serializer fail. Large bodies take the helper-thread path and must behave like small ones.
 */
#include "core/artifact/publish.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "core/artifact/digest.h"
#include "core/artifact/header.h"
#include "temp_dir.h"

namespace corvane::artifact {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testing_support::read_file;
using testing_support::RedirectFd;
using testing_support::TempDir;
using testing_support::write_file;

// A small trace-like artifact; `items` makes it as long as needed.
BodyWriter sample_body(int items) {
  // The lambda captures items by value. Each row string contains quotes and a newline, so the
  // published text goes through the writer's escaping.
  return [items](json::Writer& out) -> Status {
    out.begin_object();
    serialize_header(header_of(ArtifactKind::trace), out);
    out.key("rows");
    out.begin_array();
    for (int i = 0; i < items; ++i) out.string("row \"" + std::to_string(i) + "\"\n");
    out.end_array();
    out.end_object();
    return ok_status();
  };
}

// Serializes the same body in memory and appends the newline, giving the exact text a publication
// should produce; EXPECT rather than ASSERT because the helper returns a value.
std::string sample_text(int items) {
  std::string text;
  json::Writer writer(text);
  EXPECT_TRUE(sample_body(items)(writer).ok());
  EXPECT_TRUE(writer.finish().ok());
  return text + "\n";
}

// A body that writes part of an object, then fails as an exhausted budget would.
Status failing_body(json::Writer& out) {
  out.begin_object();
  serialize_header(header_of(ArtifactKind::recording), out);
  out.key("events");
  out.begin_array();
  for (int i = 0; i < 5000; ++i) out.u64(static_cast<std::uint64_t>(i));
  return Error(InputError{InputError::Kind::too_large, 10},
               "recording decodes to more than 10 bytes");
}

class Publish : public ::testing::Test {
 protected:
  // With SIGPIPE ignored, writing to a pipe whose reader is gone surfaces EPIPE as an error
  // instead of ending the test process.
  void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }
  TempDir dir_;
};

TEST_F(Publish, FileHoldsTheTextAndTheDigestIsItsSha256) {
  for (int items : {0, 3, 20000}) {  // the last is many times the write buffer
    SCOPED_TRACE(items);
    const std::string target = dir_.file("trace.json");
    Result<std::string> digest = publish_artifact(target, sample_body(items));
    ASSERT_TRUE(digest.ok()) << digest.error().chain_text();
    const std::string written = read_file(target);
    EXPECT_EQ(written, sample_text(items));
    // The text opens with the header fields, schema_version 3 and kind "trace", ahead of the rows.
    EXPECT_THAT(written, StartsWith(R"({"schema_version":3,"kind":"trace",)"));
    ASSERT_GE(written.size(), 2u);
    EXPECT_EQ(written.back(), '\n');
    // Exactly one trailing newline: the last byte is '\n' and the one before it is not.
    EXPECT_NE(written[written.size() - 2], '\n');
    EXPECT_EQ(*digest, sha256_hex(written));
    EXPECT_THAT(dir_.names(), ElementsAre("trace.json"));  // no temporary file left
  }
}

// The same body sent to a file, to standard output and to the digest alone must produce identical
// bytes and one digest.
TEST_F(Publish, FileStandardOutputAndDigestOnlyAgree) {
  const std::string target = dir_.file("a.json");
  Result<std::string> to_file = publish_artifact(target, sample_body(3000));
  ASSERT_TRUE(to_file.ok());

  const std::string out_path = dir_.file("stdout");
  // Starts as a placeholder error, so an assignment that never happened would still fail the ok
  // check.
  Result<std::string> to_stdout = Error::plain("not run");
  {
    RedirectFd redirect(STDOUT_FILENO, out_path, O_WRONLY | O_CREAT | O_TRUNC);
    to_stdout = publish_artifact(std::nullopt, sample_body(3000));
  }
  ASSERT_TRUE(to_stdout.ok()) << to_stdout.error().chain_text();
  Result<std::string> digest_only = artifact_digest(sample_body(3000));
  ASSERT_TRUE(digest_only.ok());

  EXPECT_EQ(read_file(out_path), read_file(target));
  EXPECT_EQ(*to_stdout, *to_file);
  EXPECT_EQ(*digest_only, *to_file);
}

// The old file is 0600; under umask 022 the result is 0644, showing the mode comes from the umask
// and not from the replaced file. The longer old content also shows no stale tail remains.
TEST_F(Publish, ReplacesAnExistingFileWithFreshPermissions) {
  const std::string target = dir_.file("out.json");
  write_file(target, "old content that is longer than the new artifact ...........\n");
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  mode_t old_mask = ::umask(022);
  Result<std::string> digest = publish_artifact(target, sample_body(1));
  ::umask(old_mask);
  ASSERT_TRUE(digest.ok());
  EXPECT_EQ(read_file(target), sample_text(1));
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(Publish, MissingDirectoryCreatesNothing) {
  const std::string missing = dir_.file("missing");
  // Neither the missing directory nor a deeper missing one is created; the error names the
  // directory target_directory derives.
  for (const std::string& target : {missing + "/out.json", missing + "/deeper/out.json"}) {
    SCOPED_TRACE(target);
    Result<std::string> digest = publish_artifact(target, sample_body(1));
    ASSERT_FALSE(digest.ok());
    EXPECT_EQ(digest.error().chain_text(),
              "output directory does not exist: " + target_directory(target));
  }
  // A file where the directory should be is not a directory either.
  write_file(dir_.file("plain"), "x");
  Result<std::string> digest = publish_artifact(dir_.file("plain") + "/out.json", sample_body(1));
  ASSERT_FALSE(digest.ok());
  EXPECT_EQ(digest.error().chain_text(), "output directory does not exist: " + dir_.file("plain"));
  // Only the plain file remains: nothing was created beside it.
  EXPECT_THAT(dir_.names(), ElementsAre("plain"));
}

TEST_F(Publish, FailureLeavesNeitherTargetNorTemporaryFile) {
  // The serializer fails part way: no target, no temporary file.
  const std::string target = dir_.file("rec.json");
  Result<std::string> digest = publish_artifact(target, failing_body);
  ASSERT_FALSE(digest.ok());
  EXPECT_EQ(digest.error().chain_text(), "recording decodes to more than 10 bytes");
  EXPECT_THAT(dir_.names(), IsEmpty());

  // An existing target is left untouched.
  write_file(target, "previous\n");
  digest = publish_artifact(target, failing_body);
  ASSERT_FALSE(digest.ok());
  EXPECT_EQ(read_file(target), "previous\n");
  EXPECT_THAT(dir_.names(), ElementsAre("rec.json"));

  // The target is a directory: the rename fails.
  const std::string directory_target = dir_.file("taken");
  ASSERT_EQ(::mkdir(directory_target.c_str(), 0755), 0);
  digest = publish_artifact(directory_target, sample_body(2));
  ASSERT_FALSE(digest.ok());
  // A failed rename is reported as "publishing <target>: " plus the system message, with an
  // IoError in the chain, and no temporary file is left.
  EXPECT_THAT(digest.error().chain_text(), StartsWith("publishing " + directory_target + ": "));
  EXPECT_NE(digest.error().find<IoError>(), nullptr);
  EXPECT_THAT(dir_.names(), ElementsAre("rec.json", "taken"));
}

TEST_F(Publish, RefusesATargetThatIsNeitherFileNorDirectory) {
  // A FIFO or a socket (or a device), also through a symbolic link, would be
  // replaced by a regular file: refused before anything is created, and left
  // as it is.
  const std::string fifo = dir_.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string link_to_fifo = dir_.file("link");
  ASSERT_EQ(::symlink(fifo.c_str(), link_to_fifo.c_str()), 0);
  const std::string socket_path = dir_.file("socket");
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path holds a bounded number of bytes, so the temporary socket path must fit.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  // The copy writes no terminator; the zero-initialized address supplies the NUL after the path.
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  for (const std::string& target : {fifo, link_to_fifo, socket_path}) {
    SCOPED_TRACE(target);
    const std::string want = "publishing " + target + ": not a regular file";
    Result<std::string> hashed = publish_artifact(target, sample_body(1));
    ASSERT_FALSE(hashed.ok());
    EXPECT_EQ(hashed.error().chain_text(), want);
    Status unhashed = publish_artifact_unhashed(target, sample_body(1));
    ASSERT_FALSE(unhashed.ok());
    EXPECT_EQ(unhashed.error().chain_text(), want);
    struct stat info {};
    // stat follows the link, so the link case checks that the FIFO behind it is still not a
    // regular file.
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_FALSE(S_ISREG(info.st_mode));
  }
  ::close(listener);
  // The socket file stays after close because nothing unlinks it; only the three prepared entries
  // exist.
  EXPECT_THAT(dir_.names(), ElementsAre("fifo", "link", "socket"));
}

TEST_F(Publish, UncreatableTemporaryFileFailsWithItsPath) {
  // Permission bits do not bind root; /proc refuses new files to everyone.
  std::string directory = "/proc";
  // Non-root runs use a read-only 0555 directory of their own.
  if (::geteuid() != 0) {
    directory = dir_.file("locked");
    ASSERT_EQ(::mkdir(directory.c_str(), 0555), 0);
  }
  Result<std::string> digest = publish_artifact(directory + "/out.json", sample_body(1));
  ASSERT_FALSE(digest.ok());
  // The error names the temporary path, of the form "creating <dir>/.corvane-…tmp: " followed by
  // the system message.
  EXPECT_THAT(digest.error().chain_text(), StartsWith("creating " + directory + "/.corvane-"));
  EXPECT_THAT(digest.error().chain_text(), ::testing::HasSubstr(".tmp: "));
  EXPECT_NE(digest.error().find<IoError>(), nullptr);
  if (::geteuid() != 0) {
    EXPECT_TRUE(std::filesystem::is_empty(directory));
  }
}

// On the publishing side "-" is an ordinary file name, unlike read_input. Both calls run inside
// the temporary directory, and the original working directory is restored before any assertion.
TEST_F(Publish, BareNamesAndDashAreFilesInTheWorkingDirectory) {
  // getcwd with a null buffer allocates the result, which is released with std::free once chdir
  // back succeeds.
  char* saved = ::getcwd(nullptr, 0);
  ASSERT_NE(saved, nullptr);
  ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  Result<std::string> dash = publish_artifact("-", sample_body(1));
  Result<std::string> bare = publish_artifact("bare.json", sample_body(2));
  EXPECT_EQ(::chdir(saved), 0);
  std::free(saved);
  ASSERT_TRUE(dash.ok()) << dash.error().chain_text();
  ASSERT_TRUE(bare.ok()) << bare.error().chain_text();
  EXPECT_EQ(read_file(dir_.file("-")), sample_text(1));
  EXPECT_EQ(read_file(dir_.file("bare.json")), sample_text(2));
  EXPECT_THAT(dir_.names(), ElementsAre("-", "bare.json"));
}

// With the pipe's read end closed and SIGPIPE ignored, the write fails with EPIPE. The error text
// is the bare system error with no "publishing" context.
TEST_F(Publish, ClosedPipeOnStandardOutputIsAnOrdinaryError) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);  // the reader has gone
  Result<std::string> digest = Error::plain("not run");
  {
    // This RedirectFd overload points standard output at an existing descriptor instead of opening
    // a path.
    RedirectFd redirect(STDOUT_FILENO, fds[1]);
    digest = publish_artifact(std::nullopt, sample_body(10));
  }
  ::close(fds[1]);
  ASSERT_FALSE(digest.ok());
  ASSERT_NE(digest.error().find<IoError>(), nullptr);
  EXPECT_EQ(digest.error().find<IoError>()->code, EPIPE);
  EXPECT_EQ(digest.error().chain_text(), system_error(EPIPE).chain_text());
}

// On standard output the serializer's own error is returned unchanged.
TEST_F(Publish, SerializerFailureOnStandardOutputIsReturned) {
  const std::string out_path = dir_.file("stdout");
  Result<std::string> digest = Error::plain("not run");
  {
    RedirectFd redirect(STDOUT_FILENO, out_path, O_WRONLY | O_CREAT | O_TRUNC);
    digest = publish_artifact(std::nullopt, failing_body);
  }
  ASSERT_FALSE(digest.ok());
  EXPECT_EQ(digest.error().chain_text(), "recording decodes to more than 10 bytes");
}

TEST(TempArtifactPath, NamedByProcessAndWallClock) {
  // The expected form is "<dir>/.corvane-<pid>-<digits>.tmp"; for the root directory "/", no
  // doubled slash appears.
  Result<std::string> path = temp_artifact_path("some/dir");
  ASSERT_TRUE(path.ok());
  const std::string prefix = "some/dir/.corvane-" + std::to_string(::getpid()) + "-";
  ASSERT_THAT(*path, StartsWith(prefix));
  ASSERT_THAT(*path, ::testing::EndsWith(".tmp"));
  // Strips the prefix and the four characters of ".tmp", leaving only the digits between them.
  std::string nanoseconds = path->substr(prefix.size(), path->size() - prefix.size() - 4);
  // Nanoseconds since the epoch have had 19 digits since 2001.
  EXPECT_GE(nanoseconds.size(), 19u) << *path;
  EXPECT_EQ(nanoseconds.find_first_not_of("0123456789"), std::string::npos) << *path;
  Result<std::string> in_root = temp_artifact_path("/");
  ASSERT_TRUE(in_root.ok());
  EXPECT_THAT(*in_root, StartsWith("/.corvane-"));
}

// A name without a slash yields "."; repeated slashes are treated as one; a trailing slash is
// ignored, so "/x/y/" gives "/x".
TEST(TargetDirectory, ParentOrWorkingDirectory) {
  struct Case {
    std::string_view target;
    std::string_view want;
  };
  const Case cases[] = {
      {"out.json", "."}, {"-", "."},         {"./out.json", "."}, {"a/b.json", "a"},
      {"a/b/c", "a/b"},  {"/out.json", "/"}, {"a//b", "a"},       {"/x/y/", "/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(target_directory(c.target), c.want);
  }
}

// Artifacts of several megabytes are written and hashed by helper threads
// while the serializer goes on; what reaches the output, the digest and the
// failures are those of writing in turn.

// A body of `rows` rows of about 300 bytes that fails with TooLarge after
// them when `fail` is set.
BodyWriter big_body(int rows, bool fail) {
  // Each row is its index followed by 280 'x' characters. With fail set, the error returns before
  // the array and object are closed.
  return [rows, fail](json::Writer& out) -> Status {
    out.begin_object();
    serialize_header(header_of(ArtifactKind::recording), out);
    out.key("rows");
    out.begin_array();
    const std::string filler(280, 'x');
    for (int i = 0; i < rows; ++i) out.string(std::to_string(i) + filler);
    if (fail) {
      return Error(InputError{InputError::Kind::too_large, 10},
                   "recording decodes to more than 10 bytes");
    }
    out.end_array();
    out.end_object();
    return ok_status();
  };
}

// What the body writes before it ends or fails.
std::string body_text(const BodyWriter& body) {
  // Ignores the body's status and returns whatever was written, including a partial text on
  // failure, without the final newline.
  std::string text;
  json::Writer writer(text);
  (void)body(writer);
  return text;
}

// About 9 MB makes every path use its helper threads: file, standard output and digest only must
// still match.
TEST_F(Publish, LargeArtifactsAgreeOnEveryPath) {
  const BodyWriter body = big_body(30000, false);  // about 9 MB
  const std::string want = body_text(body) + "\n";
  const std::string target = dir_.file("big.json");
  Result<std::string> to_file = publish_artifact(target, body);
  ASSERT_TRUE(to_file.ok()) << to_file.error().chain_text();
  // Comparing with == inside EXPECT_TRUE keeps a failure from printing both multi-megabyte
  // strings.
  EXPECT_TRUE(read_file(target) == want);
  EXPECT_EQ(*to_file, sha256_hex(want));
  EXPECT_THAT(dir_.names(), ElementsAre("big.json"));

  const std::string out_path = dir_.file("stdout");
  Result<std::string> to_stdout = Error::plain("not run");
  {
    RedirectFd redirect(STDOUT_FILENO, out_path, O_WRONLY | O_CREAT | O_TRUNC);
    to_stdout = publish_artifact(std::nullopt, body);
  }
  ASSERT_TRUE(to_stdout.ok()) << to_stdout.error().chain_text();
  EXPECT_TRUE(read_file(out_path) == want);
  EXPECT_EQ(*to_stdout, *to_file);

  Result<std::string> digest_only = artifact_digest(body);
  ASSERT_TRUE(digest_only.ok());
  EXPECT_EQ(*digest_only, *to_file);
}

// With 20000 rows the failure comes after a lot of output. A file target keeps its previous
// content and no temporary file remains.
TEST_F(Publish, LargeArtifactFailingLateLeavesNothingOrItsText) {
  const BodyWriter body = big_body(20000, true);
  const std::string too_large = "recording decodes to more than 10 bytes";
  const std::string target = dir_.file("big.json");
  write_file(target, "previous\n");
  Result<std::string> to_file = publish_artifact(target, body);
  ASSERT_FALSE(to_file.ok());
  EXPECT_EQ(to_file.error().chain_text(), too_large);
  EXPECT_EQ(read_file(target), "previous\n");
  EXPECT_THAT(dir_.names(), ElementsAre("big.json"));

  // On standard output, everything serialized before the failure is there.
  const std::string out_path = dir_.file("stdout");
  Result<std::string> to_stdout = Error::plain("not run");
  {
    RedirectFd redirect(STDOUT_FILENO, out_path, O_WRONLY | O_CREAT | O_TRUNC);
    to_stdout = publish_artifact(std::nullopt, body);
  }
  ASSERT_FALSE(to_stdout.ok());
  EXPECT_EQ(to_stdout.error().chain_text(), too_large);
  // Standard output holds the partial text exactly, with no final newline added.
  EXPECT_TRUE(read_file(out_path) == body_text(body));

  Result<std::string> digest_only = artifact_digest(body);
  ASSERT_FALSE(digest_only.ok());
  // The digest alone fails with the same serializer error.
  EXPECT_EQ(digest_only.error().chain_text(), too_large);
}

// Without the digest, publication writes the same bytes and fails the
// same way, on the small path and on the one with helper threads.
TEST_F(Publish, UnhashedPublicationWritesAndFailsAlike) {
  // Three rows take the small path and 30000 rows the helper-thread path; both must write the same
  // bytes as the hashed version.
  for (int rows : {3, 30000}) {
    SCOPED_TRACE(rows);
    const BodyWriter body = big_body(rows, false);
    const std::string want = body_text(body) + "\n";
    const std::string target = dir_.file("plain.json");
    Status to_file = publish_artifact_unhashed(target, body);
    ASSERT_TRUE(to_file.ok()) << to_file.error().chain_text();
    EXPECT_TRUE(read_file(target) == want);
    EXPECT_THAT(dir_.names(), ElementsAre("plain.json"));

    const std::string out_path = dir_.file("stdout");
    Status to_stdout = Error::plain("not run");
    {
      RedirectFd redirect(STDOUT_FILENO, out_path, O_WRONLY | O_CREAT | O_TRUNC);
      to_stdout = publish_artifact_unhashed(std::nullopt, body);
    }
    ASSERT_TRUE(to_stdout.ok()) << to_stdout.error().chain_text();
    EXPECT_TRUE(read_file(out_path) == want);
    ::unlink(out_path.c_str());
  }

  const std::string target = dir_.file("kept.json");
  write_file(target, "previous\n");
  Status failed = publish_artifact_unhashed(target, big_body(20000, true));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().chain_text(), "recording decodes to more than 10 bytes");
  EXPECT_EQ(read_file(target), "previous\n");

  Status missing = publish_artifact_unhashed(dir_.file("none/x.json"), sample_body(1));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().chain_text(), "output directory does not exist: " + dir_.file("none"));

  // A closed pipe also fails unhashed publication with the bare EPIPE text.
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  Status closed = Error::plain("not run");
  {
    RedirectFd redirect(STDOUT_FILENO, fds[1]);
    closed = publish_artifact_unhashed(std::nullopt, big_body(30000, false));
  }
  ::close(fds[1]);
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error().chain_text(), system_error(EPIPE).chain_text());
  EXPECT_THAT(dir_.names(), ElementsAre("kept.json", "plain.json"));
}

// Whichever failure happened first is returned. With 20000 rows the output has already failed
// before the serializer does, so EPIPE wins; with 3 rows the serializer fails first.
TEST_F(Publish, ClosedPipeFailureComesFirstWhenItCameFirst) {
  struct Case {
    const char* name;
    BodyWriter body;
    bool broken_pipe;  // else the serializer's failure
  };
  const Case cases[] = {
      {"large artifact", big_body(30000, false), true},
      {"serializer fails after the output did", big_body(20000, true), true},
      // Nothing reached the output before the serializer failed.
      {"serializer fails first", big_body(3, true), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[0]);
    Result<std::string> digest = Error::plain("not run");
    {
      RedirectFd redirect(STDOUT_FILENO, fds[1]);
      digest = publish_artifact(std::nullopt, c.body);
    }
    ::close(fds[1]);
    ASSERT_FALSE(digest.ok());
    if (c.broken_pipe) {
      EXPECT_EQ(digest.error().chain_text(), system_error(EPIPE).chain_text());
    } else {
      EXPECT_EQ(digest.error().chain_text(), "recording decodes to more than 10 bytes");
    }
  }
}

}  // namespace
}  // namespace corvane::artifact
