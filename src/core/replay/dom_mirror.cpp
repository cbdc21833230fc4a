#include "core/replay/dom_mirror.h"

#include <algorithm>
#include <span>
#include <utility>

#include "core/replay/extension.h"
#include "core/text/js_text.h"

namespace corvane::replay {

namespace {

constexpr std::size_t max_connected_steps = 10000;
constexpr std::string_view script_placeholder = "SCRIPT_PLACEHOLDER";

// Attribute names whose change can make an element an extension's or stop it
// being one.
bool is_extension_attribute(std::string_view name) {
  return name == "id" || name == "class" || name == "src" || name == "href" || name == "rr_src" ||
         name == "_cssText" || name == "textContent";
}

// Tags whose subtrees the text snippet leaves out (head, link and meta are
// entered there, unlike in the visible-text walk).
bool is_snippet_skipped_tag(std::string_view tag) {
  return tag == "script" || tag == "style" || tag == "noscript" || tag == "template";
}

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  out += '"';
}

// Makes `out` hold `text`, in its own storage when that is large enough
// (assign() checks for overlap first, which a copy out of a tree never has).
// Storage far larger than the text is given up, so that a slot does not keep
// a huge text of an old page for good.
void copy_text(std::string& out, std::string_view text) {
  constexpr std::size_t kept_capacity = 4096;
  if (out.capacity() > kept_capacity && out.capacity() / 4 > text.size()) {
    std::string(text).swap(out);
    return;
  }
  out.clear();
  out.append(text);
}

// Makes `out` the attributes of a flat tree's node, reusing the storage of
// the entries and strings it already holds (a slot's old content); the list
// grows at most once, to its exact size.
void copy_attributes(const recording::NodeTree& tree,
                     std::span<const recording::NodeTree::Attribute> from,
                     std::vector<recording::Attribute>& out) {
  out.resize(from.size());
  for (std::size_t i = 0; i < from.size(); ++i) {
    const recording::NodeTree::Attribute& attribute = from[i];
    recording::Attribute& entry = out[i];
    copy_text(entry.name, tree.text(attribute.name));
    if (attribute.other == recording::NodeTree::none) {
      if (entry.value.is_text()) {
        copy_text(entry.value.as_text(), tree.text(attribute.text));
      } else {
        entry.value.set_text(tree.text(attribute.text));
      }
    } else {
      entry.value.set_other(tree.other_value(attribute));
    }
  }
}

}  // namespace

NodeKind node_kind_of(std::int64_t serialized_type) {
  switch (serialized_type) {
    case recording::NodeType::Document:
      return NodeKind::document;
    case recording::NodeType::Element:
      return NodeKind::element;
    case recording::NodeType::Text:
      return NodeKind::text;
    default:
      return NodeKind::other;
  }
}

const recording::AttributeValue* MirrorNode::attribute(std::string_view name) const {
  for (const recording::Attribute& entry : attributes()) {
    if (entry.name == name) return &entry.value;
  }
  return nullptr;
}

const std::string* MirrorNode::string_attribute(std::string_view name) const {
  const recording::AttributeValue* value = attribute(name);
  if (value == nullptr || !value->is_text()) return nullptr;
  return &value->as_text();
}

void MirrorNode::take_pending_content(MirrorNodeContent& content) {
  const recording::NodeTree& tree = *content.source;
  const recording::NodeTree::Node& node = tree.node(content.source_node);
  content.source = nullptr;
  // Copied over what the slot last held, reusing its storage.
  copy_text(content.tag, tree.text(node.tag_name));
  copy_text(content.text, tree.text(node.text_content));
  copy_attributes(tree, tree.attributes(node), content.attributes);
}

void MirrorNode::set_tag(std::string_view tag) {
  // Assigned in place, so a refilled record reuses its tag's storage; the
  // text and attributes are taken in first when still pending.
  MirrorNodeContent& own = content();
  own.tag.clear();
  own.tag.append(tag);
  // Views compare lengths first; a std::string against a literal compares
  // bytes even when the lengths differ.
  is_style_ = tag == "style";
}

void MirrorNode::set_tag(std::string&& tag) {
  MirrorNodeContent& own = content();
  own.tag = std::move(tag);
  is_style_ = std::string_view(own.tag) == "style";
}

// ---------------------------------------------------------------------------
// DomMirror

const MirrorNode* DomMirror::find(std::int64_t id) const {
  const std::uint32_t* at = index_.find(id);
  return at == nullptr ? nullptr : &slot(*at);
}

MirrorNode* DomMirror::find(std::int64_t id) {
  const std::uint32_t* at = index_.find(id);
  return at == nullptr ? nullptr : &slot(*at);
}

std::optional<std::string_view> DomMirror::extension_of(const MirrorNode& node) const {
  if (node.extension == 0) return std::nullopt;
  return std::string_view(extension_names_[node.extension]);
}

ExtensionRef DomMirror::intern_extension(std::string_view name) {
  for (std::size_t i = 1; i < extension_names_.size(); ++i) {
    if (extension_names_[i] == name) return static_cast<ExtensionRef>(i);
  }
  extension_names_.emplace_back(name);
  return static_cast<ExtensionRef>(extension_names_.size() - 1);
}

void DomMirror::recycle(std::uint32_t at, bool keep_attributes) {
  constexpr std::size_t kept_text_capacity = 64;
  // Both records are reached from the slot number, not one through the
  // other, so their cache misses overlap instead of following each other.
  MirrorNode& record = slot(at);
  MirrorNodeContent& content = contents_[at];
  record.clear_links();
  content.source = nullptr;
  content.tag.clear();
  if (content.text.capacity() > kept_text_capacity) {
    std::string().swap(content.text);
  } else {
    content.text.clear();
  }
  if (!keep_attributes) content.attributes.clear();
}

DomMirror::SlotFor DomMirror::slot_for(std::int64_t id) {
  auto [entry, inserted] = index_.try_emplace(id);
  if (!inserted) return SlotFor{*entry, false};
  if (!free_slots_.empty()) {
    // The slot last freed, whose records are likely still in the cache.
    *entry = free_slots_.back();
    free_slots_.pop_back();
    return SlotFor{*entry, true};
  }
  if (used_slots_ == slots_.capacity()) add_slot_chunk();
  *entry = used_slots_++;
  const bool emptied = used_slots_ > filled_slots_;
  filled_slots_ = std::max(filled_slots_, used_slots_);
  return SlotFor{*entry, emptied};
}

void DomMirror::add_slot_chunk() {
  const auto first = static_cast<std::uint32_t>(slots_.capacity());
  slots_.add_chunk();
  contents_.add_chunk();
  for (std::uint32_t at = first; at < slots_.capacity(); ++at) slot(at).content_ = &contents_[at];
}

MirrorNode& DomMirror::emptied_record(std::int64_t id, bool keep_attributes) {
  // A slot freed by erase() was recycled then: erasing and refilling a
  // node clears its records once, not twice.
  const SlotFor found = slot_for(id);
  if (!found.emptied) recycle(found.at, keep_attributes);
  MirrorNode& record = slot(found.at);
  record.id = id;
  return record;
}

MirrorNode& DomMirror::emplace(std::int64_t id) {
  return emptied_record(id, /*keep_attributes=*/false);
}

MirrorNode& DomMirror::emplace_pending(std::int64_t id, const recording::NodeTree& tree,
                                       std::uint32_t node) {
  // The content's strings are left as they are: they are overwritten when
  // the content is taken, reusing their storage, and most never are.
  const std::uint32_t at = slot_for(id).at;
  MirrorNodeContent& content = contents_[at];
  content.source = &tree;
  content.source_node = node;
  MirrorNode& record = slot(at);
  record.clear_links();
  // Views compare lengths first; see set_tag.
  record.is_style_ = tree.text(tree.node(node).tag_name) == "style";
  record.id = id;
  return record;
}

DomMirror::Found DomMirror::find_with_content(std::int64_t id) {
  const std::uint32_t* at = index_.find(id);
  if (at == nullptr) return Found{nullptr, nullptr};
  MirrorNode& node = slot(*at);
  return Found{&node, &node.content()};
}

void DomMirror::prefetch(std::int64_t id) const {
  const std::uint32_t* at = index_.find(id);
  if (at == nullptr) return;
  __builtin_prefetch(&slot(*at));
  // The content record may straddle two cache lines.
  const auto* content = reinterpret_cast<const char*>(&contents_[*at]);
  __builtin_prefetch(content);
  __builtin_prefetch(content + sizeof(MirrorNodeContent) - 1);
}

void DomMirror::keep_tree(std::unique_ptr<recording::NodeTree> tree) {
  // Called right after a reset: slots below used_slots_ were all filled
  // since its clear (which leaves no free slots), so only those past it can
  // name an older tree.
  for (std::uint32_t at = used_slots_; at < filled_slots_; ++at) contents_[at].source = nullptr;
  kept_tree_ = std::move(tree);
}

void DomMirror::erase(std::int64_t id) {
  const std::uint32_t* found = index_.find(id);
  if (found == nullptr) return;
  // Release the record's content now; the slot is reused by a later insert.
  const std::uint32_t at = *found;
  recycle(at, /*keep_attributes=*/false);
  free_slots_.push_back(at);
  index_.erase(id);
}

void DomMirror::erase_subtree(std::int64_t id) {
  // Each node is erased when first met, so meeting it again finds nothing:
  // the walk needs no set of visited ids, and no list of the subtree is
  // built before erasing it (guarded by the mirror bench).
  std::vector<std::int64_t>& stack = erase_stack_;
  stack.assign(1, id);
  while (!stack.empty()) {
    const std::int64_t current = stack.back();
    stack.pop_back();
    const std::uint32_t* found = index_.find(current);
    if (found == nullptr) continue;
    const std::uint32_t at = *found;
    index_.erase(current);
    const ChildIds& children = slot(at).children;
    stack.insert(stack.end(), children.begin(), children.end());
    recycle(at, /*keep_attributes=*/false);
    free_slots_.push_back(at);
  }
}

void DomMirror::clear() {
  used_slots_ = 0;
  free_slots_.clear();
  index_.clear();
}

void DomMirror::release_unused(std::size_t kept) {
  const std::uint32_t from =
      static_cast<std::uint32_t>(std::min<std::size_t>(used_slots_ + kept, filled_slots_));
  for (std::uint32_t at = from; at < filled_slots_; ++at) {
    MirrorNode& record = slot(at);
    record.clear_links();
    record.children = ChildIds();  // its storage too
    *record.content_ = MirrorNodeContent{};
  }
  filled_slots_ = from;
}

std::string DomMirror::dump() const {
  std::vector<std::int64_t> ids;
  ids.reserve(index_.size());
  index_.for_each([&](std::int64_t id, std::uint32_t) { ids.push_back(id); });
  std::sort(ids.begin(), ids.end());
  static constexpr std::string_view kind_names[] = {"document", "element", "text", "other"};
  std::string out;
  for (std::int64_t id : ids) {
    const MirrorNode& node = *find(id);
    out += std::to_string(id);
    out += ' ';
    out += kind_names[static_cast<std::size_t>(node.kind)];
    if (!node.tag().empty()) {
      out += ' ';
      out += node.tag();
    }
    if (node.parent) out += " parent=" + std::to_string(*node.parent);
    if (node.extension != 0) out += " ext=" + extension_names_[node.extension];
    if (!node.text().empty()) {
      out += " text=";
      append_quoted(out, node.text());
    }
    const std::vector<recording::Attribute>& attributes = node.attributes();
    if (!attributes.empty()) {
      out += " attrs=[";
      for (std::size_t i = 0; i < attributes.size(); ++i) {
        if (i > 0) out += ' ';
        out += attributes[i].name;
        out += '=';
        std::optional<std::string> shown = recording::value_display_text(attributes[i].value);
        if (!shown) {
          out += "null";
        } else if (attributes[i].value.is_text()) {
          append_quoted(out, *shown);
        } else {
          out += *shown;
        }
      }
      out += ']';
    }
    if (!node.children.empty()) {
      out += " children=[";
      for (std::size_t i = 0; i < node.children.size(); ++i) {
        if (i > 0) out += ',';
        out += std::to_string(node.children[i]);
      }
      out += ']';
    }
    out += '\n';
  }
  return out;
}

// ---------------------------------------------------------------------------
// Building and changing

void reset_mirror_from_snapshot(DomMirror& mirror, recording::SerializedNode&& root,
                                IncomingNodeObserver* observer) {
  mirror.clear();
  mirror_node_from_serialized(mirror, std::move(root), std::nullopt, observer);
  mirror.release_unused();
  // Every slot was emptied or filled anew: no content is pending.
  mirror.keep_tree(nullptr);
}

void reset_mirror_from_tree(DomMirror& mirror, recording::NodeTree&& taken,
                            IncomingNodeObserver* observer) {
  using recording::NodeTree;
  mirror.clear();
  // Held apart from the mirror's kept tree until the install is done: slots
  // past this snapshot's may still name the old one.
  auto kept = std::make_unique<NodeTree>(std::move(taken));
  const NodeTree& tree = *kept;
  // Slots past this snapshot's keep their storage for the next one, which
  // then refills them instead of allocating, as long as they are no more
  // than the live page's: keeping more raised the compile bench's peak.
  constexpr std::size_t kept_per_node = 1;
  if (tree.empty()) {
    mirror.release_unused();
    mirror.keep_tree(nullptr);
    return;
  }
  // Only the root has no parent; the extension of a work item is its
  // parent's, set once the parent's own is known.
  struct Work {
    std::uint32_t node;
    ExtensionRef extension;
    std::int64_t parent;
  };
  std::vector<Work> stack;
  Work work{0, 0, 0};
  bool root = true;
  while (true) {
    const NodeTree::Node& serialized = tree.node(work.node);
    ExtensionRef extension = work.extension;
    // The content stays in the tree until first read, and what the install
    // itself needs is read from the tree, not copied: far fewer allocations
    // and cache lines written (guarded by the compile bench).
    MirrorNode& record = mirror.emplace_pending(serialized.id, tree, work.node);
    if (!root) record.parent = work.parent;
    root = false;
    record.kind = node_kind_of(serialized.type);
    // The children go on the stack as they are listed, so that the tree's
    // sibling links are followed once.
    const std::size_t first_child = stack.size();
    for (std::uint32_t child = serialized.first_child; child != NodeTree::none;
         child = tree.node(child).next_sibling) {
      record.children.push_back(tree.node(child).id);
      stack.push_back(Work{child, 0, serialized.id});
    }
    // The extension the node names, as extension_of_node finds it.
    const bool link_or_style = record.is_style() || tree.text(serialized.tag_name) == "link";
    std::optional<std::string_view> own = extension_of_element(tree, serialized);
    if (!own && link_or_style) {
      for (std::size_t at = first_child; at < stack.size() && !own; ++at) {
        own = extension_of_url(tree.text(tree.node(stack[at].node).text_content));
      }
    }
    if (observer != nullptr) observer->node(IncomingNode(tree, serialized), own, extension != 0);
    if (own) extension = mirror.intern_extension(*own);
    record.extension = extension;
    record.names_no_extension = !own && !link_or_style;
    if (extension != 0) {
      for (std::size_t at = first_child; at < stack.size(); ++at) stack[at].extension = extension;
    }
    if (stack.empty()) break;
    work = stack.back();
    stack.pop_back();
  }
  mirror.release_unused(kept_per_node * mirror.size());
  mirror.keep_tree(std::move(kept));
  // The kept tree gives back what its reading reserved, once the old tree is
  // gone so that the copy does not add to both; only the stores more than
  // a quarter unused are copied (the compile bench's peak is lowest so).
  mirror.kept_tree_->shrink_to_fit();
}

namespace {

// Inserts a serialized tree under `parent`, its root inheriting `inherited`;
// `stack` is the mirror's kept work list.
template <class Stack>
void insert_tree(DomMirror& mirror, Stack& stack, recording::SerializedNode&& node,
                 std::optional<std::int64_t> parent, ExtensionRef inherited,
                 IncomingNodeObserver* observer) {
  // Owned here so that the emptied tree is freed (iteratively) on return.
  recording::SerializedNode tree = std::move(node);
  using Work = typename Stack::value_type;
  // The stack starts empty: a leaf (the usual added node) never touches it.
  stack.clear();
  Work work{&tree, parent, inherited};
  while (true) {
    recording::SerializedNode& serialized = *work.node;
    ExtensionRef extension = work.extension;
    const std::optional<std::string_view> own = extension_of_node(serialized);
    if (observer != nullptr) {
      const IncomingNode incoming{serialized.id, serialized.tag_name, serialized.attributes,
                                  serialized.is_shadow_host};
      observer->node(incoming, own, extension != 0);
    }
    if (own) extension = mirror.intern_extension(*own);
    MirrorNode& record = mirror.emplace(serialized.id);
    record.parent = work.parent;
    record.set_tag(std::move(serialized.tag_name));
    record.mutable_text() = std::move(serialized.text_content);
    record.mutable_attributes() = std::move(serialized.attributes);
    record.children.reserve(serialized.child_nodes.size());
    for (const recording::SerializedNode& child : serialized.child_nodes) {
      record.children.push_back(child.id);
    }
    record.extension = extension;
    record.kind = node_kind_of(serialized.type);
    record.names_no_extension = !own && !is_link_or_style(record.tag());
    for (recording::SerializedNode& child : serialized.child_nodes) {
      stack.push_back(Work{&child, serialized.id, extension});
    }
    if (stack.empty()) break;
    work = stack.back();
    stack.pop_back();
  }
}

}  // namespace

void mirror_node_from_serialized(DomMirror& mirror, recording::SerializedNode&& node,
                                 std::optional<std::int64_t> parent,
                                 IncomingNodeObserver* observer) {
  ExtensionRef inherited = 0;
  if (parent) {
    if (const MirrorNode* found = mirror.find(*parent)) inherited = found->extension;
  }
  insert_tree(mirror, mirror.insert_stack_, std::move(node), parent, inherited, observer);
}

void detach_node(DomMirror& mirror, std::int64_t id) {
  MirrorNode* node = mirror.find(id);
  if (node == nullptr || !node->parent) return;
  const std::int64_t parent_id = *node->parent;
  node->parent.reset();
  if (MirrorNode* parent = mirror.find(parent_id)) {
    parent->children.erase_all(id);
  }
}

namespace {

// add_node with the parent's record already found (nullptr when the parent
// is missing or not given): each id is looked up once, the node (detached
// here as detach_node does), its old parent and the new one.
template <class Stack>
void place_added_node(DomMirror& mirror, Stack& stack, recording::Add&& add,
                      std::optional<std::int64_t> parent, MirrorNode* parent_record) {
  const std::int64_t id = add.node.id;
  MirrorNode* existing = mirror.find(id);
  if (existing != nullptr && existing->parent) {
    const std::int64_t old_parent = *existing->parent;
    existing->parent.reset();
    if (MirrorNode* from = mirror.find(old_parent)) from->children.erase_all(id);
  }
  if (parent_record != nullptr) {
    ChildIds& children = parent_record->children;
    auto at = children.end();
    if (add.next_id && !children.empty()) {
      at = std::find(children.begin(), children.end(), *add.next_id);
    }
    children.insert(at, id);
  }
  if (existing != nullptr) {
    existing->parent = parent;
    relabel_extension_subtree(mirror, id);
    return;
  }
  const ExtensionRef inherited = parent_record != nullptr ? parent_record->extension : 0;
  insert_tree(mirror, stack, std::move(add.node), parent, inherited, nullptr);
}

}  // namespace

void add_node(DomMirror& mirror, recording::Add&& add, std::optional<std::int64_t> parent) {
  MirrorNode* parent_record = parent ? mirror.find(*parent) : nullptr;
  place_added_node(mirror, mirror.insert_stack_, std::move(add), parent, parent_record);
}

void relabel_extension_subtree(DomMirror& mirror, std::int64_t id) {
  ExtensionRef inherited = 0;
  if (const MirrorNode* parent = parent_node(mirror, id)) inherited = parent->extension;
  std::vector<std::pair<std::int64_t, ExtensionRef>>& stack = mirror.relabel_stack_;
  stack.assign(1, {id, inherited});
  VisitedIds visited;
  while (!stack.empty()) {
    const auto [current, inherited_here] = stack.back();
    stack.pop_back();
    MirrorNode* node = mirror.find(current);
    if (node == nullptr || !visited.insert(current)) continue;
    std::optional<std::string_view> own;
    // Most nodes name no extension and keep not naming one: their tag and
    // attributes (often out of the cache) are tested once, not on every
    // relabelling of an ancestor (guarded by the mirror bench).
    if (!node->names_no_extension) {
      own = extension_of_element(node->tag(), node->text(), node->attributes());
      if (!own && is_link_or_style(node->tag())) {
        for (std::int64_t child_id : node->children) {
          const MirrorNode* child = mirror.find(child_id);
          if (child == nullptr) continue;
          if ((own = extension_of_url(child->text()))) break;
        }
      } else if (!own) {
        node->names_no_extension = true;
      }
    }
    // Interning first: a name found in the node's own text must be copied
    // before anything can change that text.
    node->extension = own ? mirror.intern_extension(*own) : inherited_here;
    for (std::int64_t child_id : node->children) stack.emplace_back(child_id, node->extension);
  }
}

void apply_mutations(DomMirror& mirror, recording::MutationBatch&& batch) {
  const auto is_replaced = [&](std::int64_t id) {
    return std::find(batch.updated_ids.begin(), batch.updated_ids.end(), id) !=
           batch.updated_ids.end();
  };

  // The nodes a batch removes and changes are mostly far apart in memory:
  // their records are asked for all at once, before any is used, so that
  // their cache misses overlap (guarded by the mirror bench). Only the
  // first few of each list: a huge batch would evict them before use.
  static constexpr std::size_t prefetched = 32;
  const auto first = [](const auto& list) {
    return std::span(list.data(), std::min(list.size(), prefetched));
  };
  for (const recording::Remove& remove : first(batch.removes)) mirror.prefetch(remove.id);
  for (const recording::TextChange& change : first(batch.texts)) mirror.prefetch(change.id);
  for (const recording::AttributeChange& change : first(batch.attributes)) {
    mirror.prefetch(change.id);
  }

  // 1. Removals. A node both removed and added is a move: it is detached
  // first (so a removed subtree no longer holds it) and not deleted.
  if (!batch.removes.empty()) {
    VisitedIds added;
    for (const recording::Add& add : batch.adds) {
      if (added.insert(add.node.id) && !is_replaced(add.node.id)) {
        detach_node(mirror, add.node.id);
      }
    }
    for (const recording::Remove& remove : batch.removes) {
      if (added.contains(remove.id) && !is_replaced(remove.id)) continue;
      detach_node(mirror, remove.id);
      mirror.erase_subtree(remove.id);
    }
  }

  // 2. Additions, in passes: an add waits until its parent and its next
  // sibling exist; when a pass places nothing, the rest go in as they are.
  std::vector<recording::Add*>& pending = mirror.pending_adds_;
  pending.clear();
  for (recording::Add& add : batch.adds) pending.push_back(&add);
  std::vector<recording::Add*>& deferred = mirror.deferred_adds_;
  while (!pending.empty()) {
    deferred.clear();
    for (recording::Add* add : pending) {
      MirrorNode* parent = mirror.find(add->parent_id);
      if (parent != nullptr && (!add->next_id || mirror.contains(*add->next_id))) {
        place_added_node(mirror, mirror.insert_stack_, std::move(*add), add->parent_id, parent);
      } else {
        deferred.push_back(add);
      }
    }
    if (deferred.size() == pending.size()) {
      for (recording::Add* add : deferred) {
        MirrorNode* parent = mirror.find(add->parent_id);
        const std::optional<std::int64_t> parent_id =
            parent != nullptr ? std::optional<std::int64_t>(add->parent_id) : std::nullopt;
        place_added_node(mirror, mirror.insert_stack_, std::move(*add), parent_id, parent);
      }
      break;
    }
    std::swap(pending, deferred);
  }

  std::vector<std::int64_t>& relabel = mirror.relabel_ids_;
  relabel.clear();
  // 3. Texts. A style sheet's text can name an extension.
  for (recording::TextChange& change : batch.texts) {
    const DomMirror::Found found = mirror.find_with_content(change.id);
    if (found.node == nullptr) continue;
    found.content->text = std::move(change.value);
    const MirrorNode* node = found.node;
    // The parent is looked up only for a node that is not a sheet itself.
    const MirrorNode* parent =
        node->is_style() || !node->parent ? nullptr : mirror.find(*node->parent);
    if (node->is_style() || (parent != nullptr && parent->is_style())) {
      relabel.push_back(change.id);
    }
  }

  // 4. Attributes, in place; null removes, a new name goes at the end.
  for (recording::AttributeChange& change : batch.attributes) {
    const DomMirror::Found node = mirror.find_with_content(change.id);
    if (node.node == nullptr) continue;
    for (const recording::Attribute& attribute : change.attributes) {
      if (is_extension_attribute(attribute.name)) {
        node.node->names_no_extension = false;
        relabel.push_back(change.id);
        break;
      }
    }
    std::vector<recording::Attribute>& attributes = node.content->attributes;
    for (recording::Attribute& attribute : change.attributes) {
      auto found =
          std::find_if(attributes.begin(), attributes.end(),
                       [&](const recording::Attribute& a) { return a.name == attribute.name; });
      if (attribute.value.is_null()) {
        if (found != attributes.end()) attributes.erase(found);
      } else if (found != attributes.end()) {
        found->value = std::move(attribute.value);
      } else {
        attributes.push_back(std::move(attribute));
      }
    }
  }

  // 5. Relabelling; a style sheet's text child relabels from the sheet.
  for (std::int64_t id : relabel) {
    const MirrorNode* parent = parent_node(mirror, id);
    relabel_extension_subtree(mirror, parent != nullptr && parent->is_style() ? parent->id : id);
  }
}

// ---------------------------------------------------------------------------
// Reading

const MirrorNode* parent_node(const DomMirror& mirror, std::int64_t id) {
  const MirrorNode* node = mirror.find(id);
  if (node == nullptr || !node->parent) return nullptr;
  return mirror.find(*node->parent);
}

std::vector<std::int64_t> subtree_ids(const DomMirror& mirror, std::int64_t id) {
  std::vector<std::int64_t> out;
  if (!mirror.contains(id)) return out;
  std::vector<std::int64_t> stack{id};
  VisitedIds visited;
  while (!stack.empty()) {
    const std::int64_t current = stack.back();
    stack.pop_back();
    const MirrorNode* node = mirror.find(current);
    if (node == nullptr || !visited.insert(current)) continue;
    out.push_back(current);
    stack.insert(stack.end(), node->children.begin(), node->children.end());
  }
  return out;
}

bool is_node_connected(const DomMirror& mirror, std::int64_t id) {
  const MirrorNode* node = mirror.find(id);
  for (std::size_t examined = 1; node != nullptr; ++examined) {
    if (node->kind == NodeKind::document) return true;
    if (examined == max_connected_steps || !node->parent) return false;
    node = mirror.find(*node->parent);
  }
  return false;
}

VisibleTextWalk::VisibleTextWalk(const DomMirror& mirror, std::int64_t root)
    : mirror_(&mirror), stack_{root} {}

const MirrorNode* next_visible_descendant(VisibleTextWalk& walk) {
  if (walk.stack_.empty()) return nullptr;
  if (walk.mirror_->empty()) {
    walk.stack_.clear();
    return nullptr;
  }
  while (!walk.stack_.empty()) {
    const std::int64_t id = walk.stack_.back();
    walk.stack_.pop_back();
    const MirrorNode* node = walk.mirror_->find(id);
    if (node == nullptr || !walk.seen_.insert(id)) continue;
    if (node->in_extension()) continue;
    if (node->is_element() && is_non_rendered_tag(node->tag())) continue;
    walk.stack_.insert(walk.stack_.end(), node->children.rbegin(), node->children.rend());
    if (node->kind == NodeKind::text) return node;
  }
  return nullptr;
}

std::string node_visible_text(const DomMirror& mirror, std::int64_t id) {
  std::string out;
  VisibleTextWalk walk(mirror, id);
  while (const MirrorNode* node = next_visible_descendant(walk)) {
    // Compared before collapsing: a placeholder with blanks around it shows.
    if (node->text() == script_placeholder) continue;
    std::string piece = text::collapse_whitespace(node->text());
    if (piece.empty()) continue;
    if (!out.empty()) out += ' ';
    out += piece;
  }
  return out;
}

std::string text_snippet(const DomMirror& mirror, std::int64_t id, std::size_t max_length,
                         SnippetSkip skip_element) {
  if (mirror.empty()) return std::string();
  std::string joined;
  std::size_t total = 0;
  std::vector<std::int64_t> stack{id};
  VisitedIds visited;
  while (!stack.empty() && total < max_length) {
    const std::int64_t current = stack.back();
    stack.pop_back();
    const MirrorNode* node = mirror.find(current);
    if (node == nullptr || !visited.insert(current)) continue;
    if (node->in_extension()) continue;
    if (node->is_element() && skip_element(*node)) continue;
    stack.insert(stack.end(), node->children.rbegin(), node->children.rend());
    if (node->kind != NodeKind::text) continue;
    std::string piece = text::collapse_whitespace(node->text());
    if (piece.empty() || piece == script_placeholder) continue;
    total += text::char_count(piece) + 1;
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  return text::truncate_with_ellipsis(joined, max_length);
}

std::string node_text_snippet(const DomMirror& mirror, std::int64_t id, std::size_t max_length) {
  return text_snippet(mirror, id, max_length, [](const MirrorNode& element) {
    return is_snippet_skipped_tag(element.tag());
  });
}

}  // namespace corvane::replay
