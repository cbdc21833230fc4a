// The page mirror of one browser tab: the nodes of the last full snapshot,
// kept up to date by every mutation batch. A flat map from the recording's
// node ids to node records whose parent and child links are ids, so links
// may dangle and a child may be listed twice; every reader takes that.
//
// Walks never recurse. Every downward walk over children lists keeps the ids
// it has met and skips an id met again together with its subtree, so a
// cyclic move or a child listed twice at every level cannot make a walk
// loop or blow up; on a proper tree this changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/recording/mutation.h"
#include "core/recording/node.h"
#include "core/recording/node_tree.h"
#include "core/replay/child_ids.h"
#include "core/replay/chunked_slots.h"
#include "core/replay/element_classifiers.h"
#include "core/replay/id_map.h"
#include "core/replay/visited_ids.h"

namespace corvane::replay {

// From the serialized node type: 0 document, 2 element, 3 text, the rest other.
enum class NodeKind : std::uint8_t { document, element, text, other };

NodeKind node_kind_of(std::int64_t serialized_type);

// Index of an extension name in its mirror's table; 0: no extension.
using ExtensionRef = std::uint32_t;

// What walks over the mirror rarely read: kept apart from the node records
// so that the records stay small.
struct MirrorNodeContent {
  std::string tag;                               // as recorded; empty for non-elements
  std::string text;                              // own character data
  std::vector<recording::Attribute> attributes;  // recorded order
  // When set, the three fields above are stale: the content is that of node
  // `source_node` of this flat tree (the mirror's kept snapshot), copied in
  // on first use. Most nodes of a snapshot are never read before the next
  // one replaces them, so installing a snapshot copies no content at all.
  const recording::NodeTree* source = nullptr;
  std::uint32_t source_node = 0;
};

// One node of the mirror. The record holds what walks read (links, kind,
// extension) in one cache line; the tag, text and attributes sit in a
// separate record reached through it, so that walking, moving and erasing
// nodes does not pull their content into the cache (guarded by the mirror
// bench).
class alignas(64) MirrorNode {
 public:
  // A record lives in its mirror's slot: a copy would share its content.
  MirrorNode() = default;
  MirrorNode(const MirrorNode&) = delete;
  MirrorNode& operator=(const MirrorNode&) = delete;

  std::optional<std::int64_t> parent;  // need not exist in the mirror
  ChildIds children;                   // document order; may dangle
  std::int64_t id = 0;
  ExtensionRef extension = 0;  // the extension owning this node or an ancestor
  NodeKind kind = NodeKind::other;
  // Kept by the mirror: the tag and attributes were found to name no
  // extension, so relabelling need not test them again until an attribute
  // that can name one changes. Never set for link and style elements, whose
  // children's text counts too.
  bool names_no_extension = false;

  const std::string& tag() const { return content().tag; }
  const std::string& text() const { return content().text; }
  const std::vector<recording::Attribute>& attributes() const { return content().attributes; }
  // Whether the tag is exactly "style", known without reading the tag.
  bool is_style() const { return is_style_; }

  bool in_extension() const { return extension != 0; }
  bool is_element() const { return kind == NodeKind::element; }
  ElementView element_view() const { return ElementView{tag(), attributes()}; }
  // The first attribute named exactly `name`, or nullptr.
  const recording::AttributeValue* attribute(std::string_view name) const;
  // Its value when that attribute is a string, else nullptr.
  const std::string* string_attribute(std::string_view name) const;

  // For the mirror's builders.
  void set_tag(std::string_view tag);
  void set_tag(std::string&& tag);
  std::string& mutable_text() { return content().text; }
  std::vector<recording::Attribute>& mutable_attributes() { return content().attributes; }

 private:
  friend class DomMirror;
  // The content, copied out of the kept snapshot tree when still pending.
  // Filling it in behind a const accessor is safe because a mirror is only
  // ever used from one thread; the node's identity and links do not change.
  MirrorNodeContent& content() const {
    if (content_->source != nullptr) take_pending_content(*content_);
    return *content_;
  }
  static void take_pending_content(MirrorNodeContent& content);
  // Empties the links and labels; the children list keeps its storage.
  void clear_links() {
    parent.reset();
    children.clear();
    id = 0;
    extension = 0;
    kind = NodeKind::other;
    names_no_extension = false;
    is_style_ = false;
  }
  bool is_style_ = false;
  MirrorNodeContent* content_ = nullptr;  // set once with the slot, never changed
};

class IncomingNodeObserver;

class DomMirror {
 public:
  DomMirror() = default;
  DomMirror(const DomMirror&) = delete;
  DomMirror& operator=(const DomMirror&) = delete;
  DomMirror(DomMirror&&) = default;
  DomMirror& operator=(DomMirror&&) = default;

  bool empty() const { return index_.empty(); }
  std::size_t size() const { return index_.size(); }
  bool contains(std::int64_t id) const { return index_.contains(id); }
  // The node of `id`, or nullptr. Pointers stay valid until that node is
  // erased or replaced, or the mirror is cleared.
  const MirrorNode* find(std::int64_t id) const;
  MirrorNode* find(std::int64_t id);

  // The extension owning `node`, if any.
  std::optional<std::string_view> extension_of(const MirrorNode& node) const;
  // The reference of `name`, added on first use; equal names share one.
  ExtensionRef intern_extension(std::string_view name);

  // The record of `id`, emptied (a new one when absent), for the caller to
  // fill in place: the storage of its children list is reused.
  MirrorNode& emplace(std::int64_t id);
  void erase(std::int64_t id);
  // Erases the node and its existing descendants (nothing when it is
  // missing); a child listed twice or a cycle back up is met erased.
  void erase_subtree(std::int64_t id);
  // Forgets every node. The records stay in their slots until a later
  // insertion reuses them or release_unused() drops them, so that a new
  // snapshot refills the old one's storage instead of freeing and
  // allocating it again.
  void clear();
  // Drops the content of slots that no node holds since the last clear,
  // past the first `kept` of them, which a later snapshot may refill.
  void release_unused(std::size_t kept = 0);

  // Every node, by id, one line each: for golden tests and debugging.
  std::string dump() const;

 private:
  // Nodes live in chunks of fixed size, so their addresses stay put while
  // nodes are added, and a chunk holds many nodes per allocation. Clearing
  // keeps the chunks for the next snapshot, which usually is as large.
  static constexpr std::uint32_t chunk_bits = 8;
  MirrorNode& slot(std::uint32_t at) const { return slots_[at]; }
  // Adds a chunk of node records and one of content records, linked.
  void add_slot_chunk();

  // The slot for `id`; `emptied` when it holds nothing to clear (a slot
  // recycled on erasure, or one never used), else it may hold the node's
  // old record or a dropped node's content.
  struct SlotFor {
    std::uint32_t at;
    bool emptied;
  };
  SlotFor slot_for(std::int64_t id);
  // Empties both records of a slot, keeping storage the next node may use:
  // its children list (ids only), a short text, and on request the
  // attributes (the caller then sets every one).
  void recycle(std::uint32_t at, bool keep_attributes);
  // The slot of `id`, recycled, holding `id`: emplace.
  MirrorNode& emptied_record(std::int64_t id, bool keep_attributes);
  // The record of `id` (a new one when absent) with its links and labels
  // emptied and its content pending: node `node` of `tree`. The content's
  // old storage stays for when it is taken.
  MirrorNode& emplace_pending(std::int64_t id, const recording::NodeTree& tree, std::uint32_t node);
  // Clears the pending marks of slots past the live ones, which may name a
  // tree about to be dropped, then keeps `tree` (null: none) as the source
  // of every pending content.
  void keep_tree(std::unique_ptr<recording::NodeTree> tree);
  // Starts loading the records of `id` (when present) into the cache, so
  // that the misses of the nodes a batch changes overlap instead of each
  // waiting for the last.
  void prefetch(std::int64_t id) const;
  // The node of `id` and its content (taken in when pending), or nulls.
  struct Found {
    MirrorNode* node;
    MirrorNodeContent* content;
  };
  Found find_with_content(std::int64_t id);

  ChunkedSlots<MirrorNode, chunk_bits> slots_;
  ChunkedSlots<MirrorNodeContent, chunk_bits> contents_;  // slot for slot with slots_
  std::uint32_t used_slots_ = 0;                          // slots handed out since the last clear
  std::uint32_t filled_slots_ = 0;                        // slots below this may hold old content
  std::vector<std::uint32_t> free_slots_;
  IdMap<std::uint32_t> index_;
  std::vector<std::string> extension_names_{std::string()};
  // The flat tree of the last snapshot, which pending contents are read
  // from; dropped by the next reset once no slot names it. Held by pointer,
  // so that contents keep naming it across a move of the mirror.
  std::unique_ptr<recording::NodeTree> kept_tree_;

  // The working lists of the steps that change the mirror, kept from one
  // call to the next: a batch then allocates no lists of its own (guarded
  // by the mirror bench).
  friend void mirror_node_from_serialized(DomMirror&, recording::SerializedNode&&,
                                          std::optional<std::int64_t>, IncomingNodeObserver*);
  friend void add_node(DomMirror&, recording::Add&&, std::optional<std::int64_t>);
  friend void relabel_extension_subtree(DomMirror&, std::int64_t);
  friend void apply_mutations(DomMirror&, recording::MutationBatch&&);
  friend void reset_mirror_from_snapshot(DomMirror&, recording::SerializedNode&&,
                                         IncomingNodeObserver*);
  friend void reset_mirror_from_tree(DomMirror&, recording::NodeTree&&, IncomingNodeObserver*);
  struct InsertWork {
    recording::SerializedNode* node;
    std::optional<std::int64_t> parent;
    ExtensionRef extension;
  };
  std::vector<InsertWork> insert_stack_;
  std::vector<std::int64_t> erase_stack_;
  std::vector<std::pair<std::int64_t, ExtensionRef>> relabel_stack_;
  std::vector<std::int64_t> relabel_ids_;
  std::vector<recording::Add*> pending_adds_;
  std::vector<recording::Add*> deferred_adds_;
};

// What an observer is shown of a node the mirror takes in; views valid
// during the call. The attributes are those of a serialized node, or, when
// `tree` is set, `flat_attributes` of that flat tree's node.
struct IncomingNode {
  IncomingNode(std::int64_t id, std::string_view tag,
               std::span<const recording::Attribute> attributes, bool is_shadow_host)
      : id(id), tag(tag), attributes(attributes), is_shadow_host(is_shadow_host) {}
  IncomingNode(const recording::NodeTree& tree, const recording::NodeTree::Node& node)
      : id(node.id),
        tag(tree.text(node.tag_name)),
        is_shadow_host(node.is_shadow_host),
        tree(&tree),
        flat_attributes(tree.attributes(node)) {}

  std::int64_t id = -1;
  std::string_view tag;
  std::span<const recording::Attribute> attributes;
  bool is_shadow_host = false;
  const recording::NodeTree* tree = nullptr;
  std::span<const recording::NodeTree::Attribute> flat_attributes;

  std::size_t attribute_count() const {
    return tree != nullptr ? flat_attributes.size() : attributes.size();
  }
  // Calls `visit` with each attribute's name, in recorded order.
  template <class Visit>
  void for_each_attribute_name(Visit&& visit) const {
    if (tree != nullptr) {
      for (const recording::NodeTree::Attribute& attribute : flat_attributes) {
        visit(tree->text(attribute.name));
      }
    } else {
      for (const recording::Attribute& attribute : attributes) {
        visit(std::string_view(attribute.name));
      }
    }
  }
};

// Told about each node of a tree the mirror takes in, so that callers
// counting or indexing the tree need no walk of their own. Nodes come in the
// mirror's walk order: pre-order, the last child first.
class IncomingNodeObserver {
 public:
  // `own_extension`: the extension the node itself names (a view of a fixed
  // text or of the node, valid during the call); `inside_extension`: its
  // parent belongs to an extension.
  virtual void node(const IncomingNode& node, std::optional<std::string_view> own_extension,
                    bool inside_extension) = 0;

 protected:
  ~IncomingNodeObserver() = default;
};

// Empties the mirror and inserts the whole tree with a parentless root,
// telling `observer` (when given) about every node.
void reset_mirror_from_snapshot(DomMirror& mirror, recording::SerializedNode&& root,
                                IncomingNodeObserver* observer = nullptr);

// As reset_mirror_from_snapshot, from the flat form of the tree, which the
// mirror keeps until its next reset: a node's tag, text and attributes are
// copied out of it only when first used.
void reset_mirror_from_tree(DomMirror& mirror, recording::NodeTree&& tree,
                            IncomingNodeObserver* observer = nullptr);

// Inserts a serialized node and its descendants under `parent` (which need
// not exist); the tree is consumed. Repeated ids: the record inserted last
// (children go in last child first) wins.
void mirror_node_from_serialized(DomMirror& mirror, recording::SerializedNode&& node,
                                 std::optional<std::int64_t> parent,
                                 IncomingNodeObserver* observer = nullptr);

// Applies one batch: removals (moved nodes detached first, not deleted),
// additions in passes until no progress, texts, attributes, then the
// relabelling of nodes whose extension may have changed. Never fails.
void apply_mutations(DomMirror& mirror, recording::MutationBatch&& batch);

// Places one added node under `parent`; an id already in the mirror is moved
// and keeps its content, the add's serialized content is then dropped.
void add_node(DomMirror& mirror, recording::Add&& add, std::optional<std::int64_t> parent);

// Unlinks a node from its parent (every occurrence in the parent's list).
void detach_node(DomMirror& mirror, std::int64_t id);

// Recomputes the extension of a node and its descendants.
void relabel_extension_subtree(DomMirror& mirror, std::int64_t id);

// The parent record of an existing node, when it has one that exists.
const MirrorNode* parent_node(const DomMirror& mirror, std::int64_t id);

// The node and its existing descendants, pre-order with the last child
// taken first. Empty when the node is missing.
std::vector<std::int64_t> subtree_ids(const DomMirror& mirror, std::int64_t id);

// Whether the node hangs under a document node through existing parents,
// looking at no more than 10000 nodes (the node and 9999 ancestors).
bool is_node_connected(const DomMirror& mirror, std::int64_t id);

// The visible text nodes of a subtree in document order, one per call,
// leaving out extension nodes and non-rendered elements with their subtrees.
// Holds a reference to the mirror, which must not change during the walk.
class VisibleTextWalk {
 public:
  VisibleTextWalk(const DomMirror& mirror, std::int64_t root);

 private:
  friend const MirrorNode* next_visible_descendant(VisibleTextWalk& walk);
  const DomMirror* mirror_;
  std::vector<std::int64_t> stack_;
  VisitedIds seen_;
};

// The next visible text node of the walk, or nullptr when it is done.
const MirrorNode* next_visible_descendant(VisibleTextWalk& walk);

// The whitespace-collapsed visible text of a subtree, pieces joined by one
// space ("SCRIPT_PLACEHOLDER" nodes left out, compared before collapsing).
std::string node_visible_text(const DomMirror& mirror, std::int64_t id);

// Which elements a text snippet leaves out with their subtrees.
using SnippetSkip = bool (*)(const MirrorNode& element);

// The text nodes of a subtree in document order, whitespace-collapsed and
// joined by spaces (extension nodes, "SCRIPT_PLACEHOLDER" and elements that
// `skip_element` names left out with their subtrees), cut to `max_length`
// characters with an ellipsis; the walk stops once it has enough text.
std::string text_snippet(const DomMirror& mirror, std::int64_t id, std::size_t max_length,
                         SnippetSkip skip_element);

// The text snippet of a page subtree: script, style, noscript and template
// left out.
std::string node_text_snippet(const DomMirror& mirror, std::int64_t id, std::size_t max_length);

}  // namespace corvane::replay
