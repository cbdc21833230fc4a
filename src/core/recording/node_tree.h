// A serialized DOM tree held flat: the form a full snapshot is read into on
// its way to the page mirror. Every node sits in one vector, the root first
// (a tree read from text holds the others in document order; one made by
// from_node does not), children are linked by index in document order, and
// every tag, text, attribute name and attribute text lives in one string of
// the tree's own. A snapshot of a hundred thousand nodes is then a handful
// of allocations instead of several per node, and copying, comparing and
// destroying it never recurse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "core/recording/node.h"
#include "core/result.h"

namespace corvane::recording {

class NodeTree {
 public:
  // An index that points nowhere (no child, no further sibling, no value).
  static constexpr std::uint32_t none = 0xffffffffu;

  // A piece of the tree's string storage.
  struct Text {
    std::size_t offset = 0;
    std::size_t length = 0;
  };

  struct Attribute {
    Text name;
    Text text;                   // the value's text when `other` is none
    std::uint32_t other = none;  // else the index of its other JSON value
  };

  struct Node {
    std::int64_t id = -1;   // -1: the data gave no usable id
    std::int64_t type = 0;  // a NodeType; -1: not a non-negative integer
    Text tag_name;
    Text text_content;
    std::uint32_t first_attribute = 0;
    std::uint32_t attribute_count = 0;  // first-occurrence order, names unique
    std::uint32_t first_child = none;   // children in document order
    std::uint32_t last_child = none;
    std::uint32_t next_sibling = none;
    bool is_shadow_host = false;
    bool root_id = false;
  };

  bool empty() const { return nodes_.empty(); }
  std::size_t size() const { return nodes_.size(); }
  // Node 0 is the root of a tree that is not empty.
  const Node& node(std::uint32_t at) const { return nodes_[at]; }
  Node& node(std::uint32_t at) { return nodes_[at]; }

  std::string_view text(Text piece) const {
    return std::string_view(strings_).substr(piece.offset, piece.length);
  }
  std::span<const Attribute> attributes(const Node& node) const {
    return std::span<const Attribute>(attributes_)
        .subspan(node.first_attribute, node.attribute_count);
  }
  // The JSON value of an attribute whose value is not a string.
  const json::Value& other_value(const Attribute& attribute) const {
    return others_[attribute.other];
  }

  // Building. Sizes the storage for a tree read from `text_bytes` of JSON.
  void reserve_for(std::size_t text_bytes);
  // A new node goes after `parent`'s last child (none: the root).
  std::uint32_t add_node(std::uint32_t parent);
  // Stores `text`; views the tree handed out before stay valid only until
  // the next call.
  Text add_text(std::string_view text);
  std::uint32_t add_other(json::Value value);
  std::vector<Attribute>& attribute_storage() { return attributes_; }
  // Gives back the storage reserved beyond what the tree holds, for a tree
  // kept long after it was read; a store less than a quarter unused is left
  // as it is, since giving back means copying it.
  void shrink_to_fit();

  // The same tree as a SerializedNode (iterative).
  SerializedNode to_node() const;
  // The flat form of a SerializedNode tree (iterative).
  static NodeTree from_node(const SerializedNode& root);

 private:
  std::vector<Node> nodes_;
  std::vector<Attribute> attributes_;
  std::vector<json::Value> others_;
  std::string strings_;
};

// As parse_full_snapshot_object, into the flat form: the record and its
// `node` must be JSON objects, and the messages of a failure are the same.
Result<NodeTree> parse_full_snapshot_tree(std::string_view text);

}  // namespace corvane::recording
