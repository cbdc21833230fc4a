// Asking the model for one narration: at most two calls, the second only
// after a blank answer or one the answer gate refused.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/model.h"
#include "core/remote/remote.h"
#include "core/result.h"

namespace corvane::analysis {

// The accepted answer, exactly as received, and what the calls that led to
// it used, summed over every completion received.
struct ModelAnswer {
  std::string answer;
  ModelUsage usage;
};

// The gate's verdict on one answer: nullopt when it accepts it (the caller
// keeps what the gate made of it), else the reason it was refused, worded
// for the model.
using AnswerCheck = std::function<std::optional<std::string>(std::string_view answer)>;

// Sends `conversation` with `schema` until `check` accepts an answer, at most
// max_attempts times. A blank answer is asked again with the conversation
// unchanged; a refused one with the answer and "{reason} Answer again."
// appended. An error of the client (transport, time-out, HTTP status, answer
// shape) is returned at once, unchanged. Fails with "model gave no answer
// after {} attempts (finish reason: {})" or "model answer rejected after {}
// attempts: {}" when the last attempt fails so.
Result<ModelAnswer> ask_model(remote::OpenRouterClient& client,
                              const std::vector<ChatMessage>& conversation,
                              const remote::NamedSchema& schema, const AnswerCheck& check);

}  // namespace corvane::analysis
