#include "core/artifact/publish.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/artifact/digest.h"

namespace corvane::artifact {

namespace {

using Hashing = BufferedDigestWriter::Hashing;

// The object, then the one newline that ends every artifact, through the
// writer's 8192-byte buffer into `sink`, whose output and hashing run beside
// the serializer. Returns the first failure: the output's or the
// serializer's, whichever came first. When the serializer fails, what the
// writer still buffers goes to the sink as the writer is dropped; the caller
// settles the sink to pass it on.
Status write_artifact_text(BufferedDigestWriter& sink, const BodyWriter& body) {
  json::Writer writer(sink);
  Status produced = body(writer);
  if (!produced.ok()) {
    // When the output failed first, that failure is the one to report; the
    // serializer only noticed later. The output may also have failed on
    // bytes it was handed before the serializer failed but has not written
    // until now.
    if (writer.failed()) return writer.finish();
    Status output = sink.settle();
    if (!output.ok()) return output;
    return produced;
  }
  writer.bytes("\n");
  Status finished = writer.finish();
  if (!finished.ok()) return finished;
  return sink.settle();
}

std::string to_decimal(unsigned __int128 n) {
  if (n == 0) return "0";
  std::string digits;
  while (n > 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(n % 10)));
    n /= 10;
  }
  return digits;
}

// Writes the artifact into the open temporary file, syncs it and renames it
// onto the target. Closes `fd` in every case; the caller removes the
// temporary file when this fails.
Result<std::string> write_and_rename(int fd, const std::string& temp_path,
                                     const std::string& target, const BodyWriter& body,
                                     Hashing hashing) {
  std::string digest;
  Status written = ok_status();
  {
    BufferedDigestWriter out = BufferedDigestWriter::over_file(fd, hashing);
    written = write_artifact_text(out, body);
    if (written.ok()) digest = out.finish();
  }  // the writer is done with the descriptor
  if (!written.ok()) {
    ::close(fd);
    return std::move(written.error());
  }
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    int code = errno;
    ::close(fd);
    return system_error(code);
  }
  ::close(fd);
  if (::rename(temp_path.c_str(), target.c_str()) != 0) {
    return system_error(errno).with_context("publishing " + target);
  }
  return digest;
}

Result<std::string> publish_to_file(const std::string& target, const BodyWriter& body,
                                    Hashing hashing) {
  Status publishable = check_publish_target(target);
  if (!publishable.ok()) return std::move(publishable.error());
  Result<std::string> temp_path = temp_artifact_path(target_directory(target));
  if (!temp_path.ok()) return std::move(temp_path.error());
  // Exclusive create: never reuse or follow anything already at that name.
  int fd = ::open(temp_path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return system_error(errno).with_context("creating " + *temp_path);
  Result<std::string> digest = write_and_rename(fd, *temp_path, target, body, hashing);
  if (!digest.ok()) ::unlink(temp_path->c_str());  // a failed removal changes nothing
  return digest;
}

Result<std::string> publish_to_standard_output(const BodyWriter& body, Hashing hashing) {
  BufferedDigestWriter out = BufferedDigestWriter::over_standard_output(hashing);
  Status written = write_artifact_text(out, body);
  if (!written.ok()) {
    // What was serialized before a failure still goes out.
    (void)out.settle();
    return std::move(written.error());
  }
  Status flushed = out.flush();
  if (!flushed.ok()) return std::move(flushed.error());
  return out.finish();
}

Result<std::string> publish(std::optional<std::string_view> target, const BodyWriter& body,
                            Hashing hashing) {
  if (!target) return publish_to_standard_output(body, hashing);
  return publish_to_file(std::string(*target), body, hashing);
}

}  // namespace

std::string target_directory(std::string_view target) {
  std::string_view path = target;
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty() || path == "/") return ".";
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  std::string_view parent = path.substr(0, slash);
  while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
  if (parent.empty()) return "/";
  return std::string(parent);
}

Status check_publish_target(const std::string& target) {
  std::string directory = target_directory(target);
  struct stat info {};
  if (::stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return Error::plain("output directory does not exist: " + directory);
  }
  // The rename would put a regular file in place of whatever the target
  // names, so an existing device, FIFO or socket (links followed) is refused
  // and left as it is. A directory is left to the rename, which refuses it.
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode) &&
      !S_ISDIR(existing.st_mode)) {
    return Error(IoError{}, "not a regular file").with_context("publishing " + target);
  }
  return ok_status();
}

Result<std::string> temp_artifact_path(std::string_view directory) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec < 0) return Error::plain("system clock reads before the Unix epoch");
  unsigned __int128 nanoseconds = static_cast<unsigned __int128>(now.tv_sec) * 1000000000u +
                                  static_cast<unsigned __int128>(now.tv_nsec);
  std::string path(directory);
  if (path.empty() || path.back() != '/') path += '/';
  path += ".corvane-" + std::to_string(::getpid()) + "-" + to_decimal(nanoseconds) + ".tmp";
  return path;
}

Result<std::string> publish_artifact(std::optional<std::string_view> target,
                                     const BodyWriter& body) {
  return publish(target, body, Hashing::on);
}

Status publish_artifact_unhashed(std::optional<std::string_view> target, const BodyWriter& body) {
  Result<std::string> published = publish(target, body, Hashing::off);
  if (!published.ok()) return std::move(published.error());
  return ok_status();
}

Result<std::string> artifact_digest(const BodyWriter& body) {
  BufferedDigestWriter sink = BufferedDigestWriter::digest_only();
  Status written = write_artifact_text(sink, body);
  if (!written.ok()) return std::move(written.error());
  return sink.finish();
}

}  // namespace corvane::artifact
