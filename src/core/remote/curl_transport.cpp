// The program's HTTP transport on libcurl; the only file that knows libcurl.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "core/remote/ca_bundle.h"
#include "core/remote/remote.h"
#include "core/system/memory.h"

namespace corvane::remote {
namespace {

bool starts_with_no_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const auto a = static_cast<unsigned char>(text[i]);
    const auto b = static_cast<unsigned char>(prefix[i]);
    if (std::tolower(a) != std::tolower(b)) return false;
  }
  return true;
}

std::string_view trim_blanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// What one exchange collects from libcurl's callbacks.
struct Exchange {
  CURL* handle = nullptr;
  std::uint64_t body_cap = 0;
  bool headers_done = false;        // the final status and its headers are in
  bool stopped_for_status = false;  // not 2xx: the body is never read
  bool over_cap = false;
  std::optional<std::string> retry_after;
  std::string body;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  if (starts_with_no_case(line, "HTTP/")) {
    // A new status line: headers of an interim (1xx) answer do not count.
    exchange->retry_after.reset();
    return length;
  }
  if (trim_blanks(line).empty()) {
    long status = 0;
    curl_easy_getinfo(exchange->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return length;
    exchange->headers_done = true;
    if (status < 200 || status > 299) {
      // The status decides; the body of a failure is not read.
      exchange->stopped_for_status = true;
      return 0;
    }
    return length;
  }
  if (!exchange->retry_after && starts_with_no_case(line, "retry-after:")) {
    exchange->retry_after = std::string(trim_blanks(line.substr(std::strlen("retry-after:"))));
  }
  return length;
}

// The first block of a body whose length is not announced: one callback's
// worth of data.
constexpr std::size_t first_body_block = std::size_t{16} << 10;

// Makes room for `needed` bytes of body, never past `limit` (cap + 1). An
// announced length within the cap is believed and reserved at once, so a
// body that keeps its word is read without a copy; otherwise the buffer
// doubles and then goes straight to the limit, so an over-long or endless
// answer holds at most limit bytes in one block.
void grow_body(Exchange& exchange, std::size_t needed, std::uint64_t limit) {
  std::string& body = exchange.body;
  if (body.empty()) {
    curl_off_t announced = -1;
    if (curl_easy_getinfo(exchange.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) ==
            CURLE_OK &&
        announced >= 0 && static_cast<std::uint64_t>(announced) <= exchange.body_cap &&
        static_cast<std::uint64_t>(announced) >= needed) {
      system::reserve_big(body, static_cast<std::size_t>(announced));
      return;
    }
  }
  const std::size_t grown = system::grown_capacity(body.size(), limit, first_body_block);
  system::reserve_big(body, std::max(grown, needed));
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  // At most cap + 1 bytes are kept: one byte past the cap proves the answer
  // too long, and an endless answer costs no more than that.
  const std::uint64_t limit =
      exchange->body_cap == UINT64_MAX ? UINT64_MAX : exchange->body_cap + 1;
  std::string& body = exchange->body;
  const std::uint64_t room = limit - std::min<std::uint64_t>(limit, body.size());
  const auto taken = static_cast<std::size_t>(std::min<std::uint64_t>(length, room));
  if (taken > body.capacity() - body.size()) grow_body(*exchange, body.size() + taken, limit);
  body.append(data, taken);
  if (taken < length) {
    exchange->over_cap = true;
    return 0;
  }
  return length;
}

TransportError::Kind kind_before_status(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return TransportError::Kind::timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      return TransportError::Kind::connect;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_FAILED_INIT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_UNKNOWN_OPTION:
      return TransportError::Kind::other;
    default:
      // Sending the request or waiting for its answer failed: the server
      // closed, reset or garbled the exchange.
      return TransportError::Kind::send;
  }
}

class CurlTransport final : public Transport {
 public:
  explicit CurlTransport(std::uint64_t timeout_seconds)
      // libcurl refuses time-outs past INT_MAX milliseconds; a longer one is
      // no different from that in practice.
      : timeout_seconds_(static_cast<long>(std::min<std::uint64_t>(
            timeout_seconds, static_cast<std::uint64_t>(INT_MAX / 1000)))) {}

  std::variant<HttpResponse, TransportFailure> exchange(const HttpRequest& request) override {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
    if (!handle) {
      return TransportFailure{TransportFailure::Stage::before_status, TransportError::Kind::other,
                              "the HTTP client could not be initialised"};
    }
    CURL* curl = handle.get();
    Exchange exchange;
    exchange.handle = curl;
    exchange.body_cap = request.body_cap;

    curl_slist* headers = nullptr;
    // Without this libcurl adds "Expect: 100-continue" to bigger bodies.
    headers = curl_slist_append(headers, "Expect:");
    for (const HttpHeader& header : request.headers) {
      headers = curl_slist_append(headers, (header.name + ": " + header.value).c_str());
    }
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers,
                                                                            curl_slist_free_all);
    char error_text[CURL_ERROR_SIZE] = {};

    curl_blob roots{};
    const std::string_view pem = ca_bundle_pem();
    roots.data = const_cast<char*>(pem.data());
    roots.len = pem.size();
    roots.flags = CURL_BLOB_NOCOPY;

    CURLcode setup = CURLE_OK;
    const auto set = [&](CURLoption option, auto value) {
      if (setup == CURLE_OK) setup = curl_easy_setopt(curl, option, value);
    };
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_CONNECTTIMEOUT, timeout_seconds_);
    set(CURLOPT_TIMEOUT, timeout_seconds_);
    // Only the roots built into the program: no system store is read.
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_CAINFO_BLOB, &roots);
    set(CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_PROXY_CAINFO_BLOB, &roots);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // The proxy's own answer to CONNECT is not the server's.
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (request.direct) set(CURLOPT_NOPROXY, "*");
    set(CURLOPT_HTTPHEADER, headers);
    if (request.post) {
      set(CURLOPT_POST, 1L);
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      set(CURLOPT_POSTFIELDS, request.body.data());
    } else {
      set(CURLOPT_HTTPGET, 1L);
    }
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&exchange));
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&exchange));
    set(CURLOPT_ERRORBUFFER, static_cast<char*>(error_text));
    if (setup != CURLE_OK) {
      return TransportFailure{TransportFailure::Stage::before_status, TransportError::Kind::other,
                              curl_easy_strerror(setup)};
    }

    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (code == CURLE_OK || exchange.stopped_for_status || exchange.over_cap) {
      HttpResponse response;
      response.status = static_cast<std::uint16_t>(std::clamp<long>(status, 0, 65535));
      response.retry_after = std::move(exchange.retry_after);
      response.body = std::move(exchange.body);
      return response;
    }
    std::string message =
        error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(code);
    if (!exchange.headers_done) {
      return TransportFailure{TransportFailure::Stage::before_status, kind_before_status(code),
                              std::move(message)};
    }
    return TransportFailure{TransportFailure::Stage::reading_body,
                            code == CURLE_OPERATION_TIMEDOUT ? TransportError::Kind::timeout
                                                             : TransportError::Kind::other,
                            std::move(message)};
  }

 private:
  long timeout_seconds_;
};

}  // namespace

Result<std::unique_ptr<Transport>> new_curl_transport(std::uint64_t timeout_seconds) {
  // Once per process, before the first handle.
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) {
    return Error(TransportError{TransportError::Kind::other}, curl_easy_strerror(global));
  }
  return std::unique_ptr<Transport>(std::make_unique<CurlTransport>(timeout_seconds));
}

}  // namespace corvane::remote
