// The authenticated call: URL guard, fixed headers, status and body checks.
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <variant>

#include "core/remote/remote.h"
#include "core/support/support.h"
#include "core/utf8/utf8.h"

namespace corvane::remote {
namespace {

bool is_local_host(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

// A header value HTTP can carry: tab, or a byte from 0x20 up, except DEL.
// Anything else would let the value end the header line early.
bool is_valid_header_value(std::string_view value) {
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

// Stricter than is_valid_header_value: bytes above 0x7E are also refused, so non-ASCII Retry-After
// text never reaches a message.
bool is_visible_ascii_or_tab(std::string_view value) {
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

}  // namespace

// The typed UpstreamError carries the status and Retry-After text that send_with_retries inspects;
// a Retry-After with a byte outside visible ASCII or tab, such as a newline, is dropped from both
// the type and the message.
Error upstream_error(std::uint16_t status, std::optional<std::string> retry_after) {
  if (retry_after && !is_visible_ascii_or_tab(*retry_after)) retry_after.reset();
  std::string message = "upstream HTTP " + std::to_string(status);
  if (retry_after) message += " (retry after " + *retry_after + ")";
  return Error(UpstreamError{status, std::move(retry_after)}, std::move(message));
}

Error json_error_context(Error error, std::string message) {
  return std::move(error).with_context(std::move(message));
}

// Passes only https with a non-empty host, or http to one of the three loopback names, and sets
// plain_loopback only in the second case; any other scheme, or https without a host, is refused,
// and a parse failure is wrapped with the raw URL text.
Result<CheckedUrl> check_credential_url(std::string_view url_text) {
  std::string reason;
  std::optional<support::Url> url = support::parse_url(url_text, nullptr, &reason);
  if (!url) {
    return Error::plain(reason).with_context("invalid URL " + std::string(url_text));
  }
  const bool has_host = url->host.has_value() && !url->host->empty();
  if (url->scheme == "https" && has_host) return CheckedUrl{url->href(), false};
  if (url->scheme == "http" && has_host && is_local_host(*url->host)) {
    return CheckedUrl{url->href(), true};
  }
  return Error::plain("refusing to send credentials over " + url->scheme + ": HTTPS is required");
}

Result<std::string> send_request(HttpClient& client, std::string_view url, std::string_view token,
                                 std::optional<std::string_view> json_body, std::uint64_t cap) {
  // The URL is checked on every call, so the bearer token is only sent over HTTPS or to loopback.
  Result<CheckedUrl> checked = check_credential_url(url);
  if (!checked.ok()) return std::move(checked.error());

  HttpRequest request;
  request.url = std::move(checked->href);
  // A bearer token in clear may only ever reach the local host itself: no
  // proxy sees a plain-http request.
  request.direct = checked->plain_loopback;
  request.body_cap = cap;
  if (json_body) {
    request.post = true;
    // The body is copied because the request outlives nothing the view points into.
    request.body = std::string(*json_body);
    request.headers.push_back({"content-type", "application/json"});
  }
  // A token containing CR or LF makes this value fail the check below.
  std::string authorization = "Bearer " + std::string(token);
  if (!is_valid_header_value(authorization)) {
    // The request cannot be built, so nothing is sent. The message names
    // the header, never its value: the value is the credential.
    return Error(TransportError{TransportError::Kind::other},
                 "the Authorization header value holds a byte that HTTP header values cannot hold")
        .with_context("upstream request failed");
  }
  request.headers.push_back({"Authorization", std::move(authorization)});
  request.headers.push_back({"X-Title", "corvane"});

  // A failure before the status line keeps its transport kind; after it, every kind except a
  // time-out is reported as other, under a different context.
  std::variant<HttpResponse, TransportFailure> outcome = client.transport().exchange(request);
  if (auto* failure = std::get_if<TransportFailure>(&outcome)) {
    if (failure->stage == TransportFailure::Stage::before_status) {
      return Error(TransportError{failure->kind}, std::move(failure->message))
          .with_context("upstream request failed");
    }
    // Once the status is in, only a time-out is worth another try.
    const TransportError::Kind kind = failure->kind == TransportError::Kind::timeout
                                          ? TransportError::Kind::timeout
                                          : TransportError::Kind::other;
    return Error(TransportError{kind}, std::move(failure->message))
        .with_context("reading upstream response");
  }
  HttpResponse& response = std::get<HttpResponse>(outcome);
  // Any non-2xx status, 3xx included, becomes an upstream error with the Retry-After text.
  if (response.status < 200 || response.status > 299) {
    return upstream_error(response.status, std::move(response.retry_after));
  }
  // The cap was also handed to the transport as body_cap; this check still refuses a body longer
  // than the cap.
  if (response.body.size() > cap) {
    return Error::plain("upstream response exceeds " + std::to_string(cap) + " bytes");
  }
  return std::move(response.body);
}

// Same request path with text_body_cap, and the body must then be valid UTF-8; first_fault gives
// npos when it is, otherwise the offset of the first bad byte.
Result<std::string> send_request_text(HttpClient& client, std::string_view url,
                                      std::string_view token,
                                      std::optional<std::string_view> json_body) {
  Result<std::string> bytes = send_request(client, url, token, json_body, text_body_cap);
  if (!bytes.ok()) return std::move(bytes.error());
  const std::size_t bad = utf8::first_fault(*bytes);
  if (bad != std::string_view::npos) {
    return Error::plain("invalid utf-8 sequence at byte " + std::to_string(bad))
        .with_context("upstream response is not UTF-8");
  }
  return std::move(bytes.value());
}

// An empty or non-UTF-8 value is treated as unset, and the message names only the variable, never
// the value.
Result<std::string> required_env(std::string_view name) {
  const std::string key(name);
  const char* value = std::getenv(key.c_str());
  if (value == nullptr || *value == '\0' || utf8::first_fault(value) != std::string_view::npos) {
    return Error::plain("set " + key);
  }
  return std::string(value);
}

// The curl transport is built with the timeout and wrapped in an HttpClient; its failure is passed
// up unchanged.
Result<HttpClient> new_http_client(std::uint64_t timeout_seconds) {
  Result<std::unique_ptr<Transport>> transport = new_curl_transport(timeout_seconds);
  if (!transport.ok()) return std::move(transport.error());
  return HttpClient(std::move(transport.value()));
}

}  // namespace corvane::remote
