/*
 * Turns console-plugin and network-plugin payloads into effects, action rows and error_after
 * flags, and counts what browser extensions caused instead of reporting it. A console error first
 * has its "payload", "trace" and "stack" searched for an extension URL. A network payload is
 * walked with next_network_request, and each kept request is attributed before a failure adds its
 * flag and net_error row. Both paths give attribute_effect the effect time relative to t0 and the
 * absolute time used for window lookup.
 */
#include "core/trace/compiler/plugins.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/replay/replay.h"
#include "core/text/js_number.h"
#include "core/text/js_text.h"
#include "core/trace/compiler/context.h"
#include "core/trace/compiler/coverage.h"
#include "core/trace/compiler/network.h"
#include "core/trace/compiler/tab.h"

namespace corvane::trace::compiler {

namespace {

// The longest console message a row shows, in UTF-16 units.
constexpr std::size_t console_message_units = 160;

void add_flag(std::vector<SignalKind>& flags, SignalKind flag) {
  // Linear search keeps each flag at most once, in the order it was first added.
  if (std::find(flags.begin(), flags.end(), flag) == flags.end()) flags.push_back(flag);
}

}  // namespace

std::optional<std::string> find_extension_url(const json::Value& value) {
  // An explicit stack instead of recursion, so deeply nested payloads cannot overflow the call
  // stack.
  std::vector<const json::Value*> pending{&value};
  while (!pending.empty()) {
    const json::Value* next = pending.back();
    pending.pop_back();
    if (next->is_string()) {
      // Non-string scalars are skipped; the first string naming an extension ends the search.
      if (std::optional<std::string_view> name = replay::extension_of_url(next->as_string())) {
        return std::string(*name);
      }
    } else if (next->is_array()) {
      // Last to first, so the first item comes off next.
      const std::span<const json::Value> items = next->items();
      for (auto it = items.rbegin(); it != items.rend(); ++it) pending.push_back(&*it);
    } else if (next->is_object()) {
      const std::span<const json::Member> members = next->members();
      // Only member values are searched, never keys, in the members' order.
      for (auto it = members.rbegin(); it != members.rend(); ++it) pending.push_back(&it->value);
    }
  }
  return std::nullopt;
}

std::optional<std::string> first_extension_in_keys(std::initializer_list<std::string_view> keys,
                                                   const json::Value& object) {
  // A non-object gives nothing.
  if (!object.is_object()) return std::nullopt;
  for (std::string_view key : keys) {
    const json::Value* value = object.find(key);
    if (value == nullptr) continue;
    // An earlier key's hit wins even when a later key would name a different extension.
    if (std::optional<std::string> name = find_extension_url(*value)) return name;
  }
  return std::nullopt;
}

std::string console_error_message(const json::Value* payload) {
  std::string text;
  // A missing or null payload gives an empty text, and the caller then makes nothing.
  if (payload == nullptr || payload->is_null()) {
    return text;
  } else if (payload->is_array()) {
    bool first = true;
    for (const json::Value& item : payload->items()) {
      if (!first) text += ' ';
      first = false;
      // Example: ["failed", 404] gives "failed 404"; the space goes before every item but the
      // first, so an empty item still leaves its space.
      text += text::js_string_of_value(item);
    }
  } else {
    text = text::js_string_of_value(*payload);
  }
  // Whitespace is squeezed before the cut, so the 160 units count the squeezed text.
  return text::js_substring(text::squeeze_js_whitespace(text), 0, console_message_units);
}

void handle_console_plugin(CompilerContext& context, TabState& tab,
                           const recording::EventView& view, const json::Value& payload) {
  if (!payload.is_object()) return;
  const json::Value* level = payload.find("level");
  // Only the exact string "error" passes; other levels and a non-string level are ignored.
  if (level == nullptr || !level->is_string() || level->as_string() != "error") return;
  // An extension's errors are not the product's.
  if (std::optional<std::string> extension =
          first_extension_in_keys({"payload", "trace", "stack"}, payload)) {
    count_capped(context.coverage.extensions, *extension);
    return;
  }
  std::string message = console_error_message(payload.find("payload"));
  // A message that is empty after squeezing makes no effect, flag or row.
  if (message.empty()) return;

  const double t = view.timestamp;
  Effect effect;
  effect.at = finite_difference(t, context.t0());
  effect.visible = false;
  effect.kind = ConsoleEffect{"error", message};
  // Passed false, where the network handler passes true for responses that outlive their window.
  attribute_effect(tab, std::move(effect), false, context.actions, t);
  // Console errors are attributed only while the window is open: unlike a
  // response, the message is logged when it happens.
  if (tab.window.get().is_live() && tab.window.get().contains(t)) {
    add_flag(tab.window.edit().pending_flags, SignalKind::error_after);
  }
  // The row is appended whether or not a window was open.
  context.actions.push_back(
      make_action_row(tab, ConsoleErrorDetail{std::move(message)}, context.t0(), t));
}

void handle_network_plugin(CompilerContext& context, TabState& tab,
                           const recording::EventView& view, const json::Value& payload) {
  if (!payload.is_object()) return;
  const json::Value* requests = payload.find("requests");
  // A missing or non-array "requests" makes nothing.
  if (requests == nullptr || !requests->is_array()) return;
  NetworkRequestCursor cursor;
  cursor.requests = requests->items();
  cursor.extensions = &context.coverage.extensions;
  cursor.telemetry = context.matcher().telemetry();
  // Entries without their own timing take the plugin event's time.
  cursor.default_at = view.timestamp;
  std::vector<NetworkRequest> kept;
  // All kept requests are read into kept before any is attributed or any row is appended.
  while (std::optional<NetworkRequest> request = next_network_request(cursor)) {
    kept.push_back(std::move(*request));
  }

  for (NetworkRequest& request : kept) {
    Effect effect;
    effect.at = finite_difference(request.at, context.t0());
    effect.visible = false;
    // path is copied here because it is moved into the net_error row below.
    effect.kind = RequestEffect{request.path, request.status, request.ms};
    // A response often arrives after its gesture's window closed; its start
    // still says which gesture made it.
    attribute_effect(tab, std::move(effect), true, context.actions, request.at);
    // A missing status or one below 400 stops after the effect: 404 goes on, 302 does not.
    if (!request.status || *request.status < 400) continue;
    // Looked up at the request's start, the time the effect was attributed at; an owner that is
    // neither an open window nor a row gets no flag, but the net_error row is still made.
    const ReactionOwner owner = find_reaction_owner(tab, true, request.at);
    if (owner.kind == ReactionOwner::Kind::open_window) {
      add_flag(tab.window.edit().pending_flags, SignalKind::error_after);
    } else if (owner.kind == ReactionOwner::Kind::row) {
      add_flag(context.actions[owner.row].flags, SignalKind::error_after);
    }
    context.actions.push_back(make_action_row(
        tab, NetErrorDetail{*request.status, std::move(request.path)}, context.t0(), request.at));
  }
}

}  // namespace corvane::trace::compiler
