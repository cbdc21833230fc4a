// A scripted HTTP server on 127.0.0.1 for tests that fake a remote service.
//
// The server listens on an ephemeral port from the moment it is made, serves
// the scripted answers in order, one connection each, and logs every request
// it reads. It runs in a child process (the code under test blocks on its
// calls), which ends after the last scripted answer, at the end of its
// lifetime, or when the test stops it. Nothing leaves the machine.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::testing {

// One scripted answer: `head` is sent as soon as the request has been read;
// the server then waits `stall` (holding the connection open), sends `tail`
// and closes the connection.
struct FakeResponse {
  std::string head;
  std::chrono::milliseconds stall{0};
  std::string tail;

  // A complete answer with Content-Length and "Connection: close"; `headers`
  // come first, in order, as given.
  static FakeResponse with_status(int status, std::string_view body = "",
                                  std::vector<std::pair<std::string, std::string>> headers = {});
  // 200 with content-type application/json.
  static FakeResponse json(std::string_view body);
  // Exactly these bytes, then close.
  static FakeResponse raw(std::string bytes);
  // The headers of a 200 announcing `announced` body bytes and the first
  // part of the body; then the connection hangs for `stall`.
  static FakeResponse stalled_body(std::string_view first_part, std::size_t announced,
                                   std::chrono::milliseconds stall);
};

struct LoggedRequest {
  std::string method;
  std::string target;                                        // as sent: "/api/v1/chat/completions"
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::string body;

  // The first header of that name (any case), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
  // The header names in the order sent, lower-cased.
  std::vector<std::string> header_names() const;
};

class FakeHttpServer {
 public:
  struct Options {
    // Serve TLS with a certificate made for this run and signed by itself.
    bool tls = false;
    // The server ends after this long, whatever is left of the script.
    std::chrono::milliseconds lifetime{20'000};
  };

  explicit FakeHttpServer(std::vector<FakeResponse> script);
  FakeHttpServer(std::vector<FakeResponse> script, Options options);
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;
  ~FakeHttpServer();

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:{port}" ("https://" with TLS), then `path`.
  std::string url(std::string_view path = "") const;

  // Stops the server and returns every request it read, in order.
  std::vector<LoggedRequest> requests();
  // Ends the server process (idempotent).
  void stop();

 private:
  std::uint16_t port_ = 0;
  bool tls_ = false;
  pid_t child_ = -1;
  std::string log_path_;
  std::string dir_;
};

// A loopback port with nothing listening on it (connections are refused).
std::uint16_t unused_local_port();

}  // namespace corvane::testing
