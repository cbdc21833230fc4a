// How a failure leaves the process: one compact JSON line on standard error
// and an exit status that tells retryable failures from usage errors.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace corvane::cli {

inline constexpr int exit_success = 0;
inline constexpr int exit_failure = 1;
inline constexpr int exit_usage = 2;
inline constexpr int exit_retryable = 75;

// True when an HTTP 429 or 5xx answer, or an HTTP time-out, connect failure
// or send failure, stands anywhere in the chain: retrying unchanged later may
// succeed.
bool is_retryable(const Error& error);

// 75 when retryable; else 2 when the outermost typed error is a usage or
// argument error (context added around it does not hide it); else 1.
int exit_status(const Error& error);

// The failure line {"error": text, "retryable": bool} with its newline. The
// text is made valid UTF-8 so the line is always valid JSON.
std::string failure_line(std::string_view text, bool retryable);

// A usage failure found after the arguments parsed (exit status 2).
Error usage_error(std::string message);

// The value of an environment variable that must be set, valid UTF-8 and
// non-empty (returned untrimmed); otherwise fails with "set {name}".
Result<std::string> required_env(std::string_view name);

}  // namespace corvane::cli
