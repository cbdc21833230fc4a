// The rrweb DOM node record: what a full snapshot's tree and a mutation's added
// node are read into, read leniently per field from JSON text.
//
// Trees come from recordings and can be any depth, so reading, copying,
// comparing and destroying a SerializedNode never recurse over the tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/json.h"
#include "core/recording/rrweb.h"
#include "core/result.h"

namespace corvane::recording {

// An attribute's value: the text of a JSON string (`Text`), or any other JSON
// value as read (`Other`: null, boolean, number, array or object).
class AttributeValue {
 public:
  AttributeValue() : value_(std::string()) {}
  static AttributeValue text(std::string s) { return AttributeValue(std::move(s)); }
  static AttributeValue other(json::Value v) { return AttributeValue(std::move(v)); }

  bool is_text() const { return value_.index() == 0; }
  bool is_other() const { return value_.index() == 1; }
  // The text of a `Text` value; calling it on `Other` is a programming error.
  const std::string& as_text() const { return std::get<0>(value_); }
  std::string& as_text() { return std::get<0>(value_); }
  // The JSON value of an `Other` value; calling it on `Text` is a programming error.
  const json::Value& as_other() const { return std::get<1>(value_); }
  json::Value& as_other() { return std::get<1>(value_); }

  // Makes the value the `Text` `s`, reusing the text's storage when it is one.
  void set_text(std::string_view s) {
    if (is_text()) {
      std::get<0>(value_).assign(s);
    } else {
      value_.emplace<0>(s);
    }
  }
  void set_other(json::Value v) { value_.emplace<1>(std::move(v)); }
  // `Other` holding JSON null.
  bool is_null() const { return is_other() && as_other().is_null(); }

  friend bool operator==(const AttributeValue& a, const AttributeValue& b) {
    return a.value_ == b.value_;
  }

 private:
  explicit AttributeValue(std::string s) : value_(std::in_place_index<0>, std::move(s)) {}
  explicit AttributeValue(json::Value v) : value_(std::in_place_index<1>, std::move(v)) {}
  std::variant<std::string, json::Value> value_;
};

struct Attribute {
  std::string name;
  AttributeValue value;
  friend bool operator==(const Attribute&, const Attribute&) = default;
};

// One serialized DOM node. A node owns its children.
struct SerializedNode {
  std::int64_t id = -1;                     // -1: the data gave no usable id
  std::int64_t type = 0;                    // a NodeType; -1: not a non-negative integer
  std::string tag_name;                     // "tagName"
  std::string text_content;                 // "textContent"
  std::vector<Attribute> attributes;        // first-occurrence order, names unique
  std::vector<SerializedNode> child_nodes;  // "childNodes", document order
  bool is_shadow_host = false;              // "isShadowHost"
  bool root_id = false;                     // the object carried a "rootId" key

  SerializedNode() = default;
  SerializedNode(const SerializedNode& other);
  SerializedNode(SerializedNode&& other) noexcept = default;
  SerializedNode& operator=(const SerializedNode& other);
  SerializedNode& operator=(SerializedNode&& other) noexcept;
  ~SerializedNode();

  // The value of the attribute named exactly `name`, or nullptr.
  const AttributeValue* find_attribute(std::string_view name) const;

  friend bool operator==(const SerializedNode& a, const SerializedNode& b);
};

// The display text of an attribute value: a copy of a `Text`, no text for
// JSON null, and the compact JSON of any other value.
std::optional<std::string> value_display_text(const AttributeValue& value);

// Reads the `node` of the full-snapshot record held by `text` (object form
// {"node": ...} with other keys ignored, or the one-element array form). Only
// JSON whitespace may surround the record. Fails with a JSON reading error.
Result<SerializedNode> parse_full_snapshot(std::string_view text);

// As parse_full_snapshot, but both the record and its `node` must be JSON
// objects (the form rrweb writes, and the only one a full-snapshot event
// accepts); reads the text once.
Result<SerializedNode> parse_full_snapshot_object(std::string_view text);

// Reads one node at the reader's position: the object form, or, when
// `allow_positional`, the array of fields in declared order (id, type,
// tagName, textContent, attributes, childNodes, isShadowHost, rootId).
// Children are read in object form only. Any depth is read (the reader's own
// nesting limit does not apply) and nothing here recurses; the reader ends
// up after the node.
Status read_node(json::Reader& reader, SerializedNode& out, bool allow_positional);

// Reads a node id leniently at the reader's position: an integer that fits a
// signed 64-bit integer keeps its value; any other value (fraction, exponent
// form, larger integer, non-number) is skipped and gives -1.
Result<std::int64_t> read_lenient_id(json::Reader& reader);

}  // namespace corvane::recording
