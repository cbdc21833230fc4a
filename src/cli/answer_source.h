// The answer source that analyze and run share: --prepare-only, or the model
// that --model names.
#pragma once

#include <optional>

#include "cli/command.h"
#include "core/analysis/analysis.h"
#include "core/remote/remote.h"
#include "core/result.h"

namespace corvane::cli {

// --prepare-only when given, else the model that --model names, its client
// (with its time-out and key checks) made into `client`, which the source
// then borrows. Fails with a usage error when neither is given. Fills
// `source` in place: g++ 12 reports a false maybe-uninitialized for a
// variant holding a string returned inside a Result.
Status choose_model_source(const Ask& ask, const Network& network, analysis::AnswerSource& source,
                           std::optional<remote::OpenRouterClient>& client);

}  // namespace corvane::cli
