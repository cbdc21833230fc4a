// The OpenRouter chat-completions client: one request per call, the answer
// read strictly.
#include <array>
#include <cmath>
#include <string>
#include <utility>

#include "core/json/record.h"
#include "core/remote/remote.h"
#include "core/text/text.h"

namespace corvane::remote {
namespace {

// The switch covers all three roles; a value outside them falls back to "user".
std::string_view role_name(ChatRole role) {
  switch (role) {
    case ChatRole::system:
      return "system";
    case ChatRole::user:
      return "user";
    case ChatRole::assistant:
      return "assistant";
  }
  return "user";
}

// The array form of a record holds every field up to the last one without a
// default, and a shorter array fails before any field is read.
constexpr json::RecordOptions response_options() {
  json::RecordOptions options;
  options.short_first = true;
  return options;
}

// Every usage key is optional, so a missing one keeps the value from a default-constructed Usage.
constexpr json::Field<Usage> usage_fields[] = {
    {"prompt_tokens", json::into<&Usage::prompt_tokens>, json::Need::optional},
    {"completion_tokens", json::into<&Usage::completion_tokens>, json::Need::optional},
    {"cost", json::into<&Usage::cost>, json::Need::optional},
};
constexpr json::Record<Usage> usage_record{"Usage", usage_fields};

// Holds the message content and the choice's finish reason, so the choice record and the nested
// message record both write into the same object.
struct FirstChoice {
  std::optional<std::string> content;
  std::optional<std::string> finish_reason;
};

constexpr json::Field<FirstChoice> message_fields[] = {
    {"content", json::into<&FirstChoice::content>, json::Need::in_array}};
constexpr json::Record<FirstChoice> message_record{"ChoiceMessage", message_fields,
                                                   response_options()};

// The message object is read by a nested record into the same FirstChoice, and finish_reason may
// be missing.
constexpr json::Field<FirstChoice> choice_fields[] = {
    {"message", +[](const json::Value& v, const json::ReadContext& ctx,
                    FirstChoice& out) { return json::read_record(v, ctx, message_record, out); }},
    {"finish_reason", json::into<&FirstChoice::finish_reason>, json::Need::optional},
};
constexpr json::Record<FirstChoice> choice_record{"Choice", choice_fields};

// Every choice must have the right shape; only the first is used.
Status read_choices(const json::Value& v, const json::ReadContext& ctx, Completion& out) {
  // An empty choices array is not an error: content stays empty, and completion_content then
  // reports no content.
  Result<std::span<const json::Value>> choices = json::read_seq(v, ctx);
  if (!choices.ok()) return std::move(choices.error());
  for (std::size_t k = 0; k < choices->size(); ++k) {
    FirstChoice choice;
    Status s = json::read_record((*choices)[k], ctx, choice_record, choice);
    if (!s.ok()) return s;
    // Later choices are read only to check their shape and are then dropped.
    if (k == 0) {
      out.content = std::move(choice.content);
      out.finish_reason = std::move(choice.finish_reason);
    }
  }
  return ok_status();
}

// null: no usage reported.
Status read_usage(const json::Value& v, const json::ReadContext& ctx, Completion& out) {
  // A null usage resets the struct to defaults rather than failing.
  if (v.is_null()) {
    out.usage = Usage{};
    return ok_status();
  }
  return json::read_record(v, ctx, usage_record, out.usage);
}

// choices has no Need given, model and usage have theirs; the whole response uses
// response_options.
constexpr json::Field<Completion> response_fields[] = {
    {"choices", read_choices},
    {"model", json::into<&Completion::model>, json::Need::in_array},
    {"usage", read_usage, json::Need::optional},
};
constexpr json::Record<Completion> response_record{"Response", response_fields, response_options()};

Result<Completion> read_response(const json::Value& v, const json::ReadContext& ctx) {
  Completion completion;
  Status read = json::read_record(v, ctx, response_record, completion);
  if (!read.ok()) return std::move(read.error());
  // An answer of white space only is no answer.
  if (completion.content && text::trim_unicode_space(*completion.content).empty())
    completion.content.reset();
  return completion;
}

}  // namespace

OpenRouterClient make_openrouter_client(std::string_view api_base, std::string api_key,
                                        std::string model, HttpClient client) {
  while (!api_base.empty() && api_base.back() == '/') api_base.remove_suffix(1);
  return OpenRouterClient{std::string(api_base), std::move(api_key), std::move(model),
                          std::move(client)};
}

// Order matters for errors: the zero-timeout check comes first, then client creation, and only
// then is OPENROUTER_API_KEY read.
Result<OpenRouterClient> new_openrouter_client(std::string_view api_base, std::string_view model,
                                               std::uint64_t timeout_seconds) {
  if (timeout_seconds == 0) return Error::plain("timeout must be positive");
  Result<HttpClient> client = new_http_client(timeout_seconds);
  if (!client.ok()) return std::move(client.error());
  Result<std::string> key = required_env("OPENROUTER_API_KEY");
  if (!key.ok()) return std::move(key.error());
  return make_openrouter_client(api_base, std::move(key.value()), std::string(model),
                                std::move(client.value()));
}

// With a schema the request asks for strict json_schema output under the schema's name, otherwise
// for json_object mode; provider options require_parameters and zdr, and usage inclusion, are
// always set to true.
std::string chat_request_body(std::string_view model, const std::vector<ChatMessage>& messages,
                              const NamedSchema* schema) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("model");
  w.string(model);
  w.key("messages");
  w.begin_array();
  for (const ChatMessage& message : messages) {
    w.begin_object();
    w.key("role");
    w.string(role_name(message.role));
    w.key("content");
    w.string(message.content);
    w.end_object();
  }
  w.end_array();
  w.key("response_format");
  w.begin_object();
  w.key("type");
  if (schema != nullptr) {
    w.string("json_schema");
    w.key("json_schema");
    w.begin_object();
    w.key("name");
    w.string(schema->name);
    w.key("strict");
    w.boolean(true);
    w.key("schema");
    // The schema value is written as JSON in place, not as a quoted string.
    w.value(schema->schema);
    w.end_object();
  } else {
    w.string("json_object");
  }
  w.end_object();
  w.key("provider");
  w.begin_object();
  w.key("require_parameters");
  w.boolean(true);
  w.key("zdr");
  w.boolean(true);
  w.end_object();
  w.key("usage");
  w.begin_object();
  w.key("include");
  w.boolean(true);
  w.end_object();
  w.end_object();
  (void)w.finish();  // writing into memory cannot fail
  return out;
}

// Parse failures and shape failures both get the same context message.
Result<Completion> parse_completion(std::string_view text) {
  const json::ReadOptions options = json::ReadOptions::for_records();
  Result<json::Value> value = json::parse(text, options);
  if (!value.ok()) {
    return json_error_context(std::move(value.error()),
                              "completion response has an unexpected shape");
  }
  Result<Completion> completion = read_response(*value, json::ReadContext::of_text(text));
  if (!completion.ok()) {
    return json_error_context(std::move(completion.error()),
                              "completion response has an unexpected shape");
  }
  return completion;
}

// The body is always present here, so send_request makes this a POST with a JSON content type.
Result<Completion> chat_completion(OpenRouterClient& client,
                                   const std::vector<ChatMessage>& messages,
                                   const NamedSchema* schema) {
  const std::string body = chat_request_body(client.model, messages, schema);
  Result<std::string> answer =
      send_request_text(client.client, client.api_base + "/chat/completions", client.api_key, body);
  if (!answer.ok()) return std::move(answer.error());
  return parse_completion(*answer);
}

// Takes the completion by value so the content can be moved out.
Result<std::string> completion_content(Completion completion) {
  if (!completion.content) {
    return Error::plain("completion has no content (finish reason: " +
                        completion.finish_reason.value_or("none given") + ")");
  }
  return std::move(*completion.content);
}

// A non-finite cost is written as null, since JSON has no number for NaN or infinity.
json::Value usage_to_value(const Usage& usage) {
  json::Value out = json::Value::object();
  out.append("prompt_tokens", json::Value::u64(usage.prompt_tokens));
  out.append("completion_tokens", json::Value::u64(usage.completion_tokens));
  out.append("cost",
             std::isfinite(usage.cost) ? json::Value::f64(usage.cost) : json::Value::null());
  return out;
}

}  // namespace corvane::remote
