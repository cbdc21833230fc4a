/*
 * Decides how a failed command ends the process. is_retryable scans the error's chain for causes
 * worth retrying, exit_status turns that result and the outermost cause into 75, 2 or 1, and
 * failure_line builds the single JSON line written to standard error. usage_error and required_env
 * are small helpers for errors found after parsing.
 */
#include "cli/report.h"

#include <cstdlib>
#include <variant>

#include "core/json/json.h"
#include "core/remote/remote.h"
#include "core/utf8/utf8.h"

namespace corvane::cli {

bool is_retryable(const Error& error) {
  const std::vector<ErrorLink>& links = error.links();
  // Links are scanned from last to first, but any retryable link returns true at once, so the
  // order changes only how soon the answer comes.
  for (auto it = links.rbegin(); it != links.rend(); ++it) {
    if (!it->cause) continue;
    if (const auto* upstream = std::get_if<UpstreamError>(&*it->cause)) {
      // A 404 says nothing by itself, but a retryable link further in counts.
      if (upstream->status == 429 || upstream->status > 499) return true;
    } else if (const auto* transport = std::get_if<TransportError>(&*it->cause)) {
      switch (transport->kind) {
        case TransportError::Kind::timeout:
        case TransportError::Kind::connect:
        case TransportError::Kind::send:
          return true;
        // Other transport failures do not count by themselves; the scan goes on to the remaining
        // links.
        case TransportError::Kind::other:
          break;
      }
    }
  }
  return false;
}

int exit_status(const Error& error) {
  if (is_retryable(error)) return exit_retryable;
  const ErrorCause& cause = error.cause();
  // Retryability is checked first, so a usage error whose chain also holds an HTTP 503 exits with
  // 75, not 2.
  if (std::holds_alternative<UsageError>(cause) || std::holds_alternative<ArgumentError>(cause)) {
    return exit_usage;
  }
  return exit_failure;
}

std::string failure_line(std::string_view text, bool retryable) {
  std::string line;
  {
    json::Writer writer(line);
    writer.begin_object();
    writer.key("error");
    writer.string(utf8::lossy(text));
    writer.key("retryable");
    writer.boolean(retryable);
    writer.end_object();
    // The newline goes in before finish, so the returned line already ends with it.
    writer.bytes("\n");
    (void)writer.finish();  // writing into memory cannot fail
  }
  return line;
}

Error usage_error(std::string message) { return Error(UsageError{}, std::move(message)); }

Result<std::string> required_env(std::string_view name) { return remote::required_env(name); }

}  // namespace corvane::cli
