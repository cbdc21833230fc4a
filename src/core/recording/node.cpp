#include "core/recording/node.h"

#include <array>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>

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
  // Detach every child list before its owner is destroyed, so that each node
  // dies with no children and no destructor call nests inside another.
  std::vector<std::vector<SerializedNode>> lists;
  lists.push_back(std::exchange(child_nodes, {}));
  while (!lists.empty()) {
    std::vector<SerializedNode> list = std::move(lists.back());
    lists.pop_back();
    for (SerializedNode& child : list) {
      if (!child.child_nodes.empty()) lists.push_back(std::exchange(child.child_nodes, {}));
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
  if (!equal_fields(a, b)) return false;
  std::vector<std::pair<const SerializedNode*, const SerializedNode*>> pending;
  pending.emplace_back(&a, &b);
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    for (std::size_t i = 0; i < x->child_nodes.size(); ++i) {
      const SerializedNode& cx = x->child_nodes[i];
      const SerializedNode& cy = y->child_nodes[i];
      if (!equal_fields(cx, cy)) return false;
      if (!cx.child_nodes.empty()) pending.emplace_back(&cx, &cy);
    }
  }
  return true;
}

std::optional<std::string> value_display_text(const AttributeValue& value) {
  if (value.is_text()) return value.as_text();
  if (value.as_other().is_null()) return std::nullopt;
  return json::to_string(value.as_other());
}

// ---------------------------------------------------------------------------
// Reading

namespace {

enum NodeField : std::uint8_t {
  field_id,
  field_type,
  field_tag_name,
  field_text_content,
  field_attributes,
  field_child_nodes,
  field_is_shadow_host,
  field_root_id,
  node_field_count,
  not_a_field = node_field_count,
};

constexpr std::array<std::string_view, node_field_count> node_field_names = {
    "id", "type", "tagName", "textContent", "attributes", "childNodes", "isShadowHost", "rootId"};

NodeField node_field(std::string_view key) {
  for (std::uint8_t i = 0; i < node_field_count; ++i) {
    if (node_field_names[i] == key) return static_cast<NodeField>(i);
  }
  return not_a_field;
}

bool starts_number(char c) { return c == '-' || (c >= '0' && c <= '9'); }

Error duplicate_field(const json::Reader& reader, std::string_view key, std::size_t at) {
  return reader.error_at("duplicate field `" + std::string(key) + "`", at);
}

// A text field: the text of a JSON string, else the empty text.
Status read_text_field(json::Reader& reader, std::string& out, std::string& scratch) {
  if (reader.peek() != '"') return reader.skip_value();
  Result<std::string_view> s = reader.read_string(scratch);
  if (!s.ok()) return std::move(s.error());
  out.assign(*s);
  return Done{};
}

// The `type` field: a non-negative integer keeps its value, anything else -1.
Status read_node_type(json::Reader& reader, std::int64_t& out) {
  if (!starts_number(reader.peek())) {
    out = -1;
    return reader.skip_value();
  }
  Result<json::Number> n = reader.read_number();
  if (!n.ok()) return std::move(n.error());
  if (n->type == json::NumberType::u64 &&
      n->u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    out = static_cast<std::int64_t>(n->u);
  } else {
    out = -1;
  }
  return Done{};
}

// Open node records of the node reader. `node` points into its parent's child
// list, which does not grow while the node is open.
struct NodeFrame {
  SerializedNode* node = nullptr;
  std::uint8_t seen = 0;      // object form: bit per field already given
  std::uint8_t position = 0;  // array form: index of the next field
  bool positional = false;
  bool in_children = false;   // inside the node's childNodes array
};

}  // namespace

Result<std::int64_t> read_lenient_id(json::Reader& reader) {
  if (!starts_number(reader.peek())) {
    Status skipped = reader.skip_value();
    if (!skipped.ok()) return std::move(skipped.error());
    return std::int64_t{-1};
  }
  Result<json::Number> n = reader.read_number();
  if (!n.ok()) return std::move(n.error());
  switch (n->type) {
    case json::NumberType::u64:
      if (n->u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(n->u);
      }
      return std::int64_t{-1};
    case json::NumberType::i64:
      return n->i;
    case json::NumberType::f64:
      break;
  }
  return std::int64_t{-1};
}

Status read_attribute_map(json::Reader& reader, std::vector<Attribute>& out) {
  if (reader.peek() != '{') return reader.skip_value();
  Status begun = reader.begin_object();
  if (!begun.ok()) return begun;
  // Repeated names are rare; a linear search serves small maps, an index
  // takes over for large ones so a hostile map stays linear.
  constexpr std::size_t index_from = 16;
  std::unordered_map<std::string, std::size_t> index;
  std::string key_scratch;
  std::string value_scratch;
  while (true) {
    std::string_view key;
    Result<bool> more = reader.next_member(key, key_scratch);
    if (!more.ok()) return std::move(more.error());
    if (!*more) break;
    AttributeValue value;
    if (reader.peek() == '"') {
      Result<std::string_view> s = reader.read_string(value_scratch);
      if (!s.ok()) return std::move(s.error());
      value = AttributeValue::text(std::string(*s));
    } else {
      Result<json::Value> v = reader.read_value();
      if (!v.ok()) return std::move(v.error());
      value = AttributeValue::other(std::move(v).value());
    }
    std::size_t found = out.size();
    if (out.size() < index_from) {
      for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i].name == key) {
          found = i;
          break;
        }
      }
    } else {
      if (index.empty()) {
        for (std::size_t i = 0; i < out.size(); ++i) index.emplace(out[i].name, i);
      }
      auto it = index.find(std::string(key));
      if (it != index.end()) found = it->second;
    }
    if (found < out.size()) {
      out[found].value = std::move(value);
    } else {
      if (!index.empty()) index.emplace(std::string(key), out.size());
      out.push_back(Attribute{std::string(key), std::move(value)});
    }
  }
  return Done{};
}

Status read_node(json::Reader& reader, SerializedNode& out, bool allow_positional) {
  std::vector<NodeFrame> open;
  const char first = reader.peek();
  if (first == '{') {
    Status begun = reader.begin_object();
    if (!begun.ok()) return begun;
    open.push_back(NodeFrame{&out});
  } else if (first == '[' && allow_positional) {
    Status begun = reader.begin_array();
    if (!begun.ok()) return begun;
    open.push_back(NodeFrame{&out, 0, 0, true});
  } else {
    return reader.error("invalid type, expected struct SerializedNode");
  }

  std::string key_scratch;
  std::string scratch;
  while (!open.empty()) {
    NodeFrame& frame = open.back();
    SerializedNode& node = *frame.node;

    if (frame.in_children) {
      Result<bool> more = reader.next_element();
      if (!more.ok()) return std::move(more.error());
      if (!*more) {
        frame.in_children = false;
        continue;
      }
      // Children are objects; anything else in the list is passed over.
      if (reader.peek() != '{') {
        Status skipped = reader.skip_value();
        if (!skipped.ok()) return skipped;
        continue;
      }
      Status begun = reader.begin_object();
      if (!begun.ok()) return begun;
      node.child_nodes.emplace_back();
      open.push_back(NodeFrame{&node.child_nodes.back()});  // `frame` is stale from here
      continue;
    }

    NodeField field = not_a_field;
    if (frame.positional) {
      Result<bool> more = reader.next_element();
      if (!more.ok()) return std::move(more.error());
      if (!*more) {
        open.pop_back();
        continue;
      }
      if (frame.position >= node_field_count) {
        return reader.error("trailing characters: more than 8 fields in struct SerializedNode");
      }
      field = static_cast<NodeField>(frame.position++);
    } else {
      std::string_view key;
      const std::size_t key_at = reader.offset();
      Result<bool> more = reader.next_member(key, key_scratch);
      if (!more.ok()) return std::move(more.error());
      if (!*more) {
        open.pop_back();
        continue;
      }
      field = node_field(key);
      if (field == not_a_field) {
        Status skipped = reader.skip_value();
        if (!skipped.ok()) return skipped;
        continue;
      }
      const std::uint8_t bit = static_cast<std::uint8_t>(1u << field);
      if (frame.seen & bit) return duplicate_field(reader, key, key_at);
      frame.seen |= bit;
    }

    Status read = Done{};
    switch (field) {
      case field_id: {
        Result<std::int64_t> id = read_lenient_id(reader);
        if (!id.ok()) return std::move(id.error());
        node.id = *id;
        break;
      }
      case field_type:
        read = read_node_type(reader, node.type);
        break;
      case field_tag_name:
        read = read_text_field(reader, node.tag_name, scratch);
        break;
      case field_text_content:
        read = read_text_field(reader, node.text_content, scratch);
        break;
      case field_attributes:
        read = read_attribute_map(reader, node.attributes);
        break;
      case field_child_nodes:
        if (reader.peek() == '[') {
          read = reader.begin_array();
          frame.in_children = true;
        } else {
          read = reader.skip_value();
        }
        break;
      case field_is_shadow_host:
        if (reader.peek() == 't') {
          Result<bool> b = reader.read_bool();
          if (!b.ok()) return std::move(b.error());
          node.is_shadow_host = *b;
        } else {
          read = reader.skip_value();
        }
        break;
      case field_root_id:
        node.root_id = true;
        read = reader.skip_value();
        break;
      case not_a_field:
        break;
    }
    if (!read.ok()) return read;
  }
  return Done{};
}

namespace {

Result<SerializedNode> read_full_snapshot(std::string_view text, bool object_only) {
  json::ReadOptions options;
  options.max_depth = 0;
  json::Reader reader(text, options);
  SerializedNode root;
  const char first = reader.peek();
  if (first == '{') {
    Status begun = reader.begin_object();
    if (!begun.ok()) return std::move(begun.error());
    bool have_node = false;
    std::string key_scratch;
    while (true) {
      std::string_view key;
      const std::size_t key_at = reader.offset();
      Result<bool> more = reader.next_member(key, key_scratch);
      if (!more.ok()) return std::move(more.error());
      if (!*more) break;
      if (key != "node") {
        Status skipped = reader.skip_value();
        if (!skipped.ok()) return std::move(skipped.error());
        continue;
      }
      if (have_node) return duplicate_field(reader, key, key_at);
      have_node = true;
      if (object_only && reader.peek() != '{') {
        return reader.error("invalid type, expected a node object");
      }
      Status read = read_node(reader, root, !object_only);
      if (!read.ok()) return std::move(read.error());
    }
    if (!have_node) return reader.error("missing field `node`");
  } else if (first == '[' && !object_only) {
    Status begun = reader.begin_array();
    if (!begun.ok()) return std::move(begun.error());
    Result<bool> more = reader.next_element();
    if (!more.ok()) return std::move(more.error());
    if (!*more) return reader.error("invalid length 0, expected struct FullSnapshot with 1 element");
    Status read = read_node(reader, root, true);
    if (!read.ok()) return std::move(read.error());
    more = reader.next_element();
    if (!more.ok()) return std::move(more.error());
    if (*more) return reader.error("trailing characters: more than 1 field in struct FullSnapshot");
  } else {
    return reader.error("invalid type, expected struct FullSnapshot");
  }
  Status finished = reader.finish();
  if (!finished.ok()) return std::move(finished.error());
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
