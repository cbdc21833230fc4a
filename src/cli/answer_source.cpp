/*
 * Picks the answer source in a fixed order: prepare-only first, even when a model is named, then
 * the model's client.
 */
#include "cli/answer_source.h"

#include <utility>

#include "cli/report.h"

namespace corvane::cli {

Status choose_model_source(const Ask& ask, const Network& network, analysis::AnswerSource& source,
                           std::optional<remote::OpenRouterClient>& client) {
  if (ask.prepare_only) {
    source = analysis::PrepareOnly{};
    return Done{};
  }
  if (!ask.model) {
    return usage_error("--model is required unless --response or --prepare-only is given");
  }
  Result<remote::OpenRouterClient> made =
      remote::new_openrouter_client(ask.openrouter_url, *ask.model, network.timeout);
  if (!made.ok()) return std::move(made).error();
  client.emplace(std::move(made).value());
  // The source keeps a pointer into the caller's optional, so `client` must outlive the source and
  // must not be reset while the source is used.
  source = analysis::AskModel{&*client};
  return Done{};
}

}  // namespace corvane::cli
