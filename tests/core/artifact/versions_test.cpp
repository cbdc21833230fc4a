/*
 * Tests that build_versions turns fixed version sources into one compact JSON record line, and
 * that write_versions prints that line with a newline on standard output. sample_sources feeds
 * every test, and line_of serializes a BuildVersions through json::Writer so the printed text can
 * be compared with it. The prompt digest is a SHA-256 over the system prompt and the schema text,
 * each followed by a NUL byte. Output is redirected with RedirectFd inside a block, so the real
 * standard output is back before any check runs. A pipe whose read end is closed must give an
 * IoError with code EPIPE.
 */
#include "core/artifact/versions.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "temp_dir.h"

namespace corvane::artifact {
namespace {

using testing_support::read_file;
using testing_support::RedirectFd;
using testing_support::TempDir;

VersionSources sample_sources() {
  VersionSources sources;
  sources.program_version = "0.1.3";
  sources.compiler_version = 7;
  sources.gate_version = 1;
  sources.system_prompt = "You analyze one product session recording.\n";
  sources.schema_text = "{\n  \"type\": \"object\"\n}\n";
  return sources;
}

std::string line_of(const BuildVersions& versions) {
  std::string out;
  json::Writer writer(out);
  serialize_versions(versions, writer);
  EXPECT_TRUE(writer.finish().ok());
  return out;
}

TEST(Versions, TheRecordLine) {
  using namespace std::string_literals;
  const VersionSources sources = sample_sources();
  const BuildVersions versions = build_versions(sources);
  // "\0"s is a one-byte std::string; a plain "\0" literal appended to a std::string would add
  // nothing, and the digest would then differ.
  const std::string sha = sha256_hex(std::string(sources.system_prompt) + "\0"s +
                                     std::string(sources.schema_text) + "\0"s);
  EXPECT_EQ(line_of(versions),
            R"({"corvane":"0.1.3","schemas":{"recording":1,"recording_page":2,"trace":3,)"
            R"("analysis_request":2,"analysis":2,"session":1,"vocabulary_snapshot":1,)"
            R"("vocabulary_check":1,"vocabulary_extract":1},"compiler":7,"gate":1,)"
            R"("prompt":{"name":"narrate","sha256":")" +
                sha + R"("}})");
  // One byte of the prompt changes the digest.
  VersionSources changed = sources;
  changed.system_prompt = "You analyze one product session recording!\n";
  EXPECT_NE(build_versions(changed).prompt.sha256, versions.prompt.sha256);
}

TEST(Versions, PrintedOnStandardOutputWithOneNewline) {
  TempDir dir;
  const BuildVersions versions = build_versions(sample_sources());
  // Both statuses start as errors, so a write that never ran cannot pass the checks below.
  Status first = Error::plain("not run");
  Status second = Error::plain("not run");
  {
    // The redirect lives only in this block: its destructor flushes stdout and restores the
    // descriptor, so the file is complete before it is read.
    RedirectFd redirect(STDOUT_FILENO, dir.file("out"), O_WRONLY | O_CREAT | O_TRUNC);
    first = write_versions(versions);
    second = write_versions(versions);
  }
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  const std::string line = line_of(versions) + "\n";
  EXPECT_EQ(read_file(dir.file("out")), line + line);
  // The record carries no spaces, so it stays one compact line.
  EXPECT_EQ(line.find(' '), std::string::npos);
}

TEST(Versions, ClosedPipeIsTheOutputError) {
  ::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  // Closing the read end at once makes any write to fds[1] fail with EPIPE; SIGPIPE is ignored
  // above so that the failure comes back as an error instead of ending the process.
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  Status written = Error::plain("not run");
  {
    // This constructor duplicates fds[1] onto standard output but does not close fds[1], which is
    // why it is closed after the block.
    RedirectFd redirect(STDOUT_FILENO, fds[1]);
    written = write_versions(build_versions(sample_sources()));
  }
  ::close(fds[1]);
  ASSERT_FALSE(written.ok());
  ASSERT_NE(written.error().find<IoError>(), nullptr);
  EXPECT_EQ(written.error().find<IoError>()->code, EPIPE);
}

}  // namespace
}  // namespace corvane::artifact
