// The model attempt loop against a scripted transport: what each attempt
// sends, how usage adds up, and when the loop gives up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/analysis/model_attempts.h"

namespace corvane::analysis {
namespace {

using Role = analysis::Role;

// Answers each request with the next scripted answer and keeps the bodies.
class ScriptedTransport final : public remote::Transport {
 public:
  // Takes ownership of the scripted answers, but `bodies` is only borrowed and must outlive the
  // transport; in `ask` it points at the `Asked` that is returned after the client is gone.
  ScriptedTransport(std::deque<remote::HttpResponse> answers, std::vector<std::string>* bodies)
      : answers_(std::move(answers)), bodies_(bodies) {}

  // The body is recorded before the script is checked, so a call made after the script runs out
  // still counts as a request; the last case of AFailedCallEndsTheLoopUnchanged depends on this to
  // count 2 requests from 1 answer.
  std::variant<remote::HttpResponse, remote::TransportFailure> exchange(
      const remote::HttpRequest& request) override {
    bodies_->push_back(request.body);
    if (answers_.empty()) {
      // An empty script fails before any status arrives, so a loop that asks more often than
      // scripted ends with "upstream request failed: script exhausted".
      return remote::TransportFailure{remote::TransportFailure::Stage::before_status,
                                      TransportError::Kind::connect, "script exhausted"};
    }
    remote::HttpResponse answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
  }

 private:
  std::deque<remote::HttpResponse> answers_;
  std::vector<std::string>* bodies_;
};

// `content_json` is spliced in raw and must already be JSON, and `extra` goes after the choices
// array, so it must start with a comma. For example, `completion("\"good\"", ",\"model\":\"x\"")`
// gives `{"choices":[{"message":{"content":"good"},"finish_reason":"stop"}],"model":"x"}`.
remote::HttpResponse completion(std::string_view content_json, std::string_view extra = "") {
  return remote::HttpResponse{
      200, std::nullopt,
      "{\"choices\":[{\"message\":{\"content\":" + std::string(content_json) +
          "},\"finish_reason\":\"stop\"}]" + std::string(extra) + "}"};
}

// `result` starts as an error so that an `Asked` can exist before `ask_model` has run; `bodies`
// gets one entry per request the transport saw.
struct Asked {
  Result<ModelAnswer> result = Error::plain("not run");
  std::vector<std::string> bodies;
};

// Asks with the scripted answers; the gate accepts answers that are "good".
Asked ask(std::deque<remote::HttpResponse> answers) {
  Asked run;
  // "asked/model" is the requested model; when no completion names a model, usage reports this
  // name.
  remote::OpenRouterClient client = remote::make_openrouter_client(
      "https://openrouter.example/api/v1", "sk", "asked/model",
      remote::HttpClient(std::make_unique<ScriptedTransport>(std::move(answers), &run.bodies)));
  const std::vector<ChatMessage> conversation = {{Role::system, "sys"}, {Role::user, "trace"}};
  remote::NamedSchema schema{"session_summary", json::Value::object()};
  // The gate returns no value to accept an answer, or a reason to reject it. That reason is quoted
  // back in the retry turn, and it is quoted in the final error if the last attempt is also
  // rejected.
  run.result = ask_model(client, conversation, schema,
                         [](std::string_view answer) -> std::optional<std::string> {
                           if (answer == "good") return std::nullopt;
                           return "Answer \"" + std::string(answer) + "\" is bad.";
                         });
  return run;
}

// The body the client sends for `messages`.
std::string request(const std::vector<remote::ChatMessage>& messages) {
  // Uses the same model and schema name as the client in `ask`, so the bodies it builds can be
  // compared byte for byte with what was sent.
  remote::NamedSchema schema{"session_summary", json::Value::object()};
  return remote::chat_request_body("asked/model", messages, &schema);
}

using remote::ChatRole;

// A single accepted answer makes one request that carries only the original conversation, and its
// usage is copied directly from that completion.
TEST(AskModel, FirstGoodAnswerIsTaken) {
  Asked run = ask({completion(
      "\"good\"",
      R"(,"model":"served","usage":{"prompt_tokens":10,"completion_tokens":2,"cost":0.5})")});
  ASSERT_TRUE(run.result.ok()) << run.result.error().chain_text();
  EXPECT_EQ(run.result->answer, "good");
  EXPECT_EQ(run.result->usage.attempts, 1u);
  EXPECT_EQ(run.result->usage.model, "served");
  EXPECT_EQ(run.result->usage.tokens_in, 10u);
  EXPECT_EQ(run.result->usage.tokens_out, 2u);
  EXPECT_EQ(run.result->usage.cost_usd, 0.5);
  ASSERT_EQ(run.bodies.size(), 1u);
  EXPECT_EQ(run.bodies[0], request({{ChatRole::system, "sys"}, {ChatRole::user, "trace"}}));
}

// The content " \n" holds only white space, so it counts as blank. A blank answer is asked again
// with an identical body and no feedback turn. Usage adds up across attempts: 10+11=21 tokens in,
// 2+3=5 tokens out, 0.25+0.5=0.75 USD.
TEST(AskModel, BlankAnswerIsAskedAgainUnchangedAndUsageSums) {
  Asked run = ask(
      {completion(
           "\" \\n\"",
           R"(,"model":"first","usage":{"prompt_tokens":10,"completion_tokens":2,"cost":0.25})"),
       completion("\"good\"",
                  R"(,"usage":{"prompt_tokens":11,"completion_tokens":3,"cost":0.5})")});
  ASSERT_TRUE(run.result.ok()) << run.result.error().chain_text();
  EXPECT_EQ(run.result->usage.attempts, 2u);
  EXPECT_EQ(run.result->usage.tokens_in, 21u);
  EXPECT_EQ(run.result->usage.tokens_out, 5u);
  EXPECT_EQ(run.result->usage.cost_usd, 0.75);
  EXPECT_EQ(run.result->usage.model, "first");  // the last completion that named one
  ASSERT_EQ(run.bodies.size(), 2u);
  EXPECT_EQ(run.bodies[0], run.bodies[1]);
}

// The first prompt_tokens is 2^64-1. Adding the second attempt's 5 leaves tokens_in at UINT64_MAX
// instead of wrapping. A null or absent model falls back to "asked/model", and a missing cost
// counts as 0.
TEST(AskModel, UsageKeepsTheRequestedModelAndStopsAtTheLargestCount) {
  Asked run =
      ask({completion("\"\"",
                      R"(,"usage":{"prompt_tokens":18446744073709551615,"completion_tokens":1})"),
           completion("\"good\"",
                      R"(,"model":null,"usage":{"prompt_tokens":5,"completion_tokens":1})")});
  ASSERT_TRUE(run.result.ok()) << run.result.error().chain_text();
  EXPECT_EQ(run.result->usage.model, "asked/model");
  EXPECT_EQ(run.result->usage.tokens_in, UINT64_MAX);
  EXPECT_EQ(run.result->usage.tokens_out, 2u);
  EXPECT_EQ(run.result->usage.cost_usd, 0.0);
}

// The rejected answer is echoed as the assistant turn exactly as returned, spaces included. It is
// followed by a user turn made of the gate's reason plus " Answer again.".
TEST(AskModel, RejectedAnswerIsQuotedBackWithTheReason) {
  Asked run = ask({completion("\" bad \"", R"(,"model":"first")"),
                   completion("\"good\"", R"(,"model":"second")")});
  ASSERT_TRUE(run.result.ok()) << run.result.error().chain_text();
  EXPECT_EQ(run.result->usage.attempts, 2u);
  EXPECT_EQ(run.result->usage.model, "second");
  ASSERT_EQ(run.bodies.size(), 2u);
  EXPECT_EQ(run.bodies[1], request({{ChatRole::system, "sys"},
                                    {ChatRole::user, "trace"},
                                    {ChatRole::assistant, " bad "},
                                    {ChatRole::user, "Answer \" bad \" is bad. Answer again."}}));
}

// The final error depends only on the second attempt. A blank last attempt reports its finish
// reason, and a rejected one reports the gate's reason. Every case stops after exactly 2 requests.
TEST(AskModel, GivesUpAfterTwoAttempts) {
  struct Case {
    std::string_view name;
    std::deque<remote::HttpResponse> answers;
    std::string_view text;
  };
  // An empty choices array counts as a blank answer with no finish reason, which the error shows
  // as "none given".
  const remote::HttpResponse no_reason{200, std::nullopt, R"({"choices":[]})"};
  // Empty content with finish_reason "length" is blank, and the error reports the "length" reason.
  const remote::HttpResponse length{
      200, std::nullopt, R"({"choices":[{"message":{"content":""},"finish_reason":"length"}]})"};
  const Case cases[] = {
      {"two blank answers",
       {completion("\"\""), no_reason},
       "model gave no answer after 2 attempts (finish reason: none given)"},
      {"rejected then blank",
       {completion("\"bad\""), length},
       "model gave no answer after 2 attempts (finish reason: length)"},
      {"two rejections",
       {completion("\"bad\""), completion("\"worse\"")},
       "model answer rejected after 2 attempts: Answer \"worse\" is bad."},
      {"blank then rejected",
       {no_reason, completion("\"worse\"")},
       "model answer rejected after 2 attempts: Answer \"worse\" is bad."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Asked run = ask(c.answers);
    ASSERT_FALSE(run.result.ok());
    EXPECT_EQ(run.result.error().chain_text(), c.text);
    EXPECT_EQ(run.bodies.size(), 2u);
  }
}

// A failed call ends the loop at once, with the call's own error text: the 429 keeps its
// retry-after value. The request count shows that no further attempt follows a failure, even when
// a good answer is still scripted.
TEST(AskModel, AFailedCallEndsTheLoopUnchanged) {
  struct Case {
    std::string_view name;
    std::deque<remote::HttpResponse> answers;
    std::string_view text;
    std::size_t requests;
  };
  const Case cases[] = {
      {"429 first",
       {remote::HttpResponse{429, "30", ""}, completion("\"good\"")},
       "upstream HTTP 429 (retry after 30)",
       1},
      {"500 first",
       {remote::HttpResponse{500, std::nullopt, ""}, completion("\"good\"")},
       "upstream HTTP 500",
       1},
      {"500 after a rejection",
       {completion("\"bad\""), remote::HttpResponse{500, std::nullopt, ""}},
       "upstream HTTP 500",
       2},
      {"transport failure after a blank answer",
       {completion("\"\"")},
       "upstream request failed: script exhausted",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Asked run = ask(c.answers);
    ASSERT_FALSE(run.result.ok());
    EXPECT_EQ(run.result.error().chain_text(), c.text);
    EXPECT_EQ(run.bodies.size(), c.requests);
  }
}

}  // namespace
}  // namespace corvane::analysis
