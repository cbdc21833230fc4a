// `vocab build`: a vocabulary snapshot from a product config and source
// files, with the vocabulary taken from a candidate file (validated and
// packaged) or from one model call, and a record of where it came from.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/artifact/digest.h"
#include "core/json/json.h"
#include "core/remote/remote.h"
#include "core/result.h"
#include "core/vocab/model.h"

namespace corvane::tooling {

// The inputs of one `vocab build`; "-" as an input path is standard input.
struct VocabBuildOptions {
  std::string config;
  std::vector<std::string> sources;  // in the order given
  std::optional<std::string> candidate;
  std::optional<std::string> model;
  std::optional<std::string> source_revision;
  std::string openrouter_url;
  std::uint64_t timeout_seconds = 120;
  std::optional<std::string> out;  // absent: standard output
};

// One source file as read: its file name (lossily made UTF-8) and its text.
struct ReadSource {
  std::string name;
  std::string text;
};

// The product config's bytes read as YAML or JSON (an empty text is no
// config). Fails with "config is not YAML/JSON" over the reader's error.
Result<json::Value> parse_product_config(std::string_view bytes);

// The "apps" of a product config (a config that is not a mapping has none),
// in document order. Fails with "config must define apps" over the reader's
// error.
Result<vocab::AppMap> read_config_apps(const json::Value& config);

// Succeeds when both maps hold the same apps with equal fields, in any
// order; else fails with "vocabulary apps differ from the config's".
Status apps_match(const vocab::AppMap& vocabulary_apps, const vocab::AppMap& config_apps);

// The model's answer read as JSON (not YAML) and then as a vocabulary
// document, plain or snapshot. Fails with "model vocabulary is not JSON"
// over the JSON reader's error, or with the vocabulary's own error.
Result<vocab::Vocabulary> parse_model_vocabulary(std::string_view answer);

// The embedded vocabulary prompt (the system message of the model request),
// valid for the whole process.
std::string_view vocabulary_prompt_text();

// The prompt's digest: name "vocabulary", SHA-256 of its text and one 0x00.
artifact::PromptDigest vocabulary_prompt_digest();

// The digest as the object {"name", "sha256"}.
json::Value prompt_digest_to_value(const artifact::PromptDigest& digest);

// The two messages of the model request: the prompt as the system message,
// then vocabulary_user_message.
std::vector<remote::ChatMessage> build_vocabulary_messages(const json::Value& config,
                                                           std::span<const ReadSource> sources);

// The user message of the model request: the config as compact JSON, then
// every source under its name, texts as read.
std::string vocabulary_user_message(const json::Value& config, std::span<const ReadSource> sources);

// "source {name} is not UTF-8"
Error source_not_utf8(std::string_view name);

// The YAML reader's error under "config is not YAML/JSON".
Error config_not_yaml_json_error(Error yaml_error);

// The final component of a source path as text: "-" for standard input,
// invalid UTF-8 replaced by U+FFFD. Fails with "source path has no file
// name" for a path ending in "..", ".", "/" or nothing.
Result<std::string> source_file_name(std::string_view path);

// Runs the build and writes the snapshot to `out` or standard output.
// Nothing is written when any step before the writing fails.
Status vocab_build(const VocabBuildOptions& options);

}  // namespace corvane::tooling
