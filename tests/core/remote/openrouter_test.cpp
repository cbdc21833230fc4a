// The OpenRouter client: the request it sends and how it reads answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/remote/remote.h"
#include "support/fake_http_server.h"

namespace corvane::remote {
namespace {

using corvane::testing::FakeHttpServer;
using corvane::testing::FakeResponse;
using ::testing::StartsWith;

OpenRouterClient fake_client(std::string_view base, std::string model = "m") {
  Result<HttpClient> http = new_http_client(10);
  EXPECT_TRUE(http.ok());
  return make_openrouter_client(base, "sk-or-test", std::move(model), std::move(http.value()));
}

// The body is compared as one exact string, so key order is part of the contract: model, messages,
// response_format, provider, usage. With no schema, response_format is the plain json_object form.
// The provider and usage objects are identical in both expected bodies.
TEST(ChatRequest, BodyKeysInOrder) {
  EXPECT_EQ(
      chat_request_body("m", {{ChatRole::user, "hi"}}, nullptr),
      "{\"model\":\"m\",\"messages\":[{\"role\":\"user\",\"content\":\"hi\"}],"
      "\"response_format\":{\"type\":\"json_object\"},"
      "\"provider\":{\"require_parameters\":true,\"zdr\":true},\"usage\":{\"include\":true}}");

  // Passing a NamedSchema switches response_format to the json_schema form. That form carries the
  // schema's name, strict set to true, and the parsed schema re-serialized unchanged.
  NamedSchema schema{"session_summary",
                     json::parse("{\"type\":\"object\",\"required\":[]}").value()};
  // The user message u, newline, "q" checks JSON escaping: the newline becomes \n and each quote
  // becomes \". The three messages also keep their input order and roles.
  EXPECT_EQ(
      chat_request_body(
          "openai/gpt",
          {{ChatRole::system, "s"}, {ChatRole::user, "u\n\"q\""}, {ChatRole::assistant, "a"}},
          &schema),
      "{\"model\":\"openai/gpt\",\"messages\":[{\"role\":\"system\",\"content\":\"s\"},"
      "{\"role\":\"user\",\"content\":\"u\\n\\\"q\\\"\"},{\"role\":\"assistant\",\"content\":\"a\"}"
      "],"
      "\"response_format\":{\"type\":\"json_schema\",\"json_schema\":{\"name\":\"session_summary\","
      "\"strict\":true,\"schema\":{\"type\":\"object\",\"required\":[]}}},"
      "\"provider\":{\"require_parameters\":true,\"zdr\":true},\"usage\":{\"include\":true}}");
}

// Every failing case must carry the same message prefix and keep a JsonError findable in its
// chain. Callers can therefore rely on one shape of error whatever went wrong.
TEST(ParseCompletion, ReadsTheAnswerStrictly) {
  // A million opening brackets followed by a million closing ones make input nested a million
  // levels deep. The parser must return an error for it rather than exhaust the stack.
  const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  // The same depth placed as the content value checks that nesting is limited inside a message
  // too, not only at the top level.
  const std::string deep_content = R"({"choices":[{"message":{"content":)" + deep + "}}]}";
  struct Case {
    std::string_view name;
    std::string_view text;
    std::optional<std::string> content;
    std::optional<std::string> finish_reason;
    std::optional<std::string> model;
    // Cases list usage as prompt_tokens, completion_tokens, cost, in the order the loop compares
    // them. {} stands for whatever an absent or empty usage yields.
    Usage usage;
    bool ok = true;
  };
  // Rules the table fixes for the object form. Content that is empty or only whitespace (including
  // U+3000 and U+2028) reads as absent, but U+200B is kept. A JSON null reads as absent for
  // content, finish_reason, model and usage, yet null token counts or cost fail. Token counts must
  // be non-negative integers, while an integral cost is accepted. A repeated key fails at any
  // depth. Only the first choice is read, but every choice must still be well-formed. Trailing
  // whitespace is allowed; any other trailing text fails.
  const Case cases[] = {
      {"plain",
       R"({"id":"x","object":"chat","created":1,"model":"a/b","choices":[{"message":{"role":"assistant","content":"{\"k\":1}"},"finish_reason":"stop"}],"usage":{"prompt_tokens":12,"completion_tokens":3,"cost":0.0004}})",
       "{\"k\":1}",
       "stop",
       "a/b",
       {12, 3, 0.0004}},
      {"content kept exactly",
       R"({"choices":[{"message":{"content":"  {} \n"}}]})",
       "  {} \n",
       std::nullopt,
       std::nullopt,
       {}},
      {"no choices", R"({"choices":[]})", std::nullopt, std::nullopt, std::nullopt, {}},
      {"blank content",
       R"({"choices":[{"message":{"content":" \n\t\u3000\u2028"},"finish_reason":"length"}]})",
       std::nullopt,
       "length",
       std::nullopt,
       {}},
      {"empty content",
       R"({"choices":[{"message":{"content":""}}]})",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {}},
      {"zero-width space is not blank",
       R"({"choices":[{"message":{"content":"\u200b"}}]})",
       "\xE2\x80\x8B",
       std::nullopt,
       std::nullopt,
       {}},
      {"nulls are absent",
       R"({"choices":[{"message":{"content":null},"finish_reason":null}],"model":null,"usage":null})",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {}},
      {"message without content",
       R"({"choices":[{"message":{}}]})",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {}},
      {"usage empty", R"({"choices":[],"usage":{}})", std::nullopt, std::nullopt, std::nullopt, {}},
      {"integer cost",
       R"({"choices":[],"usage":{"cost":2}})",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {0, 0, 2}},
      {"first choice only",
       R"({"choices":[{"message":{"content":"a"}},{"message":{"content":"b"}}]})",
       "a",
       std::nullopt,
       std::nullopt,
       {}},
      {"arrays by position", R"([[[["x"],"stop"]],"m",[1,2,0.5]])", "x", "stop", "m", {1, 2, 0.5}},
      {"array without defaulted fields",
       R"([[[["x"]]],null])",
       "x",
       std::nullopt,
       std::nullopt,
       {}},
      {"whitespace after", "{\"choices\":[]} \n", std::nullopt, std::nullopt, std::nullopt, {}},
      {"cost null", R"({"choices":[],"usage":{"cost":null}})", {}, {}, {}, {}, false},
      {"tokens null", R"({"choices":[],"usage":{"prompt_tokens":null}})", {}, {}, {}, {}, false},
      {"negative tokens",
       R"({"choices":[],"usage":{"completion_tokens":-1}})",
       {},
       {},
       {},
       {},
       false},
      {"fractional tokens",
       R"({"choices":[],"usage":{"prompt_tokens":1.5}})",
       {},
       {},
       {},
       {},
       false},
      {"repeated key", R"({"choices":[],"model":"a","model":"b"})", {}, {}, {}, {}, false},
      {"repeated key inside",
       R"({"choices":[{"message":{"content":"a","content":"b"}}]})",
       {},
       {},
       {},
       {},
       false},
      {"trailing text", R"({"choices":[]} x)", {}, {}, {}, {}, false},
      {"no choices key", R"({"model":"a"})", {}, {}, {}, {}, false},
      {"choices null", R"({"choices":null})", {}, {}, {}, {}, false},
      {"choice without message",
       R"({"choices":[{"finish_reason":"stop"}]})",
       {},
       {},
       {},
       {},
       false},
      {"a later choice broken", R"({"choices":[{"message":{}},{}]})", {}, {}, {}, {}, false},
      {"content not text", R"({"choices":[{"message":{"content":5}}]})", {}, {}, {}, {}, false},
      {"array missing model", R"([[]])", {}, {}, {}, {}, false},
      {"message array missing content", R"([[[[]]],null])", {}, {}, {}, {}, false},
      {"not JSON", "<html>", {}, {}, {}, {}, false},
      {"a million levels deep", deep, {}, {}, {}, {}, false},
      {"content a million levels deep", deep_content, {}, {}, {}, {}, false},
  };
  // SCOPED_TRACE tags each assertion with the case name, so a failure inside the loop says which
  // row broke.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A top-level array is also accepted and read by position as [choices, model, usage], with
    // each choice as [message, finish_reason] and each message as [content]. The model slot must
    // be present, though it may be null. A message array with no content slot fails.
    Result<Completion> completion = parse_completion(c.text);
    // On a mismatch the error chain is printed, so a parse that failed unexpectedly shows its
    // reason.
    ASSERT_EQ(completion.ok(), c.ok) << (completion.ok() ? "" : completion.error().chain_text());
    if (!c.ok) {
      EXPECT_THAT(completion.error().chain_text(),
                  StartsWith("completion response has an unexpected shape: "));
      EXPECT_NE(completion.error().find<JsonError>(), nullptr);
      continue;
    }
    // The three text fields are optionals, so these checks tell "absent" apart from an empty
    // string.
    EXPECT_EQ(completion->content, c.content);
    EXPECT_EQ(completion->finish_reason, c.finish_reason);
    EXPECT_EQ(completion->model, c.model);
    EXPECT_EQ(completion->usage.prompt_tokens, c.usage.prompt_tokens);
    EXPECT_EQ(completion->usage.completion_tokens, c.usage.completion_tokens);
    // Cost is compared with exact equality, so the parsed double must equal the literal written in
    // the case, for example 0.0004.
    EXPECT_EQ(completion->usage.cost, c.usage.cost);
  }
}

// completion_content returns the text when present. Otherwise it returns an error naming the
// finish reason, or "none given" when there is none. Completion is built positionally as content,
// finish_reason, model, usage.
TEST(CompletionContent, NamesTheFinishReason) {
  EXPECT_EQ(completion_content(Completion{"x", "stop", std::nullopt, {}}).value(), "x");
  EXPECT_EQ(
      completion_content(Completion{std::nullopt, "length", std::nullopt, {}}).error().chain_text(),
      "completion has no content (finish reason: length)");
  EXPECT_EQ(completion_content(Completion{}).error().chain_text(),
            "completion has no content (finish reason: none given)");
}

// usage_to_value keeps the key order prompt_tokens, completion_tokens, cost. A cost that is not
// finite, such as infinity, is written as null, since JSON has no number for it.
TEST(UsageToValue, KeysInOrderAndCostNullWhenNotFinite) {
  EXPECT_EQ(json::to_string(usage_to_value(Usage{12, 3, 0.0004})),
            "{\"prompt_tokens\":12,\"completion_tokens\":3,\"cost\":0.0004}");
  EXPECT_EQ(json::to_string(usage_to_value(Usage{0, 0, std::numeric_limits<double>::infinity()})),
            "{\"prompt_tokens\":0,\"completion_tokens\":0,\"cost\":null}");
}

TEST(ChatCompletion, PostsOnceToTheBaseWithoutTrailingSlashes) {
  // Clears any http_proxy setting from the environment, so the request goes straight to the local
  // fake server.
  unsetenv("http_proxy");
  // The fake server answers requests with its scripted responses in order. With one response
  // scripted, the test expects exactly one request.
  FakeHttpServer server({FakeResponse::json(
      R"({"model":"served/model","choices":[{"message":{"content":"{}"},"finish_reason":"stop"}],"usage":{"prompt_tokens":5,"completion_tokens":1,"cost":0.25}})")});
  // The base ends in two slashes. Both are stripped, so the path becomes /api/v1/chat/completions
  // rather than one with a doubled slash.
  OpenRouterClient client = fake_client(server.url("/api/v1//"), "some/model");
  EXPECT_EQ(client.api_base, server.url("/api/v1"));
  Result<Completion> completion = chat_completion(client, {{ChatRole::user, "hi"}}, nullptr);
  ASSERT_TRUE(completion.ok()) << completion.error().chain_text();
  EXPECT_EQ(completion->content, "{}");
  // The model reported is the one named in the answer, served/model, not the some/model the client
  // asked for.
  EXPECT_EQ(completion->model, "served/model");
  EXPECT_EQ(completion->usage.cost, 0.25);

  const auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].target, "/api/v1/chat/completions");
  EXPECT_EQ(log[0].header("authorization"), "Bearer sk-or-test");
  EXPECT_EQ(log[0].header("x-title"), "corvane");
  EXPECT_EQ(log[0].header("content-type"), "application/json");
  // The body on the wire must equal chat_request_body for the client's model and messages, tying
  // the sent request to the format pinned down in the first test.
  EXPECT_EQ(log[0].body, chat_request_body("some/model", {{ChatRole::user, "hi"}}, nullptr));
}

TEST(ChatCompletion, HttpFailuresPassUnchanged) {
  // The second scripted answer has choices as an object instead of an array, so it reaches the
  // parser and fails there.
  FakeHttpServer server({FakeResponse::with_status(503), FakeResponse::json("{\"choices\":{}}")});
  OpenRouterClient client = fake_client(server.url("/api/v1"));
  Result<Completion> unavailable = chat_completion(client, {{ChatRole::user, "hi"}}, nullptr);
  ASSERT_FALSE(unavailable.ok());
  // An HTTP status failure comes back as its own error, without the "unexpected shape" prefix that
  // parse failures get.
  EXPECT_EQ(unavailable.error().chain_text(), "upstream HTTP 503");
  Result<Completion> shape = chat_completion(client, {{ChatRole::user, "hi"}}, nullptr);
  ASSERT_FALSE(shape.ok());
  EXPECT_THAT(shape.error().chain_text(),
              StartsWith("completion response has an unexpected shape: "));

  // Unlike the fake server's base, this plain-http base is refused before anything is sent. The
  // error names the refusal to send credentials.
  OpenRouterClient plain = fake_client("http://example.invalid/api/v1");
  Result<Completion> refused = chat_completion(plain, {{ChatRole::user, "hi"}}, nullptr);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().chain_text(),
            "refusing to send credentials over http: HTTPS is required");
  // Only the two scripted answers were consumed, so the refused call added no request to the fake
  // server.
  EXPECT_EQ(server.requests().size(), 2u);
}

// The timeout is checked before the key, and an empty key counts as unset. A timeout of UINT64_MAX
// is accepted, and the trailing slash of the base is stripped.
TEST(NewOpenRouterClient, TimeOutFirstThenTheKey) {
  unsetenv("OPENROUTER_API_KEY");
  EXPECT_EQ(new_openrouter_client("https://x/api/v1", "m", 0).error().chain_text(),
            "timeout must be positive");
  EXPECT_EQ(new_openrouter_client("https://x/api/v1", "m", 5).error().chain_text(),
            "set OPENROUTER_API_KEY");
  setenv("OPENROUTER_API_KEY", "", 1);
  EXPECT_EQ(new_openrouter_client("https://x/api/v1", "m", 5).error().chain_text(),
            "set OPENROUTER_API_KEY");
  setenv("OPENROUTER_API_KEY", "sk", 1);
  Result<OpenRouterClient> client = new_openrouter_client("https://x/api/v1/", "m", UINT64_MAX);
  ASSERT_TRUE(client.ok());
  EXPECT_EQ(client->api_base, "https://x/api/v1");
  EXPECT_EQ(client->api_key, "sk");
  EXPECT_EQ(client->model, "m");
  // Unsets the key so later tests do not inherit it from the environment.
  unsetenv("OPENROUTER_API_KEY");
}

}  // namespace
}  // namespace corvane::remote
