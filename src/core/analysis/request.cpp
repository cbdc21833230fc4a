/*
 * Builds the narration request for the model. Gesture rows and visited surfaces in the trace
 * decide which vocabulary surfaces and features the user message lists. The lower-cased session
 * text decides which statuses it lists, while every glossary term is always included.
 * render_user_text joins these sections with the app line, any context and the trace TSV.
 * render_user_message pairs that text with the system prompt. request_digest hashes the serialized
 * messages together with the response schema, which is parsed once into a function-local static.
 */
#include "core/analysis/request.h"

#include <cstdlib>
#include <string>
#include <unordered_set>

#include "core/prompts/prompts.h"
#include "core/text/lower_case.h"
#include "core/text/unicode_space.h"
#include "core/trace/render.h"

namespace corvane::analysis {
namespace {

using trace::Action;
using trace::DetailKind;

// Only click, dblclick, contextmenu and input rows count as gestures. Only gestures contribute
// cited features, while any row with a surface counts as a visit.
bool is_gesture(const Action& row) {
  switch (trace::detail_kind(row.detail)) {
    case DetailKind::click:
    case DetailKind::dblclick:
    case DetailKind::contextmenu:
    case DetailKind::input:
      return true;
    default:
      return false;
  }
}

// The first app whose name matches gives the audience. If no app matches, the result is empty and
// the app line ends after " — ".
std::string_view app_audience(const vocab::Vocabulary& vocabulary, std::string_view app) {
  for (const auto& [name, entry] : vocabulary.apps) {
    if (name == app) return entry.audience;
  }
  return {};
}

// A section with no lines is left out entirely, title included. Each section that is present
// starts after a blank line.
void append_section(std::string& out, std::string_view title, const std::string& lines) {
  if (lines.empty()) return;
  out += "\n\n";
  out += title;
  out += ":\n";
  out += lines;
}

// A newline goes only between lines. Callers may append more text to the line they just started.
void append_line(std::string& lines, std::string_view line_start) {
  if (!lines.empty()) lines += '\n';
  lines += line_start;
}

}  // namespace

const json::Value& response_schema() {
  // The lambda runs once, on first call. C++ guarantees that initialization of a function-local
  // static happens once even under concurrent calls.
  static const json::Value schema = [] {
    Result<json::Value> parsed = json::parse(prompts::response_schema_text());
    // The schema is part of the program; a text that does not parse is a
    // build fault, not an input error.
    if (!parsed.ok()) std::abort();
    return std::move(parsed).value();
  }();
  return schema;
}

// Each row contributes its target text, or nothing when it has none, then a space and its effect
// texts separated by spaces. For example, a row with target "Save" and effects whose texts are "A"
// and "B" gives "save a b".
std::string session_text(std::span<const Action> rows) {
  std::string text;
  bool first_row = true;
  for (const Action& row : rows) {
    if (!first_row) text += '\n';
    first_row = false;
    text += trace::detail_target_text(row.detail).value_or(std::string());
    text += ' ';
    bool first_effect = true;
    for (const trace::Effect& effect : row.effects) {
      if (!first_effect) text += ' ';
      first_effect = false;
      text += trace::effect_text(effect);
    }
  }
  return corvane::text::lower_case(text);
}

std::string render_user_text(const vocab::Vocabulary& vocabulary, std::string_view app,
                             std::string_view context, std::span<const Action> rows,
                             std::string_view tsv) {
  // Both sets hold string_views into the rows' data, so they must not outlive `rows`.
  std::unordered_set<std::string_view> cited_features;
  std::unordered_set<std::string_view> visited_surfaces;
  for (const Action& row : rows) {
    if (is_gesture(row)) {
      const trace::NodeTarget* target = trace::node_target_of(row.detail);
      if (target != nullptr && target->feature) cited_features.insert(*target->feature);
    }
    if (row.surface) visited_surfaces.insert(*row.surface);
  }

  std::string out = "App: ";
  out += app;
  out += " — ";
  out += app_audience(vocabulary, app);

  std::string lines;
  // Surfaces appear in vocabulary order and must belong to this app and have been visited. A
  // non-empty purpose is appended after " — ".
  for (const vocab::Surface& surface : vocabulary.surfaces) {
    if (surface.app != app || !visited_surfaces.contains(surface.id)) continue;
    append_line(lines, "- " + surface.id + " (" + surface.route + "): " + surface.name);
    if (surface.purpose && !surface.purpose->empty()) lines += " — " + *surface.purpose;
  }
  append_section(out, "Surfaces visited in this session", lines);

  lines.clear();
  for (const vocab::Feature& feature : vocabulary.features) {
    if (!cited_features.contains(feature.id)) continue;
    append_line(lines, "- " + feature.id + ": " + feature.name);
    if (feature.note && !feature.note->empty()) lines += " (" + *feature.note + ")";
  }
  append_section(out, "Features seen in this session", lines);

  lines.clear();
  // Every glossary term is listed whether or not the session mentions it. UI labels are appended
  // only when the list is non-empty.
  for (const vocab::Term& term : vocabulary.terms) {
    append_line(lines, "- " + term.term + ": " + term.means);
    if (term.ui_labels && !term.ui_labels->empty()) {
      lines += " [shown as: ";
      for (std::size_t i = 0; i < term.ui_labels->size(); ++i) {
        if (i > 0) lines += ", ";
        lines += (*term.ui_labels)[i];
      }
      lines += "]";
    }
  }
  append_section(out, "Glossary", lines);

  lines.clear();
  const std::string session = session_text(rows);
  // A status is listed when its lower-cased label occurs anywhere in the session text as a
  // substring. For example, label "Done" matches inside "abandoned". Statuses with no label or an
  // empty label are skipped.
  for (const vocab::Status& status : vocabulary.statuses) {
    if (!status.label || status.label->empty()) continue;
    if (session.find(corvane::text::lower_case(*status.label)) == std::string::npos) continue;
    append_line(lines, "- " + status.kind + ": \"" + *status.label + "\" = " + status.value);
  }
  append_section(out, "Statuses visible in this session", lines);

  // The context is appended only when trimming Unicode white space leaves something. The trace
  // always comes last.
  if (!corvane::text::trim_unicode_space(context).empty()) {
    out += "\n\nSession: ";
    out += context;
  }
  out += "\n\nTrace:\n";
  out += tsv;
  return out;
}

std::vector<ChatMessage> render_user_message(std::string_view system_prompt,
                                             const vocab::Vocabulary& vocabulary,
                                             std::string_view app, std::string_view context,
                                             std::span<const Action> rows, std::string_view tsv) {
  // The order is always system, then user.
  std::vector<ChatMessage> messages;
  messages.push_back(ChatMessage{Role::system, std::string(system_prompt)});
  messages.push_back(
      ChatMessage{Role::user, render_user_text(vocabulary, app, context, rows, tsv)});
  return messages;
}

void serialize_messages(std::span<const ChatMessage> messages, json::Writer& out) {
  out.begin_array();
  for (const ChatMessage& message : messages) {
    out.begin_object();
    out.key("role");
    // The role's underlying value indexes role_names, so that table must follow the Role
    // enumerator order.
    out.string(role_names[static_cast<std::size_t>(message.role)]);
    out.key("content");
    out.string(message.content);
    out.end_object();
  }
  out.end_array();
}

// The hashed value is a two-element array: the messages array, then the schema.
std::string request_digest(std::span<const ChatMessage> messages, const json::Value& schema) {
  artifact::DigestSink sink;
  {
    json::Writer writer(sink);
    writer.begin_array();
    serialize_messages(messages, writer);
    writer.value(schema);
    writer.end_array();
    // Hashing into memory cannot fail.
    (void)writer.finish();
  }
  return sink.finish();
}

// The prompt text is paired with the stored schema text rather than with the parsed schema, so the
// exact schema bytes affect this digest.
artifact::PromptDigest prompt_digest(std::string_view name, std::string_view prompt_text) {
  return artifact::digest_prompt(name, {prompt_text, prompts::response_schema_text()});
}

}  // namespace corvane::analysis
