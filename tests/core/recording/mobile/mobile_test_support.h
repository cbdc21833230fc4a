// Helpers of the mobile tests: loading recordings, decoding all their events
// in order, and a readable outline of DOM trees for golden comparisons.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.h"
#include "core/recording/event.h"
#include "core/recording/loader.h"
#include "core/recording/mobile/mobile.h"
#include "core/recording/recording.h"
#include "support/files.h"

namespace corvane::recording::mobile::testing {

using test_support::read_fixture;

inline LoadedRecording load(std::string_view text) {
  Result<LoadedRecording> loaded = load_recording(text, 64u << 20);
  EXPECT_TRUE(loaded.ok()) << (loaded.ok() ? "" : loaded.error().chain_text());
  if (!loaded.ok()) return LoadedRecording();
  return std::move(loaded).value();
}

// Every event decoded once, in the recording's order, as the compiler does.
inline std::vector<DecodedRecordingEvent> decode_all(const LoadedRecording& recording) {
  std::vector<DecodedRecordingEvent> out;
  for (std::size_t i = 0; i < recording.events.size(); ++i) {
    out.push_back(decode_event(recording, event_view(recording, i, recording.events[i])));
  }
  return out;
}

// A one-line description of a decoded event: its kind, and its label.
inline std::string kind_text(const DecodedRecordingEvent& event) {
  static constexpr std::string_view names[] = {
      "dom_snapshot", "mobile_snapshot", "meta",   "mutation",      "mouse_interaction", "input",
      "selection",    "custom",          "plugin", "uninterpreted", "malformed",         "error"};
  std::string out(names[static_cast<std::size_t>(event.kind())]);
  if (!event.label().empty()) out += " " + std::string(event.label());
  return out;
}

inline std::string attribute_text(const AttributeValue& value) {
  if (value.is_text()) return json::to_string(json::Value::string(value.as_text()));
  return json::to_string(value.as_other());
}

inline void outline_into(const SerializedNode& node, std::size_t depth, std::string& out) {
  out += std::string(depth * 2, ' ') + std::to_string(node.id) + " ";
  switch (node.type) {
    case 0:
      out += "#document";
      break;
    case 1:
      out += "#doctype";
      break;
    case 3:
      out += "#text " + json::to_string(json::Value::string(node.text_content));
      break;
    default:
      out += node.tag_name;
  }
  for (const Attribute& a : node.attributes) out += " " + a.name + "=" + attribute_text(a.value);
  out += "\n";
  for (const SerializedNode& child : node.child_nodes) outline_into(child, depth + 1, out);
}

// One line per node, indented by depth: id, tag (or #text, #document,
// #doctype) and attributes; texts are quoted, other attribute values shown
// as JSON. Test trees are small, so this recurses.
inline std::string outline(const SerializedNode& node) {
  std::string out;
  outline_into(node, 0, out);
  return out;
}

inline const MutationBatch& batch_of(const DecodedRecordingEvent& event) {
  return std::get<MutationBatch>(event.value);
}

inline SerializedNode document_of(const DecodedRecordingEvent& event) {
  if (const auto* mobile = std::get_if<DecodedRecordingEvent::MobileSnapshot>(&event.value)) {
    return mobile->node;
  }
  return std::get<DecodedRecordingEvent::DomSnapshot>(event.value).tree.to_node();
}

// A chain of `levels` wireframes, each the only child of the one above,
// with ids from `first_id`.
inline std::string wireframe_chain(std::size_t levels, std::int64_t first_id = 1000) {
  std::string out;
  for (std::size_t i = 0; i < levels; ++i) {
    out += R"({"id":)" + std::to_string(first_id + static_cast<std::int64_t>(i)) +
           R"(,"type":"div","width":10,"height":10)";
    if (i + 1 < levels) out += R"(,"childWireframes":[)";
  }
  for (std::size_t i = 0; i < levels; ++i) out += i == 0 ? "}" : "]}";
  return out;
}

}  // namespace corvane::recording::mobile::testing
