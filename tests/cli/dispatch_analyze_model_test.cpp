// `corvane analyze --model` end to end against a scripted OpenRouter on the
// loopback: what is sent, how the two attempts go, and how each failure is
// reported and classified for a retry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "support/command_runner.h"
#include "support/fake_http_server.h"

namespace corvane::cli {
namespace {

using namespace testing;
using corvane::testing::FakeHttpServer;
using corvane::testing::FakeResponse;
using corvane::testing::LoggedRequest;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Paths to shared fixtures, resolved once at static initialisation; every test reads the same shop
// vocab and web trace.
const std::string shop_vocab = fixture("compile/shop.yaml");
const std::string web_trace = fixture("compile/web.trace.json");
const std::string web_response = fixture("analysis/web.response.json");
const std::string web_analysis = fixture("analysis/web.analysis.json");

// An answer the gate refuses, and the reason it gives.
constexpr std::string_view refused_answer = R"({"reasoning":1})";
// The gate's reason for refused_answer. It appears twice: sent back to the model in the retry
// message, and in the final error after two rejections.
constexpr std::string_view refused_reason =
    "That does not match the schema: invalid type: integer `1`, expected a string.";

// A completion whose first choice says `content` (a JSON text: a string or
// null), followed by `extra` members of the response.
std::string completion_body(std::string_view content_json, std::string_view finish_reason,
                            std::string_view extra = "") {
  // content_json is spliced in raw, so it must already be a JSON text: completion_body("null",
  // "content_filter") gives a choice whose content is null. extra must begin with a comma, because
  // it is appended after the choices array.
  return "{\"id\":\"gen-1\",\"choices\":[{\"message\":{\"role\":\"assistant\",\"content\":" +
         std::string(content_json) + "},\"finish_reason\":\"" + std::string(finish_reason) +
         "\"}]" + std::string(extra) + "}";
}

FakeResponse answer(std::string_view content, std::string_view extra = "") {
  // Escapes content as a JSON string and marks the choice finished with "stop", the normal shape
  // of an accepted completion.
  return FakeResponse::json(completion_body(json_string(content), "stop", extra));
}

std::string error_line(std::string_view message, bool retryable) {
  // The single stderr line expected for a failure: a JSON object with the message and the retry
  // class, ending in a newline. In these tests retryable true goes with exit status 75.
  return "{\"error\":" + json_string(message) + ",\"retryable\":" + (retryable ? "true" : "false") +
         "}\n";
}

// The analysis the stored web response gives, with `usage` as its model key.
std::string golden_with_usage(std::string_view usage) {
  std::string golden = read_file(web_analysis);
  // The model usage member is inserted just before gate_version, where the run writes it, so the
  // output can be compared byte for byte.
  const std::size_t at = golden.find(",\"gate_version\":");
  golden.insert(at, ",\"model\":" + std::string(usage));
  return golden;
}

class AnalyzeModel : public CommandTest {
 protected:
  // analyze of the stored web trace with --model against `url` and the
  // time-out, with the environment holding `key` (nullopt: unset) and no
  // proxy settings.
  Outcome ask(const std::string& url, std::vector<std::string> extra = {},
              std::optional<std::string> key = "sk-or-test", const std::string& timeout = "10") {
    // Each "-u NAME" unsets a variable. The key and all eight proxy variables are always cleared,
    // so loopback requests go direct, and the key is set again only when one is given.
    std::vector<std::string> env = {"-u", "OPENROUTER_API_KEY"};
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      env.push_back("-u");
      env.push_back(name);
    }
    if (key) env.push_back("OPENROUTER_API_KEY=" + *key);
    std::vector<std::string> args = {"analyze",  "--trace",   web_trace,     "--vocab",
                                     shop_vocab, "--model",   "asked/model", "--openrouter-url",
                                     url,        "--timeout", timeout};
    args.insert(args.end(), extra.begin(), extra.end());
    return corvane_in_env(env, args);
  }

  // The request body's messages, each as {role, content}.
  static std::vector<std::pair<std::string, std::string>> messages_of(const LoggedRequest& sent) {
    std::vector<std::pair<std::string, std::string>> out;
    Result<json::Value> body = json::parse(sent.body);
    EXPECT_TRUE(body.ok()) << sent.body;
    if (!body.ok()) return out;
    // Reads role and content from each message in the logged request body, in order, so the tests
    // can compare attempts message by message.
    for (const json::Value& m : body->find("messages")->items()) {
      out.emplace_back(std::string(m.find("role")->as_string()),
                       std::string(m.find("content")->as_string()));
    }
    return out;
  }
};

TEST_F(AnalyzeModel, AnAcceptedAnswerGivesTheAnalysisWithItsUsage) {
  FakeHttpServer server(
      {answer(read_file(web_response), R"(,"model":"served/model","usage":{"prompt_tokens":1200,)"
                                       R"("completion_tokens":300,"cost":0.0125})")});
  // The base URL here ends in a slash and the others do not; both produce the same
  // /api/v1/chat/completions target.
  const Outcome run = ask(server.url("/api/v1/"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The usage model is the served name from the response, not the requested one, and the token
  // counts and cost are copied as given.
  EXPECT_EQ(run.out, golden_with_usage(R"({"model":"served/model","attempts":1,)"
                                       R"("tokens_in":1200,"tokens_out":300,"cost_usd":0.0125})"));

  const std::vector<LoggedRequest> log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].target, "/api/v1/chat/completions");
  EXPECT_EQ(log[0].header("authorization"), "Bearer sk-or-test");
  EXPECT_EQ(log[0].header("x-title"), "corvane");
  EXPECT_EQ(log[0].header("content-type"), "application/json");
  // No user-agent header is sent at all.
  EXPECT_EQ(log[0].header("user-agent"), std::nullopt);
  // The request is the one --prepare-only writes: its messages and schema.
  const Outcome prepared =
      corvane({"analyze", "--trace", web_trace, "--vocab", shop_vocab, "--prepare-only"});
  ASSERT_EQ(prepared.status, 0) << prepared.err;
  const json::Value request = json::parse(prepared.out).value();
  const json::Value body = json::parse(log[0].body).value();
  std::vector<std::string> keys;
  for (const json::Member& m : body.members()) keys.push_back(m.key.str());
  // Members are compared in order, not as a set.
  EXPECT_EQ(keys, (std::vector<std::string>{"model", "messages", "response_format", "provider",
                                            "usage"}));
  EXPECT_EQ(body.find("model")->as_string(), "asked/model");
  EXPECT_EQ(json::to_string(*body.find("messages")), json::to_string(*request.find("messages")));
  const json::Value& format = *body.find("response_format");
  EXPECT_EQ(format.find("type")->as_string(), "json_schema");
  EXPECT_EQ(format.find("json_schema")->find("name")->as_string(), "session_summary");
  EXPECT_EQ(json::to_string(*format.find("json_schema")->find("schema")),
            json::to_string(*request.find("response_schema")));
}

TEST_F(AnalyzeModel, ABlankAnswerIsAskedAgainUnchangedAndUsageSums) {
  FakeHttpServer server(
      {FakeResponse::json(completion_body("\" \\n\\t \"", "length",
                                          R"(,"model":"first/model","usage":{"prompt_tokens":)"
                                          R"(1000,"completion_tokens":7,"cost":0.25})")),
       answer(read_file(web_response),
              R"(,"usage":{"prompt_tokens":1001,"completion_tokens":300,"cost":0.5})")});
  const Outcome run = ask(server.url("/api/v1"));
  ASSERT_EQ(run.status, 0) << run.err;
  // The second completion named no model, so the first one's name stays.
  EXPECT_EQ(run.out, golden_with_usage(R"({"model":"first/model","attempts":2,)"
                                       R"("tokens_in":2001,"tokens_out":307,"cost_usd":0.75})"));
  const std::vector<LoggedRequest> log = server.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].body, log[1].body);
}

TEST_F(AnalyzeModel, ARejectedAnswerIsSentBackWithTheReason) {
  FakeHttpServer server({answer(refused_answer, R"(,"model":"first/model")"),
                         answer(read_file(web_response), R"(,"model":"second/model")")});
  const Outcome run = ask(server.url("/api/v1"));
  ASSERT_EQ(run.status, 0) << run.err;
  // Neither answer reports usage, so the counts are zero, and the model name comes from the
  // accepted second answer.
  EXPECT_EQ(run.out, golden_with_usage(R"({"model":"second/model","attempts":2,)"
                                       R"("tokens_in":0,"tokens_out":0,"cost_usd":0.0})"));
  const std::vector<LoggedRequest> log = server.requests();
  ASSERT_EQ(log.size(), 2u);
  const auto first = messages_of(log[0]);
  const auto second = messages_of(log[1]);
  ASSERT_EQ(first.size(), 2u);
  // The retry keeps the two original messages and appends the refused answer as the assistant
  // turn, then the reason followed by " Answer again." as the user turn.
  ASSERT_EQ(second.size(), 4u);
  EXPECT_EQ(second[0], first[0]);
  EXPECT_EQ(second[1], first[1]);
  EXPECT_EQ(second[2], std::make_pair(std::string("assistant"), std::string(refused_answer)));
  EXPECT_EQ(second[3],
            std::make_pair(std::string("user"), std::string(refused_reason) + " Answer again."));
}

TEST_F(AnalyzeModel, FailuresEndTheRunWithTheirMessageAndRetryClass) {
  const std::string refused = std::string(refused_answer);
  struct Case {
    std::string_view name;
    std::vector<FakeResponse> script;
    std::string message;  // the whole message, or its start when `prefix`
    bool prefix;
    int status;
    std::size_t requests;
    std::string timeout = "10";
  };
  // Status 75 marks a retryable failure and 1 a final one. The request count shows whether a
  // second attempt was made: a 429 or 500 on the first attempt stops after one request even though
  // the script holds a second answer. The cap case is one byte over 33554432, and a Retry-After
  // value that is not plain ASCII is left out of the message.
  const std::vector<Case> cases = {
      {"two blank answers without a reason",
       {FakeResponse::json(R"({"choices":[]})"), FakeResponse::json(R"({"choices":[]})")},
       "model gave no answer after 2 attempts (finish reason: none given)",
       false,
       1,
       2},
      {"a rejection, then a blank answer",
       {answer(refused), FakeResponse::json(completion_body("null", "content_filter"))},
       "model gave no answer after 2 attempts (finish reason: content_filter)",
       false,
       1,
       2},
      {"two rejections",
       {answer(refused), answer(refused)},
       "model answer rejected after 2 attempts: " + std::string(refused_reason),
       false,
       1,
       2},
      {"429 with a retry time on the first attempt",
       {FakeResponse::with_status(429, "busy", {{"Retry-After", "30"}}), answer(refused)},
       "upstream HTTP 429 (retry after 30)",
       false,
       75,
       1},
      {"429 whose retry time is not plain ASCII",
       {FakeResponse::with_status(429, "", {{"Retry-After", "30\xC2\xA0s"}})},
       "upstream HTTP 429",
       false,
       75,
       1},
      {"500 on the first attempt",
       {FakeResponse::with_status(500), answer(refused)},
       "upstream HTTP 500",
       false,
       75,
       1},
      {"500 after a rejection",
       {answer(refused), FakeResponse::with_status(503)},
       "upstream HTTP 503",
       false,
       75,
       2},
      {"401", {FakeResponse::with_status(401)}, "upstream HTTP 401", false, 1, 1},
      {"a redirect is not followed",
       {FakeResponse::with_status(301, "", {{"Location", "/api/v2/chat/completions"}})},
       "upstream HTTP 301",
       false,
       1,
       1},
      {"a body that stalls past the time-out",
       {FakeResponse::stalled_body("{\"choices\":", 200, std::chrono::milliseconds(4000))},
       "reading upstream response: ",
       true,
       75,
       1,
       "1"},
      {"a body over the cap",
       {FakeResponse::json(std::string(33'554'433, ' '))},
       "upstream response exceeds 33554432 bytes",
       false,
       1,
       1},
      {"a body that is not UTF-8",
       {FakeResponse::json("{\"choices\":[],\"model\":\"\xFF\"}")},
       "upstream response is not UTF-8: ",
       true,
       1,
       1},
      {"an answer of another shape",
       {FakeResponse::json("{\"choices\":[]} {}")},
       "completion response has an unexpected shape: ",
       true,
       1,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server(c.script);
    const Outcome run = ask(server.url("/api/v1"), {}, "sk-or-test", c.timeout);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "");
    if (c.prefix) {
      // json_string(message) without its closing quote, so StartsWith matches the start of the
      // encoded error while the rest of the text, which varies, is not checked.
      EXPECT_THAT(run.err, StartsWith("{\"error\":" + json_string(c.message).substr(
                                                          0, json_string(c.message).size() - 1)));
      EXPECT_THAT(run.err, HasSubstr(std::string(",\"retryable\":") +
                                     (c.status == 75 ? "true" : "false") + "}\n"));
    } else {
      // Without a prefix, the whole line must match, including the retry flag taken from the
      // status.
      EXPECT_EQ(run.err, error_line(c.message, c.status == 75));
    }
    EXPECT_EQ(server.requests().size(), c.requests);
  }
}

// A closed loopback port is a failed connection. A self-signed TLS server fails before any request
// reaches its log. Both are classified retryable with status 75.
TEST_F(AnalyzeModel, UnreachableAndUntrustedServersAreRetryable) {
  const std::uint16_t closed = corvane::testing::unused_local_port();
  const Outcome refused = ask("http://127.0.0.1:" + std::to_string(closed) + "/api/v1");
  EXPECT_EQ(refused.status, 75);
  EXPECT_THAT(refused.err, StartsWith("{\"error\":\"upstream request failed: "));
  EXPECT_THAT(refused.err, HasSubstr("\"retryable\":true}"));

  FakeHttpServer self_signed({answer(read_file(web_response))},
                             FakeHttpServer::Options{.tls = true});
  const Outcome untrusted = ask(self_signed.url("/api/v1"));
  EXPECT_EQ(untrusted.status, 75);
  EXPECT_THAT(untrusted.err, StartsWith("{\"error\":\"upstream request failed: "));
  EXPECT_TRUE(self_signed.requests().empty());
}

TEST_F(AnalyzeModel, CredentialsGoNowhereUnsafe) {
  FakeHttpServer server({answer(read_file(web_response))});
  const std::string port = std::to_string(server.port());
  struct Case {
    std::string_view name;
    std::string url;
    std::optional<std::string> key;
    std::string timeout;
    std::string message;
  };
  // Every case exits 1 and is not retryable. A URL that is not https to another host, any ftp URL,
  // and "localhost." with a trailing dot are all refused; the fake server's loopback URL used
  // elsewhere is accepted. A zero timeout is reported before a missing key.
  const std::vector<Case> cases = {
      {"plain http to another host", "http://example.invalid/api/v1", "sk-or-test", "10",
       "refusing to send credentials over http: HTTPS is required"},
      {"ftp to the local host", "ftp://127.0.0.1:" + port + "/api/v1", "sk-or-test", "10",
       "refusing to send credentials over ftp: HTTPS is required"},
      {"a host that only looks local", "http://localhost.:" + port + "/api/v1", "sk-or-test", "10",
       "refusing to send credentials over http: HTTPS is required"},
      {"no key", server.url("/api/v1"), std::nullopt, "10", "set OPENROUTER_API_KEY"},
      {"an empty key", server.url("/api/v1"), "", "10", "set OPENROUTER_API_KEY"},
      {"a zero time-out comes before the key", server.url("/api/v1"), std::nullopt, "0",
       "timeout must be positive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = ask(c.url, {}, c.key, c.timeout);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, error_line(c.message, false));
    EXPECT_EQ(run.out, "");
  }
  // A key HTTP cannot carry makes the request unbuildable: never sent, never
  // shown, and not worth retrying.
  const Outcome injected = ask(server.url("/api/v1"), {}, "sk-or-secret\nX-Injected: 1");
  EXPECT_EQ(injected.status, 1);
  EXPECT_THAT(injected.err, StartsWith("{\"error\":\"upstream request failed: "));
  EXPECT_THAT(injected.err, Not(HasSubstr("secret")));
  EXPECT_THAT(injected.err, HasSubstr("\"retryable\":false}"));
  EXPECT_TRUE(server.requests().empty());
}

// An unused port stands in for the server: neither --prepare-only nor a given --response makes a
// request or needs a key.
TEST_F(AnalyzeModel, PrepareOnlyAndAGivenResponseNeedNoKey) {
  const std::string unused =
      "http://127.0.0.1:" + std::to_string(corvane::testing::unused_local_port()) + "/api/v1";
  const Outcome prepared = ask(unused, {"--prepare-only"}, std::nullopt);
  EXPECT_EQ(prepared.status, 0) << prepared.err;
  // The request document starts with its schema version and kind.
  EXPECT_THAT(prepared.out, StartsWith("{\"schema_version\":2,\"kind\":\"analysis_request\""));
  const Outcome responded = ask(unused, {"--response", web_response}, std::nullopt);
  EXPECT_EQ(responded.status, 0) << responded.err;
  EXPECT_EQ(responded.out, read_file(web_analysis));
}

}  // namespace
}  // namespace corvane::cli
