// `vocab build --model` against a fake OpenRouter server: the one request it
// makes, the generator it records, and the answers it refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <string_view>

#include "core/artifact/artifact.h"
#include "core/tooling/tooling.h"
#include "core/vocab/vocab.h"
#include "support/fake_http_server.h"
#include "tooling_test_support.h"

namespace corvane::tooling {
namespace {

using corvane::testing::FakeHttpServer;
using corvane::testing::FakeResponse;
using testing::outcome;
using testing::read_file;
using testing::TempDir;

// The snapshot must record this exact hex string as the prompt's sha256 in its generator block. It
// is compared as literal text, so anything that changes what the build records there fails the
// first test.
constexpr std::string_view prompt_sha256 =
    "13ff91489df21ec180cf94a524e2a24508490a34ac2d9fc1f74a893bf36c4be1";

// Builds a chat-completions response body. json::append_string escapes the content into
// message.content, and finish_reason defaults to "stop". The served model and the usage of 120
// prompt tokens, 30 completion tokens and cost 0.5 are fixed, so the recorded generator can be
// matched against them.
std::string completion(std::string_view content, std::string_view finish = "stop") {
  std::string body = R"({"model":"served/model","choices":[{"message":{"content":)";
  json::append_string(body, content);
  body += R"(},"finish_reason":")" + std::string(finish) +
          R"("}],"usage":{"prompt_tokens":120,"completion_tokens":30,"cost":0.5}})";
  return body;
}

// The environment key of the model client, set for one test.
class ModelBuild : public ::testing::Test {
 protected:
  // Each test starts with http_proxy unset and the key set. It also has a JSON config with no
  // apps, two one-line sources and a model but no candidate, so builds go through the model client
  // unless a test sets a candidate.
  ModelBuild() {
    unsetenv("http_proxy");
    setenv("OPENROUTER_API_KEY", "sk-or-test", 1);
    options_.config = dir_.put("docs.json", R"({"apps":{}})");
    options_.sources = {dir_.put("a.tsx", "x"), dir_.put("b.ts", "y")};
    options_.model = "some/model";
    options_.timeout_seconds = 5;
    options_.out = dir_.file("snapshot.json");
  }
  // Removed after each test, so the key does not carry into later tests of the same process.
  ~ModelBuild() override { unsetenv("OPENROUTER_API_KEY"); }

  TempDir dir_;
  VocabBuildOptions options_;
};

TEST_F(ModelBuild, SendsThePromptAndTheSourcesOnceAndRecordsTheGenerator) {
  // Only one answer is scripted, and the log below must hold exactly one request.
  FakeHttpServer server(
      {FakeResponse::json(completion(R"({"version":1,"apps":{},"surfaces":[]})"))});
  options_.openrouter_url = server.url("/api/v1");
  Status built = vocab_build(options_);
  ASSERT_TRUE(built.ok()) << outcome(built);

  const auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].target, "/api/v1/chat/completions");
  Result<json::Value> body = json::parse(log[0].body);
  ASSERT_TRUE(body.ok());
  const json::Value* messages = body->find("messages");
  ASSERT_NE(messages, nullptr);
  ASSERT_EQ(messages->size(), 2u);
  EXPECT_EQ(messages->items()[0].find("role")->as_string(), "system");
  EXPECT_EQ(messages->items()[0].find("content")->as_string(), vocabulary_prompt_text());
  EXPECT_EQ(messages->items()[1].find("role")->as_string(), "user");
  // The user message is the config re-serialized compactly, then each source as "File: name" and
  // its text, in the order of options_.sources.
  EXPECT_EQ(messages->items()[1].find("content")->as_string(),
            "Config:\n{\"apps\":{}}\nSources:\n\nFile: a.tsx\nx\n\nFile: b.ts\ny\n");
  EXPECT_THAT(log[0].body, ::testing::HasSubstr(R"("response_format":{"type":"json_object"})"));

  // Both model names are kept: the response said served/model while the options asked for
  // some/model.
  EXPECT_THAT(read_file(dir_.file("snapshot.json")),
              ::testing::HasSubstr(
                  R"("generator":{"mode":"model","requested_model":"some/model",)"
                  R"("model":"served/model","usage":{"prompt_tokens":120,"completion_tokens":30,)"
                  R"("cost":0.5},"prompt":{"name":"vocabulary","sha256":")" +
                  std::string(prompt_sha256) + "\"}}},"));
}

TEST_F(ModelBuild, AnswersThatFail) {
  // A valid snapshot of an empty vocabulary whose provenance holds config_digest "old". Sent as
  // the model's answer, it must be accepted and given the build's own provenance.
  vocab::Vocabulary plain;
  plain.version = 1;
  vocab::VocabularyProvenance old;
  old.config_digest = "old";
  std::string snapshot;
  {
    json::Writer w(snapshot);
    vocab::serialize_vocabulary_snapshot(vocab::new_vocabulary_snapshot(plain, old), w);
  }
  struct Case {
    std::string name;
    std::string content;
    std::string want;  // "ok" for success
  };
  // want is matched as a prefix of the outcome, so the YAML case pins only the start of the
  // parser's message.
  const Case cases[] = {
      {"blank", "  ", "completion has no content (finish reason: stop)"},
      {"YAML", "version: 1\napps: {}\nsurfaces: []\n", "model vocabulary is not JSON: "},
      {"invalid vocabulary", R"({"version":1,"apps":{}})",
       "invalid vocabulary: missing field `surfaces`"},
      {"another app",
       R"({"version":1,"apps":{"x":{"project":1,"host":"h","audience":"a"}},"surfaces":[]})",
       "vocabulary apps differ from the config's"},
      {"snapshot-shaped", snapshot, "ok"},
  };
  // All cases share one output path, and exists() expects a file only for "ok". The succeeding
  // case must stay last, since a failing case after it would find its file.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A second answer is scripted to show that no retry is made.
    FakeHttpServer server(
        {FakeResponse::json(completion(c.content)),
         FakeResponse::json(completion(R"({"version":1,"apps":{},"surfaces":[]})"))});
    options_.openrouter_url = server.url("/api/v1");
    Status built = vocab_build(options_);
    EXPECT_THAT(outcome(built), ::testing::StartsWith(c.want));
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(std::filesystem::exists(dir_.file("snapshot.json")), c.want == "ok");
  }
  // The snapshot answer carries the new provenance, not the old one.
  EXPECT_THAT(read_file(dir_.file("snapshot.json")),
              ::testing::HasSubstr(R"("provenance":{"config_digest":")" +
                                   artifact::sha256_hex(R"({"apps":{}})") + "\""));
}

TEST_F(ModelBuild, ClientFailsBeforeAnyFileIsRead) {
  options_.config = dir_.file("missing.yaml");
  options_.openrouter_url = "http://127.0.0.1:9/api/v1";
  unsetenv("OPENROUTER_API_KEY");
  EXPECT_EQ(outcome(vocab_build(options_)), "set OPENROUTER_API_KEY");
  // The key is still unset here, yet the timeout is what gets reported, so the timeout is checked
  // before the key.
  options_.timeout_seconds = 0;
  EXPECT_EQ(outcome(vocab_build(options_)), "timeout must be positive");
  // With a candidate no client is made: the config is the first failure.
  options_.candidate = dir_.file("candidate.yaml");
  // The key is unset and the timeout is zero, and still the config is what fails: both are checked
  // only when a model client is built.
  EXPECT_THAT(outcome(vocab_build(options_)), ::testing::StartsWith("reading "));
}

}  // namespace
}  // namespace corvane::tooling
