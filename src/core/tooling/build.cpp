// `vocab build`: reading the config and the sources in a fixed order of
// failures, obtaining the vocabulary, and writing the snapshot.
#include "core/tooling/build.h"

#include <utility>

#include "core/artifact/artifact.h"
#include "core/prompts/prompts.h"
#include "core/remote/remote.h"
#include "core/utf8/utf8.h"
#include "core/vocab/vocab.h"

namespace corvane::tooling {

namespace {

// The config and the sources as read, kept until the snapshot is written.
struct BuildInputs {
  // The raw bytes are kept because the provenance digest is taken over them, not over the parsed
  // value.
  std::string config_bytes;
  json::Value config;
  // These apps are checked against the vocabulary's apps once the vocabulary is obtained.
  vocab::AppMap config_apps;
  std::vector<ReadSource> sources;
  // There is one digest per source, in the same order: the name and the SHA-256 hex of its text.
  std::vector<vocab::SourceDigest> source_digests;
};

Result<ReadSource> read_source(std::string_view path) {
  Result<std::string> bytes = artifact::read_path_or_stdin(path);
  if (!bytes.ok()) return std::move(bytes.error());
  // The read comes first: a path without a file name ("..", "/") names a
  // directory, and reading it has already failed.
  Result<std::string> name = source_file_name(path);
  if (!name.ok()) return std::move(name.error());
  // A source with any UTF-8 fault is rejected by its file name, not its full path.
  if (artifact::find_utf8_fault(bytes.value())) return source_not_utf8(name.value());
  return ReadSource{std::move(name.value()), std::move(bytes.value())};
}

// Steps that every build takes, whatever the vocabulary comes from: the
// config, its apps, and every source, each failing in that order.
Result<BuildInputs> read_inputs(const VocabBuildOptions& options) {
  BuildInputs inputs;
  // Failures come in this order: config read, config parse, apps, then each source in turn. The
  // first one returns, and no later step runs.
  Result<std::string> config_bytes = artifact::read_path_or_stdin(options.config);
  if (!config_bytes.ok()) return std::move(config_bytes.error());
  inputs.config_bytes = std::move(config_bytes.value());
  Result<json::Value> config = parse_product_config(inputs.config_bytes);
  if (!config.ok()) return std::move(config.error());
  inputs.config = std::move(config.value());
  Result<vocab::AppMap> apps = read_config_apps(inputs.config);
  if (!apps.ok()) return std::move(apps.error());
  inputs.config_apps = std::move(apps.value());

  inputs.sources.reserve(options.sources.size());
  for (const std::string& path : options.sources) {
    Result<ReadSource> source = read_source(path);
    if (!source.ok()) return std::move(source.error());
    inputs.sources.push_back(std::move(source.value()));
  }
  // Digests are taken only once every source has been read, so a failing source leaves none.
  inputs.source_digests.reserve(inputs.sources.size());
  for (const ReadSource& source : inputs.sources) {
    inputs.source_digests.push_back({source.name, artifact::sha256_hex(source.text)});
  }
  return inputs;
}

json::Value candidate_generator() {
  json::Value generator = json::Value::object();
  generator.append("mode", json::Value::string("validated_candidate"));
  return generator;
}

json::Value model_generator(std::string_view requested_model,
                            const remote::Completion& completion) {
  json::Value generator = json::Value::object();
  generator.append("mode", json::Value::string("model"));
  generator.append("requested_model", json::Value::string(requested_model));
  // A completion with no model name records null.
  generator.append("model",
                   completion.model ? json::Value::string(*completion.model) : json::Value::null());
  generator.append("usage", remote::usage_to_value(completion.usage));
  // The digest of the system prompt records which prompt produced the vocabulary.
  generator.append("prompt", prompt_digest_to_value(vocabulary_prompt_digest()));
  return generator;
}

// Asks the model once for the vocabulary: no retry, and a blank answer
// fails at once.
Result<vocab::Vocabulary> ask_model(remote::OpenRouterClient& client, std::string_view model,
                                    const BuildInputs& inputs, json::Value& generator) {
  Result<remote::Completion> completion = remote::chat_completion(
      client, build_vocabulary_messages(inputs.config, inputs.sources), nullptr);
  if (!completion.ok()) return std::move(completion.error());
  // The generator is filled before the content check; if that check fails, the caller returns the
  // error and drops it.
  generator = model_generator(model, completion.value());
  Result<std::string> content = remote::completion_content(std::move(completion.value()));
  if (!content.ok()) return std::move(content.error());
  // A parse failure is reported as an answer that is not JSON.
  return parse_model_vocabulary(content.value());
}

}  // namespace

Result<json::Value> parse_product_config(std::string_view bytes) {
  vocab::YamlOptions options;
  // An empty config is no document at all, which the config may not be.
  options.require_document = true;
  Result<json::Value> config = vocab::read_yaml_or_json(bytes, options);
  if (!config.ok()) return config_not_yaml_json_error(std::move(config.error()));
  return config;
}

Result<vocab::AppMap> read_config_apps(const json::Value& config) {
  // A config that is not an object, or has no "apps", passes null, and read_apps decides whether
  // that is accepted.
  const json::Value* apps = config.is_object() ? config.find("apps") : nullptr;
  Result<vocab::AppMap> read = vocab::read_apps(apps ? *apps : json::Value::null());
  if (!read.ok()) return vocab::config_apps_error(std::move(read.error()));
  return read;
}

Status apps_match(const vocab::AppMap& vocabulary_apps, const vocab::AppMap& config_apps) {
  bool same = vocabulary_apps.size() == config_apps.size();
  // Order does not matter: each vocabulary app is looked up by name in the config and must compare
  // equal, and the loop stops at the first mismatch.
  for (std::size_t i = 0; same && i < vocabulary_apps.size(); ++i) {
    const auto& [name, app] = vocabulary_apps[i];
    const vocab::App* other = vocab::find_app(config_apps, name);
    same = other != nullptr && *other == app;
  }
  if (!same) return vocab::apps_differ_error();
  return ok_status();
}

Result<vocab::Vocabulary> parse_model_vocabulary(std::string_view answer) {
  Result<json::Value> document = json::parse(answer);
  if (!document.ok()) return vocab::answer_not_json_error(std::move(document.error()));
  return vocab::vocabulary_from_document(std::move(document.value()));
}

std::string_view vocabulary_prompt_text() { return prompts::vocabulary_prompt_text(); }

artifact::PromptDigest vocabulary_prompt_digest() {
  // The digest covers the name "vocabulary" and one text, the system prompt.
  return artifact::digest_prompt("vocabulary", {vocabulary_prompt_text()});
}

json::Value prompt_digest_to_value(const artifact::PromptDigest& digest) {
  json::Value value = json::Value::object();
  value.append("name", json::Value::string(digest.name));
  value.append("sha256", json::Value::string(digest.sha256));
  return value;
}

std::vector<remote::ChatMessage> build_vocabulary_messages(const json::Value& config,
                                                           std::span<const ReadSource> sources) {
  // The system message is the prompt, and the user message carries the config and the sources.
  return {{remote::ChatRole::system, std::string(vocabulary_prompt_text())},
          {remote::ChatRole::user, vocabulary_user_message(config, sources)}};
}

std::string vocabulary_user_message(const json::Value& config,
                                    std::span<const ReadSource> sources) {
  // The config is shown as JSON even when it was read as YAML. Each source follows as "\nFile:
  // name\n", its text, then "\n".
  std::string message = "Config:\n" + json::to_string(config) + "\nSources:\n";
  for (const ReadSource& source : sources) {
    message += "\nFile: ";
    message += source.name;
    message += '\n';
    message += source.text;
    message += '\n';
  }
  return message;
}

Error source_not_utf8(std::string_view name) {
  return Error::plain("source " + std::string(name) + " is not UTF-8");
}

Error config_not_yaml_json_error(Error yaml_error) {
  return std::move(yaml_error).with_context("config is not YAML/JSON");
}

Result<std::string> source_file_name(std::string_view path) {
  // The last component that is a name. Empty components and "." are no
  // components at all ("a/./" ends in "a"); ".." and the root have no name.
  std::string_view last;
  std::size_t at = 0;
  // Using <= reads a final empty component too: "docs/./" yields "docs", ".", "" and keeps "docs",
  // while "a/.." keeps "..".
  while (at <= path.size()) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view component = path.substr(at, slash - at);
    if (!component.empty() && component != ".") last = component;
    at = slash + 1;
  }
  // last is empty for an empty path, one made only of slashes, or one made only of "." components.
  if (last.empty() || last == "..") return Error::plain("source path has no file name");
  return utf8::lossy(last);
}

Status vocab_build(const VocabBuildOptions& options) {
  // The model client comes first, before any file is read, so that a bad
  // time-out or a missing key fails at once. A candidate needs no client.
  std::optional<remote::OpenRouterClient> client;
  // A client is made only when there is no candidate and a model is given.
  if (!options.candidate && options.model) {
    Result<remote::OpenRouterClient> made = remote::new_openrouter_client(
        options.openrouter_url, *options.model, options.timeout_seconds);
    if (!made.ok()) return std::move(made.error());
    client.emplace(std::move(made.value()));
  }
  // Inputs are read in every mode, before any candidate file, so config and source errors come
  // first.
  Result<BuildInputs> inputs = read_inputs(options);
  if (!inputs.ok()) return std::move(inputs.error());

  vocab::Vocabulary vocabulary;
  json::Value generator;
  if (options.candidate) {
    Result<std::string> bytes = artifact::read_path_or_stdin(*options.candidate);
    if (!bytes.ok()) return std::move(bytes.error());
    Result<vocab::Vocabulary> candidate = vocab::parse_vocabulary_text(bytes.value());
    if (!candidate.ok()) return std::move(candidate.error());
    vocabulary = std::move(candidate.value());
    generator = candidate_generator();
  } else if (!options.model) {
    return Error::plain("--model is required without --candidate");
  } else {
    // client is set here, because this branch needs the same condition under which it was made.
    Result<vocab::Vocabulary> answered = ask_model(*client, *options.model, *inputs, generator);
    if (!answered.ok()) return std::move(answered.error());
    vocabulary = std::move(answered.value());
  }

  // In either mode, the vocabulary's apps must match the config's apps before anything is written.
  Status same_apps = apps_match(vocabulary.apps, inputs->config_apps);
  if (!same_apps.ok()) return same_apps;

  vocab::VocabularyProvenance provenance;
  // The config digest is taken over the bytes as read.
  provenance.config_digest = artifact::sha256_hex(inputs->config_bytes);
  provenance.source_revision = options.source_revision;
  provenance.sources = std::move(inputs->source_digests);
  provenance.generator = std::move(generator);
  vocab::VocabularySnapshotArtifact snapshot =
      vocab::new_vocabulary_snapshot(std::move(vocabulary), std::move(provenance));
  std::optional<std::string_view> out;
  if (options.out) out = *options.out;
  // The returned text is not used; only success or failure matters here.
  Result<std::string> written = vocab::write_vocabulary_snapshot(snapshot, out);
  if (!written.ok()) return std::move(written.error());
  return ok_status();
}

}  // namespace corvane::tooling
