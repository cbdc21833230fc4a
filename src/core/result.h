// Errors as values: every fallible operation returns Result<T> (or Status).
//
// An Error is a chain of links, innermost first. Each link has the message the
// user reads and, when an area raised it, that area's typed error. Callers add
// plain context links with with_context(); an area that wraps a lower error
// (an InputError over a JSON reader error, say) adds a typed link with wrap().
// The entry point prints the chain once, outermost first, joined by ": ".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace corvane {

// The JSON reader's own error (syntax, type, missing or repeated field).
struct JsonError {};

// An operating-system error (errno), for example of a file read or write.
struct IoError {
  int code = 0;
};

// Failures of reading and decoding recording input.
struct InputError {
  enum class Kind { too_large, unknown_compression, corrupt, not_utf8, json, io };
  Kind kind = Kind::json;
  std::uint64_t max_bytes = 0;  // too_large only
};

// Failures of reading an artifact back.
struct ArtifactError {
  enum class Kind {
    wrong_kind,
    schema_version,
    compiler_version,
    digest_mismatch,
    invalid_visit,
    tsv_mismatch,
    json
  };
  Kind kind = Kind::json;
};

// Failures of loading, validating or building a vocabulary.
struct VocabularyError {
  enum class Kind {
    syntax,
    invalid,
    snapshot,
    config_apps,
    answer_not_json,
    apps_differ,
    version,
    duplicate_surface
  };
  Kind kind = Kind::invalid;
};

// A usage failure found after the arguments parsed (exit status 2).
struct UsageError {};

// The argument parser's failure to parse or read the command line (exit 2).
struct ArgumentError {};

// A non-success HTTP answer.
struct UpstreamError {
  std::uint16_t status = 0;
  // The first Retry-After header as received, when it is all tab and
  // visible ASCII.
  std::optional<std::string> retry_after;
};

// A transport failure of the HTTP client: a time-out, a failure to connect
// (name resolution, TCP, TLS handshake), a failure while sending the request
// or waiting for its answer, or anything else (a request that cannot be
// built, a failure while reading the body).
struct TransportError {
  enum class Kind { timeout, connect, send, other };
  Kind kind = Kind::other;
};

// A failure that no area types (a plain message).
struct PlainError {};

using ErrorCause =
    std::variant<PlainError, JsonError, IoError, InputError, ArtifactError, VocabularyError,
                 UsageError, ArgumentError, UpstreamError, TransportError>;

struct ErrorLink {
  std::string message;
  std::optional<ErrorCause> cause;  // nullopt: a context message added by a caller
};

class Error {
 public:
  Error() = default;
  Error(ErrorCause cause, std::string message) {
    links_.push_back(ErrorLink{std::move(message), std::move(cause)});
  }

  // A plain failure with a fixed message and no typed cause.
  static Error plain(std::string message) { return Error(PlainError{}, std::move(message)); }

  // Adds what the caller was doing; the typed cause stays.
  Error with_context(std::string what) && {
    links_.push_back(ErrorLink{std::move(what), std::nullopt});
    return std::move(*this);
  }

  // Wraps this error as the source of a new typed error of the caller's area.
  Error wrap(ErrorCause cause, std::string message) && {
    links_.push_back(ErrorLink{std::move(message), std::move(cause)});
    return std::move(*this);
  }

  // The typed error nearest the outside of the chain: the area that raised
  // the failure as the caller sees it.
  const ErrorCause& cause() const {
    for (auto it = links_.rbegin(); it != links_.rend(); ++it) {
      if (it->cause) return *it->cause;
    }
    static const ErrorCause none{PlainError{}};
    return none;
  }

  // The first link of type T, searching from the outside in; nullptr if none.
  template <class T>
  const T* find() const {
    for (auto it = links_.rbegin(); it != links_.rend(); ++it) {
      if (it->cause) {
        if (const T* found = std::get_if<T>(&*it->cause)) return found;
      }
    }
    return nullptr;
  }

  // The messages from the outermost to the innermost, joined by ": ".
  std::string chain_text() const {
    std::string out;
    for (auto it = links_.rbegin(); it != links_.rend(); ++it) {
      if (!out.empty()) out += ": ";
      out += it->message;
    }
    return out;
  }

  // Links innermost first.
  const std::vector<ErrorLink>& links() const { return links_; }
  // The innermost message (the error as raised, before any context).
  const std::string& message() const { return links_.front().message; }

 private:
  std::vector<ErrorLink> links_;
};

inline std::string chain_text(const Error& error) { return error.chain_text(); }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  Error& error() & { return std::get<1>(state_); }
  const Error& error() const& { return std::get<1>(state_); }
  Error&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, Error> state_;
};

struct Done {};
using Status = Result<Done>;

inline Status ok_status() { return Done{}; }

}  // namespace corvane
