// The authenticated call against a scripted server on the loopback: what is
// sent, what is refused before sending, and how each failure reads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "core/remote/ca_bundle.h"
#include "core/remote/remote.h"
#include "support/fake_http_server.h"
#include "support/heap_meter.h"

namespace corvane::remote {
namespace {

// The built-in roots are whole PEM certificates, the public set the
// ca-certificates package ships, and none of the machine's own additions
// (a company's or a proxy's root placed in /usr/local/share/ca-certificates).
TEST(BuiltInRoots, ArePublicPemCertificatesOnly) {
  const std::string pem(ca_bundle_pem());
  std::size_t begins = 0;
  std::size_t ends = 0;
  for (std::size_t at = 0;
       (at = pem.find("-----BEGIN CERTIFICATE-----\n", at)) != std::string::npos; ++at) {
    ++begins;
  }
  for (std::size_t at = 0; (at = pem.find("-----END CERTIFICATE-----\n", at)) != std::string::npos;
       ++at) {
    ++ends;
  }
  EXPECT_GE(begins, 100u);
  EXPECT_EQ(begins, ends);
  EXPECT_EQ(pem.rfind("-----END CERTIFICATE-----\n"), pem.size() - 26);

  namespace fs = std::filesystem;
  std::error_code error;
  for (const fs::directory_entry& entry :
       fs::recursive_directory_iterator("/usr/local/share/ca-certificates", error)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // The base64 body of the local certificate, the part that identifies it.
    const std::string local = text.str();
    const std::size_t start = local.find('\n', local.find("-----BEGIN CERTIFICATE-----"));
    const std::size_t stop = local.find("-----END CERTIFICATE-----");
    if (start == std::string::npos || stop == std::string::npos || stop <= start) continue;
    const std::string body = local.substr(start + 1, std::min<std::size_t>(stop - start - 1, 200));
    EXPECT_EQ(pem.find(body), std::string::npos) << entry.path() << " is built in";
  }
}

using corvane::testing::FakeHttpServer;
using corvane::testing::FakeResponse;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* proxy_variables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// Every test starts without proxy settings, whatever the machine has.
class Remote : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : proxy_variables) unsetenv(name);
  }
  void TearDown() override {
    for (const char* name : proxy_variables) unsetenv(name);
  }

  static HttpClient client(std::uint64_t timeout_seconds = 10) {
    Result<HttpClient> made = new_http_client(timeout_seconds);
    EXPECT_TRUE(made.ok());
    return std::move(made.value());
  }
};

TEST(CredentialUrl, OnlyHttpsOrPlainHttpToTheLocalHost) {
  struct Case {
    std::string_view url;
    std::string_view want;  // the URL curl is handed, or the failure text
    bool ok;
  };
  const Case cases[] = {
      {"https://openrouter.ai/api/v1", "https://openrouter.ai/api/v1", true},
      {"http://localhost:8080/x?y=1", "http://localhost:8080/x?y=1", true},
      {"http://LOCALHOST/", "http://localhost/", true},
      {"http://127.0.0.1", "http://127.0.0.1/", true},
      {"http://[0:0::1]:9/v1", "http://[::1]:9/v1", true},
      {"http://2130706433/", "http://127.0.0.1/", true},  // one number is an IPv4 address
      // The text curl would read as a request to example.com: our parser's
      // reading is the one sent.
      {"http://127.0.0.1:1\\@example.com/", "http://127.0.0.1:1/@example.com/", true},
      {"http://localhost./", "refusing to send credentials over http: HTTPS is required", false},
      {"http://example.invalid/api/v1", "refusing to send credentials over http: HTTPS is required",
       false},
      {"http://127.0.0.2/", "refusing to send credentials over http: HTTPS is required", false},
      {"ftp://localhost/", "refusing to send credentials over ftp: HTTPS is required", false},
      {"file:///etc/passwd", "refusing to send credentials over file: HTTPS is required", false},
      {"mailto:someone@localhost", "refusing to send credentials over mailto: HTTPS is required",
       false},
      {"not a url", "invalid URL not a url: relative URL without a base", false},
      {"https://x:99999/", "invalid URL https://x:99999/: port number out of range", false},
      {"https://exa mple.com/", "invalid URL https://exa mple.com/: invalid host", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Result<CheckedUrl> checked = check_credential_url(c.url);
    ASSERT_EQ(checked.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(checked->href, c.want);
    } else {
      EXPECT_EQ(checked.error().chain_text(), c.want);
    }
  }
}

TEST_F(Remote, SendsTheFixedHeadersAndTheBodyAsGiven) {
  FakeHttpServer server({FakeResponse::json("{\"ok\":true}"), FakeResponse::json("[]")});
  HttpClient http = client();
  Result<std::string> posted = send_request_text(http, server.url("/api/v1/chat/completions"),
                                                 "sk-test", "{\"b\":1,\"a\":2}");
  ASSERT_TRUE(posted.ok()) << posted.error().chain_text();
  EXPECT_EQ(*posted, "{\"ok\":true}");
  Result<std::string> got = send_request(http, server.url("/list?x=1"), "", std::nullopt, 100);
  ASSERT_TRUE(got.ok()) << got.error().chain_text();
  EXPECT_EQ(*got, "[]");

  const std::vector<corvane::testing::LoggedRequest> log = server.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].target, "/api/v1/chat/completions");
  EXPECT_EQ(log[0].body, "{\"b\":1,\"a\":2}");
  EXPECT_EQ(log[0].header("content-type"), "application/json");
  EXPECT_EQ(log[0].header("authorization"), "Bearer sk-test");
  EXPECT_EQ(log[0].header("x-title"), "corvane");
  // Our headers keep their order; the program adds no user agent and never
  // waits for "100 Continue".
  const std::vector<std::string> names = log[0].header_names();
  EXPECT_LT(std::find(names.begin(), names.end(), "content-type"),
            std::find(names.begin(), names.end(), "authorization"));
  EXPECT_LT(std::find(names.begin(), names.end(), "authorization"),
            std::find(names.begin(), names.end(), "x-title"));
  EXPECT_FALSE(log[0].header("user-agent"));
  EXPECT_FALSE(log[0].header("expect"));

  EXPECT_EQ(log[1].method, "GET");
  EXPECT_EQ(log[1].target, "/list?x=1");
  EXPECT_EQ(log[1].body, "");
  EXPECT_EQ(log[1].header("authorization"), "Bearer ");  // an empty token is sent as it is
  EXPECT_FALSE(log[1].header("content-type"));
}

TEST_F(Remote, AStatusOutside2xxIsAnUpstreamErrorAndNoRedirectIsFollowed) {
  struct Case {
    FakeResponse response;
    std::string_view text;
    std::uint16_t status;
    std::optional<std::string> retry_after;
  };
  const std::vector<Case> cases = {
      {FakeResponse::with_status(429, "slow down", {{"Retry-After", "30"}, {"Retry-After", "99"}}),
       "upstream HTTP 429 (retry after 30)", 429, "30"},
      {FakeResponse::with_status(429, "", {{"Retry-After", "\t  Wed, 21 Oct 2015 07:28:00 GMT "}}),
       "upstream HTTP 429 (retry after Wed, 21 Oct 2015 07:28:00 GMT)", 429,
       "Wed, 21 Oct 2015 07:28:00 GMT"},
      {FakeResponse::with_status(429, "", {{"Retry-After", "3\xC3\xA9"}}), "upstream HTTP 429", 429,
       std::nullopt},
      {FakeResponse::with_status(500, "{\"error\":1}"), "upstream HTTP 500", 500, std::nullopt},
      {FakeResponse::with_status(401), "upstream HTTP 401", 401, std::nullopt},
      {FakeResponse::with_status(301, "", {{"Location", "/elsewhere"}}), "upstream HTTP 301", 301,
       std::nullopt},
      {FakeResponse::with_status(100 + 202), "upstream HTTP 302", 302, std::nullopt},
  };
  std::vector<FakeResponse> script;
  for (const Case& c : cases) script.push_back(c.response);
  FakeHttpServer server(script);
  HttpClient http = client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<std::string> answer = send_request_text(http, server.url("/q"), "k", "{}");
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().chain_text(), c.text);
    const UpstreamError* upstream = answer.error().find<UpstreamError>();
    ASSERT_NE(upstream, nullptr);
    EXPECT_EQ(upstream->status, c.status);
    EXPECT_EQ(upstream->retry_after, c.retry_after);
  }
  // One request per call: the redirects were not followed.
  EXPECT_EQ(server.requests().size(), cases.size());
}

TEST_F(Remote, TheBodyIsCappedAndTextMustBeUtf8) {
  FakeHttpServer server({FakeResponse::with_status(200, "0123456789"),
                         FakeResponse::with_status(200, "0123456789A"),
                         FakeResponse::with_status(204), FakeResponse::with_status(200, ""),
                         FakeResponse::with_status(200, "ok \xFF")});
  HttpClient http = client();
  Result<std::string> exact = send_request(http, server.url("/"), "k", std::nullopt, 10);
  ASSERT_TRUE(exact.ok()) << exact.error().chain_text();
  EXPECT_EQ(*exact, "0123456789");
  Result<std::string> over = send_request(http, server.url("/"), "k", std::nullopt, 10);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().chain_text(), "upstream response exceeds 10 bytes");
  for (int i = 0; i < 2; ++i) {
    Result<std::string> empty = send_request_text(http, server.url("/"), "k", std::nullopt);
    ASSERT_TRUE(empty.ok()) << empty.error().chain_text();
    EXPECT_EQ(*empty, "");
  }
  Result<std::string> bad = send_request_text(http, server.url("/"), "k", std::nullopt);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().chain_text(),
            "upstream response is not UTF-8: invalid utf-8 sequence at byte 3");
}

TEST_F(Remote, AnOverLongBodyCostsAtMostTheCapPlusOneByte) {
  // An odd cap, so no doubling lands on it by chance.
  constexpr std::uint64_t cap = (std::uint64_t{3} << 20) + 5;
  const std::string over_long((cap + 1) * 4, 'x');
  struct Case {
    std::string_view name;
    FakeResponse response;
    bool fits;
    std::uint64_t peak;  // the most heap the call may hold at once
  };
  // Doubling up to the cap, the last copy is of at most half of it; a body
  // of an announced length within the cap is read without a copy.
  constexpr std::uint64_t slack = 64 << 10;
  const Case cases[] = {
      {"no length, the connection closes after four times the cap",
       FakeResponse::raw("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + over_long), false,
       cap + cap / 2 + slack},
      {"a length past the cap", FakeResponse::with_status(200, over_long), false,
       cap + cap / 2 + slack},
      {"a length of exactly the cap", FakeResponse::with_status(200, over_long.substr(0, cap)),
       true, cap + slack},
  };
  std::vector<FakeResponse> script;
  for (const Case& c : cases) script.push_back(c.response);
  FakeHttpServer server(script);
  HttpClient http = client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::HeapMeter meter;
    Result<std::string> body = send_request(http, server.url("/"), "k", std::nullopt, cap);
    EXPECT_EQ(body.ok(), c.fits);
    if (body.ok()) {
      EXPECT_EQ(body->size(), cap);
    } else {
      EXPECT_EQ(body.error().chain_text(),
                "upstream response exceeds " + std::to_string(cap) + " bytes");
    }
    EXPECT_LE(meter.largest_block(), cap + 2);  // cap + 1 bytes and the string's final zero
    EXPECT_LE(meter.peak_bytes(), c.peak);
  }
}

TEST_F(Remote, TransportFailuresAreTypedForTheRetryDecision) {
  const std::uint16_t refused = corvane::testing::unused_local_port();
  HttpClient http = client(2);
  Result<std::string> no_server = send_request(
      http, "http://127.0.0.1:" + std::to_string(refused) + "/", "k", std::nullopt, 10);
  ASSERT_FALSE(no_server.ok());
  EXPECT_THAT(no_server.error().chain_text(), StartsWith("upstream request failed: "));
  ASSERT_NE(no_server.error().find<TransportError>(), nullptr);
  EXPECT_EQ(no_server.error().find<TransportError>()->kind, TransportError::Kind::connect);

  FakeHttpServer server(
      {FakeResponse::raw(""), FakeResponse{"", std::chrono::milliseconds(5000), ""},
       FakeResponse::stalled_body("{\"a\":", 100, std::chrono::milliseconds(5000))});
  struct Case {
    std::string_view name;
    std::string_view prefix;
    TransportError::Kind kind;
  };
  const Case cases[] = {
      {"closed without an answer", "upstream request failed: ", TransportError::Kind::send},
      {"no answer in time", "upstream request failed: ", TransportError::Kind::timeout},
      {"body stalls past the time-out",
       "reading upstream response: ", TransportError::Kind::timeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> answer = send_request_text(http, server.url("/"), "k", "{}");
    ASSERT_FALSE(answer.ok());
    EXPECT_THAT(answer.error().chain_text(), StartsWith(c.prefix));
    ASSERT_NE(answer.error().find<TransportError>(), nullptr);
    EXPECT_EQ(answer.error().find<TransportError>()->kind, c.kind);
  }
}

TEST_F(Remote, ATokenHttpCannotCarryIsNeverSentNorShown) {
  FakeHttpServer server({FakeResponse::json("{}")});
  HttpClient http = client();
  for (std::string_view token : {"sk-secret\nX-Injected: 1", "sk-secret\r", "sk-\x7F-secret"}) {
    Result<std::string> answer = send_request_text(http, server.url("/"), token, "{}");
    ASSERT_FALSE(answer.ok());
    EXPECT_THAT(answer.error().chain_text(), StartsWith("upstream request failed: "));
    EXPECT_THAT(answer.error().chain_text(), ::testing::Not(HasSubstr("secret")));
    ASSERT_NE(answer.error().find<TransportError>(), nullptr);
    // Not a send failure: retrying the same request cannot help.
    EXPECT_EQ(answer.error().find<TransportError>()->kind, TransportError::Kind::other);
  }
  Result<std::string> tab = send_request_text(http, server.url("/"), "a\tb", "{}");
  EXPECT_TRUE(tab.ok());
  const auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].header("authorization"), "Bearer a\tb");
}

TEST_F(Remote, RefusedUrlsReachNothing) {
  FakeHttpServer server({FakeResponse::json("{}")});
  HttpClient http = client();
  const std::string port = std::to_string(server.port());
  for (const std::string& url : {"ftp://127.0.0.1:" + port + "/", "http://localhost.:" + port + "/",
                                 "http://127.0.0.2:" + port + "/"}) {
    SCOPED_TRACE(url);
    Result<std::string> answer = send_request_text(http, url, "k", "{}");
    ASSERT_FALSE(answer.ok());
    EXPECT_THAT(answer.error().chain_text(), HasSubstr(": HTTPS is required"));
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Remote, ASelfSignedCertificateIsRefusedAsAConnectFailure) {
  FakeHttpServer server({FakeResponse::json("{}")}, FakeHttpServer::Options{.tls = true});
  HttpClient http = client(60);
  Result<std::string> answer = send_request_text(http, server.url("/"), "k", "{}");
  ASSERT_FALSE(answer.ok());
  EXPECT_THAT(answer.error().chain_text(), StartsWith("upstream request failed: "));
  ASSERT_NE(answer.error().find<TransportError>(), nullptr);
  EXPECT_EQ(answer.error().find<TransportError>()->kind, TransportError::Kind::connect);
  EXPECT_THAT(answer.error().chain_text(), HasSubstr("certificate"));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Remote, PlainHttpToTheLocalHostBypassesEveryProxy) {
  FakeHttpServer proxy({FakeResponse::json("{\"from\":\"proxy\"}")});
  FakeHttpServer server({FakeResponse::json("{\"from\":\"server\"}")});
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
    setenv(name, proxy.url().c_str(), 1);
  }
  HttpClient http = client();
  Result<std::string> answer = send_request_text(http, server.url("/"), "k", "{}");
  ASSERT_TRUE(answer.ok()) << answer.error().chain_text();
  EXPECT_EQ(*answer, "{\"from\":\"server\"}");
  EXPECT_TRUE(proxy.requests().empty());
}

// A transport that fails the way a test asks.
class FailingTransport final : public Transport {
 public:
  explicit FailingTransport(TransportFailure failure) : failure_(std::move(failure)) {}
  std::variant<HttpResponse, TransportFailure> exchange(const HttpRequest&) override {
    return failure_;
  }

 private:
  TransportFailure failure_;
};

TEST(SendRequest, AfterTheStatusOnlyATimeOutStaysRetryable) {
  struct Case {
    TransportFailure failure;
    std::string_view text;
    TransportError::Kind kind;
  };
  using Stage = TransportFailure::Stage;
  using Kind = TransportError::Kind;
  const Case cases[] = {
      {{Stage::before_status, Kind::send, "connection reset"},
       "upstream request failed: connection reset",
       Kind::send},
      {{Stage::reading_body, Kind::send, "connection reset"},
       "reading upstream response: connection reset",
       Kind::other},
      {{Stage::reading_body, Kind::timeout, "timed out"},
       "reading upstream response: timed out",
       Kind::timeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    HttpClient http(std::make_unique<FailingTransport>(c.failure));
    Result<std::string> answer = send_request_text(http, "https://example.com/", "k", std::nullopt);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().chain_text(), c.text);
    ASSERT_NE(answer.error().find<TransportError>(), nullptr);
    EXPECT_EQ(answer.error().find<TransportError>()->kind, c.kind);
  }
}

TEST(RequiredEnv, UnsetEmptyOrNotUtf8IsMissing) {
  unsetenv("CORVANE_TEST_VARIABLE");
  EXPECT_EQ(required_env("CORVANE_TEST_VARIABLE").error().chain_text(),
            "set CORVANE_TEST_VARIABLE");
  setenv("CORVANE_TEST_VARIABLE", "", 1);
  EXPECT_EQ(required_env("CORVANE_TEST_VARIABLE").error().chain_text(),
            "set CORVANE_TEST_VARIABLE");
  setenv("CORVANE_TEST_VARIABLE", "\xFF", 1);
  EXPECT_FALSE(required_env("CORVANE_TEST_VARIABLE").ok());
  setenv("CORVANE_TEST_VARIABLE", "  ", 1);
  EXPECT_EQ(required_env("CORVANE_TEST_VARIABLE").value(), "  ");
  unsetenv("CORVANE_TEST_VARIABLE");
}

}  // namespace
}  // namespace corvane::remote
