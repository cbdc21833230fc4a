#include "core/recording/node.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/json/record.h"
#include "core/recording/record_scanner.h"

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

json::ReadOptions unlimited_depth() {
  json::ReadOptions options;
  options.max_depth = 0;
  return options;
}

// Open node records. `node` points into its parent's child list, which does
// not grow while the node is open.
struct NodeFrame {
  SerializedNode* node = nullptr;
  std::uint8_t seen = 0;      // object form: bit per field already given
  std::uint8_t position = 0;  // array form: index of the next field
  bool positional = false;
  bool first = true;         // no member or element read yet
  bool in_children = false;  // inside the node's childNodes array
  bool first_child = true;
};

// The fields of a node record, in the order of its positional form.
struct NodeFieldRule {
  std::string_view pattern;
  bool (*read)(RecordScanner& scanner, SerializedNode& node, NodeFrame& frame);
};

constexpr NodeFieldRule node_fields[] = {
    {"\"id\":", [](RecordScanner& scanner, SerializedNode& node,
                   NodeFrame&) { return scanner.lenient_id(node.id); }},
    {"\"type\":",
     [](RecordScanner& scanner, SerializedNode& node, NodeFrame&) {
       const bool read = scanner.lenient_id(node.type);
       if (node.type < 0) node.type = -1;  // only non-negative integers are types
       return read;
     }},
    {"\"tagName\":", [](RecordScanner& scanner, SerializedNode& node,
                        NodeFrame&) { return scanner.text_field(node.tag_name); }},
    {"\"textContent\":", [](RecordScanner& scanner, SerializedNode& node,
                            NodeFrame&) { return scanner.text_field(node.text_content); }},
    {"\"attributes\":", [](RecordScanner& scanner, SerializedNode& node,
                           NodeFrame&) { return scan_attribute_map(scanner, node.attributes); }},
    {"\"childNodes\":",
     [](RecordScanner& scanner, SerializedNode&, NodeFrame& frame) {
       // The children are read by the scan loop, as frames of their own.
       if (!scanner.consume('[')) return scanner.skip_value();
       frame.in_children = true;
       frame.first_child = true;
       return true;
     }},
    {"\"isShadowHost\":",
     [](RecordScanner& scanner, SerializedNode& node, NodeFrame&) {
       node.is_shadow_host = scanner.peek() == 't' && scanner.literal("true");
       return node.is_shadow_host || scanner.skip_value();
     }},
    {"\"rootId\":",
     [](RecordScanner& scanner, SerializedNode& node, NodeFrame&) {
       node.root_id = true;
       return scanner.skip_value();
     }},
};
constexpr std::size_t node_field_count = std::size(node_fields);
static_assert(node_field_count <= 8, "NodeFrame::seen holds a bit per field");
constexpr std::array<std::string_view, node_field_count> node_field_patterns =
    field_patterns(node_fields);

}  // namespace

bool scan_attribute_map(RecordScanner& scanner, std::vector<Attribute>& out) {
  if (!scanner.consume('{')) return scanner.skip_value();
  // Repeated names are rare; a linear search serves small maps, an index
  // takes over for large ones so a hostile map stays linear.
  constexpr std::size_t index_from = 16;
  std::unordered_map<std::string, std::size_t> index;
  std::string value_scratch;
  bool first = true;
  while (true) {
    const RecordScanner::Next next = scanner.close_or_comma(first, '}');
    if (next == RecordScanner::Next::failed) return false;
    if (next == RecordScanner::Next::close) return true;
    std::string_view name;
    if (!scanner.key(name)) return false;

    // `name` stays valid while the value is read: values never use the
    // scanner's key text.
    std::size_t found = out.size();
    if (out.size() < index_from) {
      for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i].name == name) {
          found = i;
          break;
        }
      }
    } else {
      if (index.empty()) {
        for (std::size_t i = 0; i < out.size(); ++i) index.emplace(out[i].name, i);
      }
      auto it = index.find(std::string(name));
      if (it != index.end()) found = it->second;
    }
    if (found == out.size()) {
      if (out.empty()) out.reserve(4);
      if (!index.empty()) index.emplace(std::string(name), out.size());
      // A new attribute is built with its name and value (constructing a
      // string costs less than assigning to an empty one).
      if (scanner.peek() == '"') {
        std::string_view text;
        if (!scanner.string(text, value_scratch)) return false;
        out.push_back(Attribute{std::string(name), AttributeValue::text(std::string(text))});
      } else {
        json::Value other;
        if (!scanner.read_value(other)) return false;
        out.push_back(Attribute{std::string(name), AttributeValue::other(std::move(other))});
      }
      continue;
    }

    AttributeValue& value = out[found].value;
    if (scanner.peek() == '"') {
      std::string_view text;
      if (!scanner.string(text, value_scratch)) return false;
      value.set_text(text);
    } else {
      json::Value other;
      if (!scanner.read_value(other)) return false;
      value.set_other(std::move(other));
    }
  }
}

bool scan_node(RecordScanner& scanner, SerializedNode& root, bool allow_positional) {
  std::vector<NodeFrame> open;
  open.reserve(32);
  if (scanner.consume('{')) {
    open.push_back(NodeFrame{&root});
  } else if (allow_positional && scanner.consume('[')) {
    NodeFrame frame{&root};
    frame.positional = true;
    open.push_back(frame);
  } else {
    return scanner.fail("invalid type, expected struct SerializedNode");
  }

  using Next = RecordScanner::Next;
  while (!open.empty()) {
    NodeFrame& frame = open.back();
    SerializedNode& node = *frame.node;

    if (frame.in_children) {
      const Next next = scanner.close_or_comma(frame.first_child, ']');
      if (next == Next::failed) return false;
      if (next == Next::close) {
        frame.in_children = false;
        continue;
      }
      // Children are objects; anything else in the list is passed over.
      if (!scanner.consume('{')) {
        if (!scanner.skip_value()) return false;
        continue;
      }
      // Most elements have a few children; start with room for them rather
      // than growing one by one.
      if (node.child_nodes.empty()) node.child_nodes.reserve(4);
      node.child_nodes.emplace_back();
      open.push_back(NodeFrame{&node.child_nodes.back()});  // `frame` is stale from here
      continue;
    }

    const Next next = scanner.close_or_comma(frame.first, frame.positional ? ']' : '}');
    if (next == Next::failed) return false;
    if (next == Next::close) {
      open.pop_back();
      continue;
    }
    std::size_t field = node_field_count;
    if (frame.positional) {
      if (frame.position >= node_field_count) {
        return scanner.fail("trailing characters: more than " + std::to_string(node_field_count) +
                            " fields in struct SerializedNode");
      }
      field = frame.position++;
    } else {
      if (scanner.peek() != '"') return scanner.fail("key must be a string");
      const std::size_t key_at = scanner.offset();
      if (!scan_field_key(scanner, node_field_patterns, field)) return false;
      if (field == node_field_count) {
        if (!scanner.skip_value()) return false;
        continue;
      }
      const auto bit = static_cast<std::uint8_t>(1u << field);
      if (frame.seen & bit) {
        return scanner.fail_at(json::duplicate_field_message(field_key(node_fields[field].pattern)),
                               key_at);
      }
      frame.seen |= bit;
    }

    const bool read = read_field<node_fields>(field, scanner, node, frame);
    if (!read) return false;
  }
  return true;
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

Status read_attribute_map(json::Reader& reader, std::vector<Attribute>& out) {
  reader.peek();
  RecordScanner scanner(reader.text(), reader.offset());
  const bool read = scan_attribute_map(scanner, out);
  reader.seek(scanner.offset());
  return scanner.status(read);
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
  json::Reader reader(text, unlimited_depth());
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
      if (have_node) return reader.error_at(json::duplicate_field_message("node"), key_at);
      have_node = true;
      if (object_only && reader.peek() != '{') {
        return reader.error("invalid type, expected a node object");
      }
      Status read = read_node(reader, root, !object_only);
      if (!read.ok()) return std::move(read.error());
    }
    if (!have_node) return reader.error(json::missing_field_message("node"));
  } else if (first == '[' && !object_only) {
    Status begun = reader.begin_array();
    if (!begun.ok()) return std::move(begun.error());
    Result<bool> more = reader.next_element();
    if (!more.ok()) return std::move(more.error());
    if (!*more)
      return reader.error("invalid length 0, expected struct FullSnapshot with 1 element");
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
