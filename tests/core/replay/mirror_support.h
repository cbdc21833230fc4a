// Builders of serialized nodes and mutation batches for the mirror tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.h"
#include "core/recording/mutation.h"
#include "core/recording/node.h"
#include "core/replay/replay.h"

namespace corvane::replay::testing {

using recording::Attribute;
using recording::AttributeValue;
using recording::SerializedNode;

inline Attribute attr(std::string name, std::string value) {
  return Attribute{std::move(name), AttributeValue::text(std::move(value))};
}

inline Attribute null_attr(std::string name) {
  return Attribute{std::move(name), AttributeValue::other(json::Value::null())};
}

inline SerializedNode element(std::int64_t id, std::string tag,
                              std::vector<Attribute> attributes = {},
                              std::vector<SerializedNode> children = {}) {
  SerializedNode node;
  node.id = id;
  node.type = 2;
  node.tag_name = std::move(tag);
  node.attributes = std::move(attributes);
  node.child_nodes = std::move(children);
  return node;
}

inline SerializedNode text_node(std::int64_t id, std::string text) {
  SerializedNode node;
  node.id = id;
  node.type = 3;
  node.text_content = std::move(text);
  return node;
}

inline SerializedNode document(std::int64_t id, std::vector<SerializedNode> children) {
  SerializedNode node;
  node.id = id;
  node.type = 0;
  node.child_nodes = std::move(children);
  return node;
}

inline recording::Add add(std::int64_t parent, SerializedNode node,
                          std::optional<std::int64_t> next = std::nullopt) {
  return recording::Add{parent, next, std::move(node)};
}

inline recording::Remove remove(std::int64_t parent, std::int64_t id) {
  return recording::Remove{parent, id};
}

// document 1 > html 2 > body 3 > [div 4 > [span 5 > "five" 6], p 7 > "seven" 8]
inline SerializedNode small_page() {
  return document(
      1, {element(
             2, "html", {},
             {element(3, "body", {},
                      {element(4, "div", {},
                               {element(5, "span", {attr("class", "a")}, {text_node(6, "five")})}),
                       element(7, "p", {}, {text_node(8, "seven")})})})});
}

inline DomMirror mirror_of(SerializedNode root) {
  DomMirror mirror;
  reset_mirror_from_snapshot(mirror, std::move(root));
  return mirror;
}

}  // namespace corvane::replay::testing
