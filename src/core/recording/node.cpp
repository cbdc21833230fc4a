#include "core/recording/node.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/recording/node_scan.h"
#include "core/recording/record_scanner.h"
#include "core/recording/tree_equal.h"

namespace corvane::recording {

// ---------------------------------------------------------------------------
// SerializedNode: copy, compare and destroy without recursion.

namespace {

// Copies everything but the children.
void copy_fields(const SerializedNode& from, SerializedNode& to) {
  to.id = from.id;
  to.type = from.type;
  to.tag_name = from.tag_name;
  to.text_content = from.text_content;
  to.attributes = from.attributes;
  to.is_shadow_host = from.is_shadow_host;
  to.root_id = from.root_id;
}

bool equal_fields(const SerializedNode& a, const SerializedNode& b) {
  return a.id == b.id && a.type == b.type && a.is_shadow_host == b.is_shadow_host &&
         a.root_id == b.root_id && a.child_nodes.size() == b.child_nodes.size() &&
         a.tag_name == b.tag_name && a.text_content == b.text_content &&
         a.attributes == b.attributes;
}

}  // namespace

SerializedNode::SerializedNode(const SerializedNode& other) {
  copy_fields(other, *this);
  // Each pending pair has its copy's children still to be made. A copy's
  // child list is filled completely before any pointer into it is taken, so
  // the pointers stay valid.
  std::vector<std::pair<const SerializedNode*, SerializedNode*>> pending;
  pending.emplace_back(&other, this);
  while (!pending.empty()) {
    auto [from, to] = pending.back();
    pending.pop_back();
    to->child_nodes.resize(from->child_nodes.size());
    for (std::size_t i = 0; i < from->child_nodes.size(); ++i) {
      copy_fields(from->child_nodes[i], to->child_nodes[i]);
      if (!from->child_nodes[i].child_nodes.empty()) {
        pending.emplace_back(&from->child_nodes[i], &to->child_nodes[i]);
      }
    }
  }
}

SerializedNode& SerializedNode::operator=(const SerializedNode& other) {
  if (this != &other) *this = SerializedNode(other);
  return *this;
}

SerializedNode& SerializedNode::operator=(SerializedNode&& other) noexcept {
  if (this == &other) return *this;
  // Take the old children out first, so that they are freed by the
  // iterative loop of a temporary's destructor.
  SerializedNode old;
  old.child_nodes = std::exchange(child_nodes, {});
  id = other.id;
  type = other.type;
  tag_name = std::move(other.tag_name);
  text_content = std::move(other.text_content);
  attributes = std::move(other.attributes);
  child_nodes = std::exchange(other.child_nodes, {});
  is_shadow_host = other.is_shadow_host;
  root_id = other.root_id;
  return *this;
}

SerializedNode::~SerializedNode() {
  if (child_nodes.empty()) return;
  // Children without children of their own (text nodes, most added nodes)
  // end in the list's own destructor, one level deep and with nothing to
  // gather.
  const bool grandchildren =
      std::any_of(child_nodes.begin(), child_nodes.end(),
                  [](const SerializedNode& child) { return !child.child_nodes.empty(); });
  if (!grandchildren) return;
  // Detach every child list before its owner is destroyed, so that each node
  // dies with no children and no destructor call nests inside another. The
  // detached lists wait on a stack whose first entries live here, so that a
  // tree a few levels deep (an added subtree) is freed without allocating
  // (guarded by the mirror bench).
  constexpr std::size_t near_lists = 8;
  std::array<std::vector<SerializedNode>, near_lists> near;
  std::size_t near_count = 0;
  std::vector<std::vector<SerializedNode>> far;  // entries past the first ones
  near[near_count++] = std::exchange(child_nodes, {});
  while (near_count > 0) {
    std::vector<SerializedNode> list;
    if (far.empty()) {
      list = std::move(near[--near_count]);
    } else {
      list = std::move(far.back());
      far.pop_back();
    }
    for (SerializedNode& child : list) {
      if (child.child_nodes.empty()) continue;
      if (near_count < near_lists) {
        near[near_count++] = std::exchange(child.child_nodes, {});
      } else {
        far.push_back(std::exchange(child.child_nodes, {}));
      }
    }
  }
}

const AttributeValue* SerializedNode::find_attribute(std::string_view name) const {
  for (const Attribute& a : attributes) {
    if (a.name == name) return &a.value;
  }
  return nullptr;
}

bool operator==(const SerializedNode& a, const SerializedNode& b) {
  return equal_trees(
      a, b, &SerializedNode::child_nodes,
      [](const SerializedNode& x, const SerializedNode& y) { return equal_fields(x, y); });
}

std::optional<std::string> value_display_text(const AttributeValue& value) {
  if (value.is_text()) return value.as_text();
  if (value.as_other().is_null()) return std::nullopt;
  return json::to_string(value.as_other());
}

// ---------------------------------------------------------------------------
// Reading

namespace {

// Stores what the node reading reads into a SerializedNode tree. A handle
// points into its parent's child list, which does not grow while the node is
// open.
struct TreeSink {
  using Handle = SerializedNode*;

  SerializedNode* tree_root;

  Handle root() { return tree_root; }
  static bool add_child(RecordScanner&, Handle parent, Handle& child) {
    // Most elements have a few children; start with room for them rather
    // than growing one by one.
    if (parent->child_nodes.empty()) parent->child_nodes.reserve(4);
    child = &parent->child_nodes.emplace_back();
    return true;
  }
  static std::int64_t& id(Handle node) { return node->id; }
  static std::int64_t& type(Handle node) { return node->type; }
  static bool read_tag_name(RecordScanner& scanner, Handle node) {
    return scanner.text_field(node->tag_name);
  }
  static bool read_text_content(RecordScanner& scanner, Handle node) {
    return scanner.text_field(node->text_content);
  }
  static bool read_attributes(RecordScanner& scanner, Handle node) {
    return scan_attribute_map(scanner, node->attributes);
  }
  static void set_shadow_host(Handle node, bool host) { node->is_shadow_host = host; }
  static void set_root_id(Handle node) { node->root_id = true; }
};

// An attribute list as the store of an attribute map.
struct AttributeListStore {
  std::vector<Attribute>& list;

  std::size_t size() const { return list.size(); }
  std::string_view name(std::size_t at) const { return list[at].name; }
  // A new attribute is built with its name and value (constructing a
  // string costs less than assigning to an empty one).
  bool add_text(std::string_view name, std::string_view text) {
    if (list.empty()) list.reserve(4);
    list.push_back(Attribute{std::string(name), AttributeValue::text(std::string(text))});
    return true;
  }
  bool add_other(std::string_view name, json::Value value) {
    if (list.empty()) list.reserve(4);
    list.push_back(Attribute{std::string(name), AttributeValue::other(std::move(value))});
    return true;
  }
  void set_text(std::size_t at, std::string_view text) { list[at].value.set_text(text); }
  void set_other(std::size_t at, json::Value value) { list[at].value.set_other(std::move(value)); }
};

}  // namespace

bool scan_attribute_map(RecordScanner& scanner, std::vector<Attribute>& out) {
  AttributeListStore store{out};
  std::string value_scratch;
  return node_scan::scan_attributes(scanner, store, value_scratch);
}

bool scan_node(RecordScanner& scanner, SerializedNode& root, bool allow_positional) {
  TreeSink sink{&root};
  return node_scan::scan_node(scanner, sink, allow_positional);
}

Result<std::int64_t> read_lenient_id(json::Reader& reader) {
  reader.peek();
  RecordScanner scanner(reader.text(), reader.offset());
  std::int64_t id = -1;
  const bool read = scanner.lenient_id(id);
  reader.seek(scanner.offset());
  if (!read) return scanner.take_failure();
  return id;
}

Status read_node(json::Reader& reader, SerializedNode& out, bool allow_positional) {
  reader.peek();
  RecordScanner scanner(reader.text(), reader.offset());
  const bool read = scan_node(scanner, out, allow_positional);
  reader.seek(scanner.offset());
  return scanner.status(read);
}

namespace {

Result<SerializedNode> read_full_snapshot(std::string_view text, bool object_only) {
  SerializedNode root;
  Status read = node_scan::read_full_snapshot(text, object_only, [&](json::Reader& reader) {
    return read_node(reader, root, !object_only);
  });
  if (!read.ok()) return std::move(read.error());
  return root;
}

}  // namespace

Result<SerializedNode> parse_full_snapshot(std::string_view text) {
  return read_full_snapshot(text, false);
}

Result<SerializedNode> parse_full_snapshot_object(std::string_view text) {
  return read_full_snapshot(text, true);
}

}  // namespace corvane::recording
