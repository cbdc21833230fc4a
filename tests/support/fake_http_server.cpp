/*
 * Runs a scripted HTTP or HTTPS server on a loopback port in a forked child process, answering one
 * accepted connection per scripted response, in script order. Each complete request it reads is
 * appended, length-prefixed, to a log file in a private temporary directory. The parent opens the
 * listener and any TLS context before forking, then closes its copies so only the child accepts.
 * The child ends after the last response or when its lifetime runs out. requests() first stops the
 * child, killing it if it still runs, and then parses the log, so it belongs after the client work
 * is done.
 */
#include "support/fake_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace corvane::testing {
namespace {

using Clock = std::chrono::steady_clock;

// ASCII lowercasing for case-insensitive header matching; the unsigned char cast keeps bytes above
// 0x7F from reaching tolower as negative values.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Any code not listed still gets a well-formed status line, with the placeholder phrase "Status".
std::string reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// One accepted connection, plain or TLS.
class Connection {
 public:
  // Takes ownership of both the socket and the TLS session; the destructor sends the TLS shutdown
  // before closing the socket.
  Connection(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  ~Connection() {
    if (ssl_ != nullptr) {
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
    close(fd_);
  }

  // Reads some bytes before `deadline`; 0 at the end, -1 on failure.
  long read_some(char* buffer, std::size_t size, Clock::time_point deadline) {
    // Polling is skipped when TLS already holds decrypted bytes, since those are no longer visible
    // on the socket and poll would wait for data that has already arrived.
    if (ssl_ == nullptr || SSL_pending(ssl_) == 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      // A deadline already past counts as failure, like a poll timeout or error.
      if (left.count() <= 0) return -1;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return -1;
    }
    if (ssl_ != nullptr) {
      const int n = SSL_read(ssl_, buffer, static_cast<int>(size));
      // A clean TLS close reads as end of stream (0); every other TLS error is -1.
      return n > 0 ? n : (SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
    }
    return static_cast<long>(::read(fd_, buffer, size));
  }

  // Waits until `until`, or until the client closes the connection.
  void hold_until(Clock::time_point until) {
    // Waits in slices of the remaining time, at least 1 ms each, so the last fraction of a
    // millisecond does not spin with zero timeouts.
    while (Clock::now() < until) {
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      pollfd p{fd_, POLLIN | POLLRDHUP, 0};
      if (poll(&p, 1, static_cast<int>(std::max<long long>(1, wait.count()))) > 0) {
        char byte = 0;
        // Readable data alone does not end the wait; only a hangup, an error, or a peek that
        // returns 0 (an orderly close) does, and MSG_PEEK leaves any bytes unread.
        if ((p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0 ||
            ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
          return;  // the client gave up: serve the next one
        }
      }
    }
  }

  void write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising SIGPIPE
      // in the server process.
      long n = ssl_ != nullptr
                   ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                   : static_cast<long>(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL));
      if (n <= 0) return;  // the client went away: nothing more to say
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  SSL* ssl_;
};

// Reads one request (head and Content-Length body); nullopt when the client
// sent no complete request in time.
std::optional<std::string> read_request(Connection& connection, Clock::time_point deadline) {
  std::string data;
  char buffer[16384];
  std::size_t head_end = std::string::npos;
  std::size_t body_length = 0;
  // The head is searched for until its blank line appears; the body length then comes from the
  // lowercased head. Example: a 100-byte head with "Content-Length: 5" returns once 105 bytes have
  // arrived. Without that header the body length is 0, and extra bytes read past the body stay in
  // the returned text.
  for (;;) {
    if (head_end == std::string::npos) {
      head_end = data.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        head_end += 4;
        const std::string head = lower(std::string_view(data).substr(0, head_end));
        const std::size_t at = head.find("\r\ncontent-length:");
        if (at != std::string::npos) {
          // 17 is the length of "\r\ncontent-length:"; strtoull skips the spaces before the
          // digits.
          body_length = std::strtoull(head.c_str() + at + 17, nullptr, 10);
        }
      }
    }
    if (head_end != std::string::npos && data.size() >= head_end + body_length) return data;
    const long n = connection.read_some(buffer, sizeof buffer, deadline);
    if (n <= 0) return std::nullopt;
    data.append(buffer, static_cast<std::size_t>(n));
  }
}

// A key and a certificate for 127.0.0.1 signed by that key, made once.
SSL_CTX* make_tls_context() {
  // Self-signed: the subject name is also the issuer, and the certificate is valid from an hour
  // ago to an hour ahead. Returns nullptr when the key or certificate cannot be made.
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  if (key == nullptr || cert == nullptr) return nullptr;
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context != nullptr) {
    SSL_CTX_use_certificate(context, cert);
    SSL_CTX_use_PrivateKey(context, key);
  }
  // The context keeps its own references to the certificate and key, so the local ones are
  // released here.
  X509_free(cert);
  EVP_PKEY_free(key);
  return context;
}

// Each record is the decimal length, a newline, then the raw request, the format parse_log reads.
// Opening per request closes the stream before the response is written, so a killed child keeps
// the records of requests it already answered.
void append_log(const std::string& path, std::string_view request) {
  std::ofstream log(path, std::ios::binary | std::ios::app);
  log << request.size() << '\n' << request;
}

// Each scripted response is used up by one connection, even when accept, the TLS handshake or the
// request read fails. A poll timeout on the listener ends the script early. The head is written,
// then the optional stall, capped at the lifetime's end, then the tail.
[[noreturn]] void serve(int listener, const std::vector<FakeResponse>& script, SSL_CTX* context,
                        std::chrono::milliseconds lifetime, const std::string& log_path) {
  const Clock::time_point end = Clock::now() + lifetime;
  for (const FakeResponse& response : script) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) break;
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    SSL* ssl = nullptr;
    if (context != nullptr) {
      ssl = SSL_new(context);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) != 1) {
        // The client refused the certificate: nothing was sent.
        SSL_free(ssl);
        close(fd);
        continue;
      }
    }
    Connection connection(fd, ssl);
    std::optional<std::string> request = read_request(connection, end);
    if (!request) continue;
    append_log(log_path, *request);
    connection.write_all(response.head);
    if (response.stall.count() > 0) {
      connection.hold_until(std::min(end, Clock::now() + response.stall));
    }
    connection.write_all(response.tail);
  }
  if (context != nullptr) SSL_CTX_free(context);
  close(listener);
  // _exit leaves the forked copy without running the parent's exit handlers or destructors.
  _exit(0);
}

std::vector<LoggedRequest> parse_log(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  const std::string log = content.str();
  std::vector<LoggedRequest> requests;
  std::size_t at = 0;
  while (at < log.size()) {
    const std::size_t newline = log.find('\n', at);
    if (newline == std::string::npos) break;
    // A record whose bytes run past the end of the file was cut short and ends parsing.
    const std::size_t length = std::strtoull(log.c_str() + at, nullptr, 10);
    if (newline + 1 + length > log.size()) break;  // cut short when the server was stopped
    const std::string raw = log.substr(newline + 1, length);
    at = newline + 1 + length;

    LoggedRequest request;
    const std::size_t head_end = raw.find("\r\n\r\n");
    const std::string head = raw.substr(0, head_end);
    request.body = raw.substr(head_end + 4);
    std::istringstream lines(head);
    std::string line;
    std::getline(lines, line);
    std::istringstream first(line);
    first >> request.method >> request.target;
    // Header names keep their case, order and repeats; lines without a colon are skipped, and the
    // spaces before a value are trimmed.
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      request.headers.emplace_back(line.substr(0, colon), value);
    }
    requests.push_back(std::move(request));
  }
  return requests;
}

// Port 0 lets the kernel choose a free port, which getsockname then reads back. The backlog of 16
// lets connections wait while the child serves one at a time.
int loopback_listener(std::uint16_t& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0) {
    close(fd);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

// The whole response lives in head, with no stall and no tail. Caller headers come first. Example:
// with_status(404, "x", {}) gives "HTTP/1.1 404 Not Found\r\nContent-Length: 1\r\nConnection:
// close\r\n\r\nx".
FakeResponse FakeResponse::with_status(int status, std::string_view body,
                                       std::vector<std::pair<std::string, std::string>> headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  head += body;
  return FakeResponse{std::move(head), std::chrono::milliseconds(0), ""};
}

FakeResponse FakeResponse::json(std::string_view body) {
  return with_status(200, body, {{"Content-Type", "application/json"}});
}

// The bytes are sent exactly as given, with no framing added.
FakeResponse FakeResponse::raw(std::string bytes) {
  return FakeResponse{std::move(bytes), std::chrono::milliseconds(0), ""};
}

// Announces `announced` body bytes but sends only first_part and then stalls. The tail is empty,
// so after the stall the connection closes with the body short.
FakeResponse FakeResponse::stalled_body(std::string_view first_part, std::size_t announced,
                                        std::chrono::milliseconds stall) {
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                     std::to_string(announced) + "\r\nConnection: close\r\n\r\n";
  head += first_part;
  return FakeResponse{std::move(head), stall, ""};
}

// Matches the name case-insensitively; the first matching header wins.
std::optional<std::string> LoggedRequest::header(std::string_view name) const {
  const std::string wanted = lower(name);
  for (const auto& [n, v] : headers) {
    if (lower(n) == wanted) return v;
  }
  return std::nullopt;
}

std::vector<std::string> LoggedRequest::header_names() const {
  std::vector<std::string> names;
  for (const auto& header : headers) names.push_back(lower(header.first));
  return names;
}

FakeHttpServer::FakeHttpServer(std::vector<FakeResponse> script)
    : FakeHttpServer(std::move(script), Options{}) {}

FakeHttpServer::FakeHttpServer(std::vector<FakeResponse> script, Options options)
    : tls_(options.tls) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "corvane-fake-http-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  log_path_ = dir_ + "/requests.log";
  const int listener = loopback_listener(port_);
  // Made before the fork, so the server is ready as soon as it runs.
  SSL_CTX* context = options.tls ? make_tls_context() : nullptr;
  std::fflush(nullptr);  // nothing buffered is written twice
  child_ = fork();
  if (child_ < 0) {
    close(listener);
    if (context != nullptr) SSL_CTX_free(context);
    throw std::runtime_error("fork failed");
  }
  // serve never returns, so only the parent runs the lines after this.
  if (child_ == 0) serve(listener, script, context, options.lifetime, log_path_);
  close(listener);  // the child owns it now: connections beyond the script are refused
  if (context != nullptr) SSL_CTX_free(context);
}

// Removal errors are ignored, so the destructor does not throw.
FakeHttpServer::~FakeHttpServer() {
  stop();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string FakeHttpServer::url(std::string_view path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
         std::string(path);
}

// WNOHANG reaps a child that has already exited; otherwise it is killed and waited for. Setting
// child_ to -1 turns later calls into no-ops.
void FakeHttpServer::stop() {
  if (child_ <= 0) return;
  int status = 0;
  if (waitpid(child_, &status, WNOHANG) == 0) {
    kill(child_, SIGKILL);
    waitpid(child_, &status, 0);
  }
  child_ = -1;
}

// Stopping first makes the log final; afterwards the server answers nothing more.
std::vector<LoggedRequest> FakeHttpServer::requests() {
  stop();
  return parse_log(log_path_);
}

// The port is chosen by the kernel and then released, so nothing listens on it when this returns.
std::uint16_t unused_local_port() {
  std::uint16_t port = 0;
  const int fd = loopback_listener(port);
  close(fd);
  return port;
}

}  // namespace corvane::testing
