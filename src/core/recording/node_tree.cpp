#include "core/recording/node_tree.h"

#include <array>
#include <iterator>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/json/record.h"
#include "core/recording/record_scanner.h"

namespace corvane::recording {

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

// An open node record.
struct TreeFrame {
  std::uint32_t node = NodeTree::none;
  std::uint8_t seen = 0;     // a bit per field already given
  bool first = true;         // no member read yet
  bool in_children = false;  // inside the node's childNodes array
  bool first_child = true;
};

// What the field readers share with the scan loop.
struct TreeScan {
  NodeTree& tree;
  std::string scratch;
};

// A text field: the text of a string; any other value is skipped and leaves
// `out` unchanged.
bool scan_text(RecordScanner& scanner, TreeScan& scan, NodeTree::Text& out) {
  if (scanner.peek() != '"') return scanner.skip_value();
  std::string_view text;
  if (!scanner.string(text, scan.scratch)) return false;
  out = scan.tree.add_text(text);
  return true;
}

// The attribute map of node `at`: an object gives its members in first-seen
// order, a repeated name replacing the value at its first position; any
// other value is skipped and gives no attributes.
bool scan_tree_attributes(RecordScanner& scanner, TreeScan& scan, std::uint32_t at) {
  NodeTree& tree = scan.tree;
  if (!scanner.consume('{')) return scanner.skip_value();
  std::vector<NodeTree::Attribute>& all = tree.attribute_storage();
  const std::size_t first_attribute = all.size();
  tree.node(at).first_attribute = static_cast<std::uint32_t>(first_attribute);
  // Repeated names are rare; a linear search serves small maps, an index
  // takes over for large ones so a hostile map stays linear.
  constexpr std::size_t index_from = 16;
  std::unordered_map<std::string, std::size_t> index;
  bool first = true;
  while (true) {
    const RecordScanner::Next next = scanner.close_or_comma(first, '}');
    if (next == RecordScanner::Next::failed) return false;
    if (next == RecordScanner::Next::close) break;
    std::string_view name;
    if (!scanner.key(name)) return false;

    // `name` stays valid while the value is read: values never use the
    // scanner's key text.
    const std::size_t count = all.size() - first_attribute;
    std::size_t found = all.size();
    if (count < index_from) {
      for (std::size_t i = first_attribute; i < all.size(); ++i) {
        if (tree.text(all[i].name) == name) {
          found = i;
          break;
        }
      }
    } else {
      if (index.empty()) {
        for (std::size_t i = first_attribute; i < all.size(); ++i) {
          index.emplace(std::string(tree.text(all[i].name)), i);
        }
      }
      auto it = index.find(std::string(name));
      if (it != index.end()) found = it->second;
    }
    if (found == all.size()) {
      if (all.size() >= NodeTree::none) return scanner.fail("too many attributes");
      if (!index.empty()) index.emplace(std::string(name), all.size());
      all.emplace_back();
      all.back().name = tree.add_text(name);
    }
    NodeTree::Attribute& attribute = all[found];
    if (scanner.peek() == '"') {
      std::string_view text;
      if (!scanner.string(text, scan.scratch)) return false;
      attribute.text = tree.add_text(text);
      attribute.other = NodeTree::none;
    } else {
      json::Value other;
      if (!scanner.read_value(other)) return false;
      attribute.text = NodeTree::Text{};
      attribute.other = tree.add_other(std::move(other));
    }
  }
  tree.node(at).attribute_count = static_cast<std::uint32_t>(all.size() - first_attribute);
  return true;
}

// The fields of a node record.
struct TreeFieldRule {
  std::string_view pattern;
  bool (*read)(RecordScanner& scanner, TreeScan& scan, TreeFrame& frame);
};

constexpr TreeFieldRule tree_fields[] = {
    {"\"id\":", [](RecordScanner& scanner, TreeScan& scan,
                   TreeFrame& frame) { return scanner.lenient_id(scan.tree.node(frame.node).id); }},
    {"\"type\":",
     [](RecordScanner& scanner, TreeScan& scan, TreeFrame& frame) {
       std::int64_t& type = scan.tree.node(frame.node).type;
       const bool read = scanner.lenient_id(type);
       if (type < 0) type = -1;  // only non-negative integers are types
       return read;
     }},
    {"\"tagName\":",
     [](RecordScanner& scanner, TreeScan& scan, TreeFrame& frame) {
       NodeTree::Text text = scan.tree.node(frame.node).tag_name;
       const bool read = scan_text(scanner, scan, text);
       scan.tree.node(frame.node).tag_name = text;
       return read;
     }},
    {"\"textContent\":",
     [](RecordScanner& scanner, TreeScan& scan, TreeFrame& frame) {
       NodeTree::Text text = scan.tree.node(frame.node).text_content;
       const bool read = scan_text(scanner, scan, text);
       scan.tree.node(frame.node).text_content = text;
       return read;
     }},
    {"\"attributes\":",
     [](RecordScanner& scanner, TreeScan& scan, TreeFrame& frame) {
       return scan_tree_attributes(scanner, scan, frame.node);
     }},
    {"\"childNodes\":",
     [](RecordScanner& scanner, TreeScan&, TreeFrame& frame) {
       // The children are read by the scan loop, as frames of their own.
       if (!scanner.consume('[')) return scanner.skip_value();
       frame.in_children = true;
       frame.first_child = true;
       return true;
     }},
    {"\"isShadowHost\":",
     [](RecordScanner& scanner, TreeScan& scan, TreeFrame& frame) {
       const bool host = scanner.peek() == 't' && scanner.literal("true");
       scan.tree.node(frame.node).is_shadow_host = host;
       return host || scanner.skip_value();
     }},
    {"\"rootId\":",
     [](RecordScanner& scanner, TreeScan& scan, TreeFrame& frame) {
       scan.tree.node(frame.node).root_id = true;
       return scanner.skip_value();
     }},
};
constexpr std::size_t tree_field_count = std::size(tree_fields);
static_assert(tree_field_count <= 8, "TreeFrame::seen holds a bit per field");
constexpr std::array<std::string_view, tree_field_count> tree_field_patterns =
    field_patterns(tree_fields);

// Reads one node object (children in object form only) at the scanner's
// position into the empty `tree`, without recursion.
bool scan_tree(RecordScanner& scanner, NodeTree& tree) {
  if (!scanner.consume('{')) return scanner.fail("invalid type, expected struct SerializedNode");
  TreeScan scan{tree, std::string()};
  std::vector<TreeFrame> open;
  open.reserve(32);
  open.push_back(TreeFrame{tree.add_node(NodeTree::none)});

  using Next = RecordScanner::Next;
  while (!open.empty()) {
    TreeFrame& frame = open.back();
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
      // Indices are 32 bits wide; no input within any byte budget has this
      // many nodes, but none may wrap around.
      if (tree.size() >= NodeTree::none) return scanner.fail("too many nodes");
      const std::uint32_t child = tree.add_node(frame.node);
      open.push_back(TreeFrame{child});  // `frame` is stale from here
      continue;
    }

    const Next next = scanner.close_or_comma(frame.first, '}');
    if (next == Next::failed) return false;
    if (next == Next::close) {
      open.pop_back();
      continue;
    }
    if (scanner.peek() != '"') return scanner.fail("key must be a string");
    const std::size_t key_at = scanner.offset();
    std::size_t field = tree_field_count;
    if (!scan_field_key(scanner, tree_field_patterns, field)) return false;
    if (field == tree_field_count) {
      if (!scanner.skip_value()) return false;
      continue;
    }
    const auto bit = static_cast<std::uint8_t>(1u << field);
    if (frame.seen & bit) {
      return scanner.fail_at(json::duplicate_field_message(field_key(tree_fields[field].pattern)),
                             key_at);
    }
    frame.seen |= bit;
    if (!read_field<tree_fields>(field, scanner, scan, frame)) return false;
  }
  return true;
}

json::ReadOptions unlimited_depth() {
  json::ReadOptions options;
  options.max_depth = 0;
  return options;
}

}  // namespace

Result<NodeTree> parse_full_snapshot_tree(std::string_view text) {
  json::Reader reader(text, unlimited_depth());
  NodeTree tree;
  if (reader.peek() != '{') return reader.error("invalid type, expected struct FullSnapshot");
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
    if (reader.peek() != '{') return reader.error("invalid type, expected a node object");
    RecordScanner scanner(reader.text(), reader.offset());
    const bool read = scan_tree(scanner, tree);
    reader.seek(scanner.offset());
    if (!read) return scanner.take_failure();
  }
  if (!have_node) return reader.error(json::missing_field_message("node"));
  Status finished = reader.finish();
  if (!finished.ok()) return std::move(finished.error());
  return tree;
}

}  // namespace corvane::recording
