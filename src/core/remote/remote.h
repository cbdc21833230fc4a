// Remote services: the one authenticated HTTP call every request of the
// program goes through, the OpenRouter chat-completions client, and the
// PostHog snapshot fetch (posthog.h).
//
// The HTTP exchange itself sits behind `Transport`, so tests can hand the
// client a scripted transport; the program's transport is libcurl
// (curl_transport.cpp), the only file that knows libcurl.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/json.h"
#include "core/remote/recordings.h"
#include "core/result.h"

namespace corvane::remote {

// ---------------------------------------------------------------------------
// Transport

struct HttpHeader {
  std::string name;
  std::string value;
};

// One request as the transport sends it. Everything here has been checked:
// the URL is the one our URL parser serialised, the header values hold no
// byte that HTTP forbids.
struct HttpRequest {
  bool post = false;  // POST with `body`, else GET
  std::string url;
  std::vector<HttpHeader> headers;  // sent in this order
  std::string body;
  // Connect straight to the host, whatever the proxy environment says.
  bool direct = false;
  // The body is read only for a 2xx answer, and then never more than
  // body_cap + 1 bytes of it.
  std::uint64_t body_cap = 0;
};

struct HttpResponse {
  std::uint16_t status = 0;
  // The first Retry-After header of the answer, as received (surrounding
  // blanks removed).
  std::optional<std::string> retry_after;
  // Empty unless the status is 2xx; longer than body_cap when the answer was.
  std::string body;
};

// A failed exchange: where it stopped, what kind of failure it was, and the
// HTTP client's own description.
struct TransportFailure {
  enum class Stage { before_status, reading_body };
  Stage stage = Stage::before_status;
  TransportError::Kind kind = TransportError::Kind::other;
  std::string message;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Sends one request and waits for its status and headers, then (2xx only)
  // its body.
  virtual std::variant<HttpResponse, TransportFailure> exchange(const HttpRequest& request) = 0;
};

// The program's transport: libcurl over HTTP/1.1, TLS checked against the
// root certificates built into the program (no system store is read), proxies
// from the usual environment variables, redirects never followed, no user
// agent, `timeout_seconds` for connecting and for each whole exchange.
Result<std::unique_ptr<Transport>> new_curl_transport(std::uint64_t timeout_seconds);

// One client per command and service; calls are made one at a time.
class HttpClient {
 public:
  explicit HttpClient(std::unique_ptr<Transport> transport) : transport_(std::move(transport)) {}
  Transport& transport() { return *transport_; }

 private:
  std::unique_ptr<Transport> transport_;
};

// The HTTP client of the program (curl transport) with the given time-out.
// A failure is the client's own error, without context.
Result<HttpClient> new_http_client(std::uint64_t timeout_seconds);

// ---------------------------------------------------------------------------
// The authenticated call

// Cap of every text answer: 32 MiB.
inline constexpr std::uint64_t text_body_cap = 33'554'432;

// The URL a credential may be sent to: `url_text` parsed by our URL parser
// and serialised again, when it is https, or http to localhost, 127.0.0.1 or
// [::1]. Fails with "invalid URL {}" over the parser's reason, or "refusing to
// send credentials over {scheme}: HTTPS is required". Nothing is sent.
struct CheckedUrl {
  std::string href;
  bool plain_loopback = false;  // http to the local host
};
Result<CheckedUrl> check_credential_url(std::string_view url_text);

// Sends one GET (no body) or JSON POST with "Authorization: Bearer {token}"
// and "X-Title: corvane", and returns the body of a 2xx answer. Failures:
// the URL errors above; "upstream request failed" over the client's error
// (connect, time-out, send, or a token HTTP cannot carry, which is never
// sent); an UpstreamError for any other status ("upstream HTTP {}" and
// " (retry after {})"); "reading upstream response" over the read error;
// "upstream response exceeds {cap} bytes".
// `json_body` is the compact JSON text to POST.
Result<std::string> send_request(HttpClient& client, std::string_view url, std::string_view token,
                                 std::optional<std::string_view> json_body, std::uint64_t cap);

// send_request with the 32 MiB cap, whose body must be UTF-8 ("upstream
// response is not UTF-8" over the position of the first bad byte).
Result<std::string> send_request_text(HttpClient& client, std::string_view url,
                                      std::string_view token,
                                      std::optional<std::string_view> json_body);

// The failure of a non-2xx answer. `retry_after` is kept only when every
// byte is a tab or 0x20 to 0x7E.
Error upstream_error(std::uint16_t status, std::optional<std::string> retry_after);

// `error` (a JSON reader failure) under the caller's message.
Error json_error_context(Error error, std::string message);

// The value of an environment variable that must be set, valid UTF-8 and not
// empty (returned untrimmed); otherwise fails with "set {name}".
Result<std::string> required_env(std::string_view name);

// ---------------------------------------------------------------------------
// OpenRouter chat completions

enum class ChatRole { system, user, assistant };

struct ChatMessage {
  ChatRole role = ChatRole::user;
  std::string content;
};

// The JSON schema an answer must follow, with the name the API shows it by.
struct NamedSchema {
  std::string name;
  json::Value schema;
};

// Token counts and cost the server reports for one completion.
struct Usage {
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;
  double cost = 0;
};

struct Completion {
  // The first choice's text; absent when there is no choice or the text is
  // missing, empty or only white space. Otherwise exactly as received.
  std::optional<std::string> content;
  std::optional<std::string> finish_reason;
  std::optional<std::string> model;  // the model that answered, as reported
  Usage usage;
};

struct OpenRouterClient {
  std::string api_base;  // without trailing "/"
  std::string api_key;
  std::string model;
  HttpClient client;
};

// Builds the client: "timeout must be positive" for 0; then the HTTP client;
// then OPENROUTER_API_KEY ("set OPENROUTER_API_KEY").
Result<OpenRouterClient> new_openrouter_client(std::string_view api_base, std::string_view model,
                                               std::uint64_t timeout_seconds);

// A client over a given HTTP client and key (every trailing "/" of the base
// removed); what new_openrouter_client builds once it has both.
OpenRouterClient make_openrouter_client(std::string_view api_base, std::string api_key,
                                        std::string model, HttpClient client);

// The request body of one completion: compact JSON, keys model, messages,
// response_format (json_schema with a schema, json_object without),
// provider, usage.
std::string chat_request_body(std::string_view model, const std::vector<ChatMessage>& messages,
                              const NamedSchema* schema);

// Reads an answer text. Fails with "completion response has an unexpected
// shape" over the JSON reader's description.
Result<Completion> parse_completion(std::string_view text);

// Makes exactly one request to "{api_base}/chat/completions". HTTP failures
// are returned unchanged; a blank answer is a Completion without content.
Result<Completion> chat_completion(OpenRouterClient& client,
                                   const std::vector<ChatMessage>& messages,
                                   const NamedSchema* schema);

// The content, or "completion has no content (finish reason: {})" naming the
// finish reason or "none given".
Result<std::string> completion_content(Completion completion);

// {"prompt_tokens", "completion_tokens", "cost"} (cost null when not finite).
json::Value usage_to_value(const Usage& usage);

}  // namespace corvane::remote

#include "core/remote/posthog.h"  // IWYU pragma: export
