// The vocab pipelines: build, check and extract.
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cli/pipelines.h"
#include "core/tooling/tooling.h"

namespace corvane::cli {

namespace {

// Turns an optional --out path into its string form. An absent path stays nullopt.
std::optional<std::string> out_path(const Output& output) {
  if (!output.out) return std::nullopt;
  return output.out->string();
}

Status vocab_build_command(VocabBuildArgs args) {
  tooling::VocabBuildOptions options;
  options.config = args.config.string();
  // Source paths are passed as strings in command-line order.
  for (const Path& source : args.sources) options.sources.push_back(source.string());
  if (args.candidate) options.candidate = args.candidate->string();
  options.model = std::move(args.model);
  options.source_revision = std::move(args.source_revision);
  options.openrouter_url = std::move(args.openrouter_url);
  options.timeout_seconds = args.network.timeout;
  options.out = out_path(args.output);
  // options is complete here; the build itself, and any network use, happens inside vocab_build.
  return tooling::vocab_build(options);
}

Status vocab_check_command(VocabCheckArgs args) {
  tooling::VocabCheckOptions options;
  options.vocab = args.vocab.vocab.string();
  if (args.extract) options.extract = args.extract->string();
  options.strict = args.strict;
  options.out = out_path(args.output);
  return tooling::vocab_check(options);
}

// The app's source read into the extract, published to --out or standard
// output.
Status vocab_extract_command(VocabExtractArgs args) {
  // getenv returns null when NODE_PATH is unset. In that case an empty string is handed to
  // node_path_from, so the resolver is built either way.
  const char* node_path = std::getenv("NODE_PATH");
  Result<tooling::VocabularyExtract> extract = tooling::extract_app(
      args.app, args.root.native(), args.routes.native(),
      tooling::ModuleResolver::node_path_from(node_path != nullptr ? node_path : ""));
  // The error is taken from the moved Result, and nothing is published when extraction fails.
  if (!extract.ok()) return std::move(extract.error());
  const std::optional<std::string> out = out_path(args.output);
  std::optional<std::string_view> target;
  // target views the string owned by out, which lives until publish returns. With no --out, target
  // stays nullopt.
  if (out) target = *out;
  return tooling::publish_vocabulary_extract(*extract, target);
}

}  // namespace

// Tries build first, then check. Whatever is left must be extract, and it is read with std::get
// from the moved variant.
Status vocab_command(VocabCommand command) {
  if (auto* build = std::get_if<VocabBuildArgs>(&command)) {
    return vocab_build_command(std::move(*build));
  }
  if (auto* check = std::get_if<VocabCheckArgs>(&command)) {
    return vocab_check_command(std::move(*check));
  }
  return vocab_extract_command(std::get<VocabExtractArgs>(std::move(command)));
}

}  // namespace corvane::cli
