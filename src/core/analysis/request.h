// The narration request: the two chat messages (system prompt, and a user
// message describing the session against the vocabulary with the trace
// TSV), the response schema "session_summary", and the two digests that
// identify a request (messages plus schema) and a prompt (prompt text plus
// schema text).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/model.h"
#include "core/json/json.h"
#include "core/trace/model.h"
#include "core/vocab/model.h"

namespace corvane::analysis {

// The name of the embedded prompt and of the response schema.
inline constexpr std::string_view builtin_prompt_name = "narrate";
inline constexpr std::string_view response_schema_name = "session_summary";

// The embedded response schema, parsed on first use with its stored key
// order; shared read-only for the rest of the process.
const json::Value& response_schema();

// The session text the statuses are looked up in: per row its label, a
// space and its effects' texts joined by spaces; rows joined by "\n";
// lower-cased.
std::string session_text(std::span<const trace::Action> rows);

// The user message's text: the app line, the present sections, the session
// context when it holds anything but white space, and the TSV.
std::string render_user_text(const vocab::Vocabulary& vocabulary, std::string_view app,
                             std::string_view context, std::span<const trace::Action> rows,
                             std::string_view tsv);

// The two messages [system, user]. Cannot fail.
std::vector<ChatMessage> render_user_message(std::string_view system_prompt,
                                             const vocab::Vocabulary& vocabulary,
                                             std::string_view app, std::string_view context,
                                             std::span<const trace::Action> rows,
                                             std::string_view tsv);

// Writes the messages as a list of {"role","content"} objects.
void serialize_messages(std::span<const ChatMessage> messages, json::Writer& out);

// SHA-256 of the compact [messages, schema] array, no newline.
std::string request_digest(std::span<const ChatMessage> messages, const json::Value& schema);

// The prompt digest: SHA-256 of the prompt text, 0x00, the embedded schema
// text as stored, 0x00; the name is carried beside it, not hashed.
artifact::PromptDigest prompt_digest(std::string_view name, std::string_view prompt_text);

}  // namespace corvane::analysis
