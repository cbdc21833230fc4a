/*
 * Converts the conversation into the client's messages and calls the model in a loop of at most
 * max_attempts, summing usage over every completion received. A blank completion is asked again
 * with the messages unchanged. An answer the check refuses is asked again with that answer and the
 * refusal appended as an assistant turn and a user turn, which is why two extra slots are
 * reserved. A client error ends the loop at once and returns no usage.
 */
#include "core/analysis/model_attempts.h"

#include <cstdint>
#include <utility>

namespace corvane::analysis {
namespace {

// Token counts come from the server: a sum stops at the largest value
// instead of wrapping round to a small one.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Testing a > UINT64_MAX - b avoids forming the overflowing sum: for a = UINT64_MAX - 1 and b =
  // 5 the test holds and the result is UINT64_MAX.
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// User falls out of the switch to the return after it, so every path returns a role.
remote::ChatRole chat_role(Role role) {
  switch (role) {
    case Role::system:
      return remote::ChatRole::system;
    case Role::assistant:
      return remote::ChatRole::assistant;
    case Role::user:
      break;
  }
  return remote::ChatRole::user;
}

}  // namespace

Result<ModelAnswer> ask_model(remote::OpenRouterClient& client,
                              const std::vector<ChatMessage>& conversation,
                              const remote::NamedSchema& schema, const AnswerCheck& check) {
  std::vector<remote::ChatMessage> messages;
  messages.reserve(conversation.size() + 2);
  for (const ChatMessage& message : conversation) {
    messages.push_back({chat_role(message.role), message.content});
  }
  ModelAnswer out;
  ModelUsage& usage = out.usage;
  usage.model = client.model;
  // Attempts count from 1, so usage.attempts is the number of completions received; the loop is
  // left only by a return.
  for (std::uint32_t attempt = 1;; ++attempt) {
    Result<remote::Completion> completion = remote::chat_completion(client, messages, &schema);
    // A failed call is never repeated here: whether it is worth retrying
    // later is the caller's decision, from the error's type.
    if (!completion.ok()) return std::move(completion.error());
    usage.attempts = attempt;
    usage.tokens_in = saturating_add(usage.tokens_in, completion->usage.prompt_tokens);
    usage.tokens_out = saturating_add(usage.tokens_out, completion->usage.completion_tokens);
    usage.cost_usd += completion->usage.cost;
    // The model name the server reports replaces the requested one, and a later attempt's name
    // overwrites an earlier attempt's.
    if (completion->model) usage.model = std::move(*completion->model);

    if (!completion->content) {
      if (attempt < max_attempts) continue;
      return Error::plain(
          "model gave no answer after " + std::to_string(attempt) +
          " attempts (finish reason: " + completion->finish_reason.value_or("none given") + ")");
    }
    std::optional<std::string> refused = check(*completion->content);
    if (!refused) {
      out.answer = std::move(*completion->content);
      return out;
    }
    if (attempt >= max_attempts) {
      return Error::plain("model answer rejected after " + std::to_string(attempt) +
                          " attempts: " + *refused);
    }
    messages.push_back({remote::ChatRole::assistant, std::move(*completion->content)});
    messages.push_back({remote::ChatRole::user, *refused + " Answer again."});
  }
}

}  // namespace corvane::analysis
