// Publication of artifacts: compact JSON plus one newline, atomically to a
// file or to standard output, with the SHA-256 of exactly the bytes written;
// and the digest-only twin that produces the same bytes into a hash alone.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.h"
#include "core/result.h"

namespace corvane::artifact {

// Writes one compact JSON object (header first) into the writer. It may fail
// (a recording's byte budget running out while inflating, say); a failure of
// the writer's own output is kept by the writer and need not be returned.
using BodyWriter = std::function<Status(json::Writer&)>;

// Writes the body's object and "\n" to `target` and returns the digest of
// those bytes. A file target is written to a temporary file beside it, synced
// and renamed over it, so the target is either untouched or replaced whole and
// no temporary file remains on failure. No target means standard output
// (locked for the whole write; what was written before a failure stays). The
// text "-" names a file called "-".
//
// Failures: "output directory does not exist: {}", "creating {}" (temporary
// path) over the system error, the write or serializer failure itself, the
// fsync error, "publishing {}" (target) over the rename error.
Result<std::string> publish_artifact(std::optional<std::string_view> target,
                                     const BodyWriter& body);

// publish_artifact for a caller with no use for the digest: the same bytes
// to the same target with the same failures, without hashing them.
Status publish_artifact_unhashed(std::optional<std::string_view> target, const BodyWriter& body);

// The digest publish_artifact would return for the same body, with nothing
// written. Fails only when the body does.
Result<std::string> artifact_digest(const BodyWriter& body);

// `directory` joined with ".corvane-{pid}-{nanoseconds since the epoch}.tmp".
// Fails only when the wall clock reads before the Unix epoch.
Result<std::string> temp_artifact_path(std::string_view directory);

// Whether a file can be published at `target`: its directory exists, and
// nothing but a regular file or a directory is there. Fails with "output
// directory does not exist: {}" or "publishing {}: not a regular file".
Status check_publish_target(const std::string& target);

// The directory a target is published in: its parent, or "." when it has
// none (a bare file name).
std::string target_directory(std::string_view target);

}  // namespace corvane::artifact
