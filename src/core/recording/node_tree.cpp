#include "core/recording/node_tree.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/recording/node_scan.h"
#include "core/recording/record_scanner.h"

namespace corvane::recording {

void NodeTree::reserve_for(std::size_t text_bytes) {
  // A serialized node takes about a hundred bytes of text and carries about
  // one attribute; its strings are a third to a half of the text and never
  // more than all of it. Sizing from that spares the vectors their growth (a
  // copy and fresh pages each time) on a large snapshot, and a wrong guess
  // only costs a growth step.
  nodes_.reserve(text_bytes / 96 + 8);
  attributes_.reserve(text_bytes / 80 + 8);
  strings_.reserve(text_bytes / 8 * 5);
}

namespace {

// Shrinking copies the whole store, so a store is shrunk only when more
// than a quarter of it is unused: the node and attribute lists are usually
// nearly full after reserve_for and are then left as they are, the strings
// less so (as the compile bench's peak memory shows).
template <class Store>
void shrink_if_sparse(Store& store) {
  if (store.capacity() - store.size() > store.capacity() / 4) store.shrink_to_fit();
}

}  // namespace

void NodeTree::shrink_to_fit() {
  shrink_if_sparse(nodes_);
  shrink_if_sparse(attributes_);
  shrink_if_sparse(others_);
  shrink_if_sparse(strings_);
}

std::uint32_t NodeTree::add_node(std::uint32_t parent) {
  const auto at = static_cast<std::uint32_t>(nodes_.size());
  nodes_.emplace_back();
  if (parent != none) {
    Node& owner = nodes_[parent];
    if (owner.last_child == none) {
      owner.first_child = at;
    } else {
      nodes_[owner.last_child].next_sibling = at;
    }
    owner.last_child = at;
  }
  return at;
}

NodeTree::Text NodeTree::add_text(std::string_view text) {
  const Text piece{strings_.size(), text.size()};
  strings_.append(text);
  return piece;
}

std::uint32_t NodeTree::add_other(json::Value value) {
  others_.push_back(std::move(value));
  return static_cast<std::uint32_t>(others_.size() - 1);
}

SerializedNode NodeTree::to_node() const {
  SerializedNode root;
  if (nodes_.empty()) return root;
  // Each pending pair has its copy still to be filled. A child list is sized
  // completely before any pointer into it is taken, so the pointers stay
  // valid.
  std::vector<std::pair<std::uint32_t, SerializedNode*>> pending{{0, &root}};
  while (!pending.empty()) {
    const auto [at, out] = pending.back();
    pending.pop_back();
    const Node& from = nodes_[at];
    out->id = from.id;
    out->type = from.type;
    out->tag_name = std::string(text(from.tag_name));
    out->text_content = std::string(text(from.text_content));
    out->is_shadow_host = from.is_shadow_host;
    out->root_id = from.root_id;
    for (const Attribute& attribute : attributes(from)) {
      out->attributes.push_back(recording::Attribute{
          std::string(text(attribute.name)),
          attribute.other == none ? AttributeValue::text(std::string(text(attribute.text)))
                                  : AttributeValue::other(other_value(attribute))});
    }
    std::size_t count = 0;
    for (std::uint32_t child = from.first_child; child != none;
         child = nodes_[child].next_sibling) {
      ++count;
    }
    out->child_nodes.resize(count);
    std::size_t i = 0;
    for (std::uint32_t child = from.first_child; child != none;
         child = nodes_[child].next_sibling) {
      pending.emplace_back(child, &out->child_nodes[i++]);
    }
  }
  return root;
}

NodeTree NodeTree::from_node(const SerializedNode& root) {
  NodeTree tree;
  tree.add_node(none);
  // A node's children are added (and so linked in order) when the node is
  // filled; each is filled when it comes off the stack.
  std::vector<std::pair<const SerializedNode*, std::uint32_t>> pending{{&root, 0}};
  while (!pending.empty()) {
    const auto [from, at] = pending.back();
    pending.pop_back();
    const Text tag_name = tree.add_text(from->tag_name);
    const Text text_content = tree.add_text(from->text_content);
    const auto first_attribute = static_cast<std::uint32_t>(tree.attributes_.size());
    for (const recording::Attribute& attribute : from->attributes) {
      Attribute flat;
      flat.name = tree.add_text(attribute.name);
      if (attribute.value.is_text()) {
        flat.text = tree.add_text(attribute.value.as_text());
      } else {
        flat.other = tree.add_other(attribute.value.as_other());
      }
      tree.attributes_.push_back(flat);
    }
    Node& node = tree.nodes_[at];
    node.id = from->id;
    node.type = from->type;
    node.tag_name = tag_name;
    node.text_content = text_content;
    node.first_attribute = first_attribute;
    node.attribute_count = static_cast<std::uint32_t>(tree.attributes_.size()) - first_attribute;
    node.is_shadow_host = from->is_shadow_host;
    node.root_id = from->root_id;
    for (const SerializedNode& child : from->child_nodes) {
      pending.emplace_back(&child, tree.add_node(at));
    }
  }
  return tree;
}

// ---------------------------------------------------------------------------
// Reading

namespace {

// The attributes of one node as the store of an attribute map: they are
// appended to the tree's attribute list, after every earlier node's.
struct FlatAttributeStore {
  NodeTree& tree;
  std::size_t first;

  std::vector<NodeTree::Attribute>& all() { return tree.attribute_storage(); }
  std::size_t size() { return all().size() - first; }
  std::string_view name(std::size_t at) { return tree.text(all()[first + at].name); }
  bool add_text(std::string_view name, std::string_view text) {
    if (all().size() >= NodeTree::none) return false;
    NodeTree::Attribute attribute;
    attribute.name = tree.add_text(name);
    attribute.text = tree.add_text(text);
    all().push_back(attribute);
    return true;
  }
  bool add_other(std::string_view name, json::Value value) {
    if (all().size() >= NodeTree::none) return false;
    NodeTree::Attribute attribute;
    attribute.name = tree.add_text(name);
    attribute.other = tree.add_other(std::move(value));
    all().push_back(attribute);
    return true;
  }
  void set_text(std::size_t at, std::string_view text) {
    NodeTree::Attribute& attribute = all()[first + at];
    attribute.text = tree.add_text(text);
    attribute.other = NodeTree::none;
  }
  void set_other(std::size_t at, json::Value value) {
    NodeTree::Attribute& attribute = all()[first + at];
    attribute.text = NodeTree::Text{};
    attribute.other = tree.add_other(std::move(value));
  }
};

// Stores what the node reading reads into a flat tree; a handle is a node's
// index.
struct FlatSink {
  using Handle = std::uint32_t;

  NodeTree& tree;
  std::string scratch;

  Handle root() { return tree.add_node(NodeTree::none); }
  bool add_child(RecordScanner& scanner, Handle parent, Handle& child) {
    // Indices are 32 bits wide; no input within any byte budget has this
    // many nodes, but none may wrap around.
    if (tree.size() >= NodeTree::none) return scanner.fail("too many nodes");
    child = tree.add_node(parent);
    return true;
  }
  std::int64_t& id(Handle at) { return tree.node(at).id; }
  std::int64_t& type(Handle at) { return tree.node(at).type; }
  bool read_tag_name(RecordScanner& scanner, Handle at) {
    return read_text(scanner, tree.node(at).tag_name);
  }
  bool read_text_content(RecordScanner& scanner, Handle at) {
    return read_text(scanner, tree.node(at).text_content);
  }
  bool read_attributes(RecordScanner& scanner, Handle at) {
    FlatAttributeStore store{tree, tree.attribute_storage().size()};
    if (!node_scan::scan_attributes(scanner, store, scratch)) return false;
    NodeTree::Node& node = tree.node(at);
    node.first_attribute = static_cast<std::uint32_t>(store.first);
    node.attribute_count = static_cast<std::uint32_t>(store.size());
    return true;
  }
  void set_shadow_host(Handle at, bool host) { tree.node(at).is_shadow_host = host; }
  void set_root_id(Handle at) { tree.node(at).root_id = true; }

 private:
  // A text field: the text of a string; any other value is skipped and
  // leaves `out` unchanged. Storing the text appends to the tree's strings,
  // never to its nodes, so `out` stays valid.
  bool read_text(RecordScanner& scanner, NodeTree::Text& out) {
    if (scanner.peek() != '"') return scanner.skip_value();
    std::string_view text;
    if (!scanner.string(text, scratch)) return false;
    out = tree.add_text(text);
    return true;
  }
};

}  // namespace

Result<NodeTree> parse_full_snapshot_tree(std::string_view text) {
  NodeTree tree;
  tree.reserve_for(text.size());
  Status read = node_scan::read_full_snapshot(text, true, [&](json::Reader& reader) {
    RecordScanner scanner(reader.text(), reader.offset());
    FlatSink sink{tree, {}};
    const bool scanned = node_scan::scan_node(scanner, sink, false);
    reader.seek(scanner.offset());
    return scanner.status(scanned);
  });
  if (!read.ok()) return std::move(read.error());
  return tree;
}

}  // namespace corvane::recording
