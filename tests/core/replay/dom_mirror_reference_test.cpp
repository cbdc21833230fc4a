// The mirror against a plain reference: an ordered map of nodes changed the
// simplest way (whole-list searches, a full walk with a visited set for every
// removal and relabelling). Random sessions over a small id space make ids
// collide: moves, cycles, adds before their parent or next sibling, missing
// parents, repeated ids inside one added tree, replaced ids, extension names
// appearing and going. After every batch each node must match field by field.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/replay/dom_mirror.h"
#include "core/replay/extension.h"
#include "mirror_support.h"

namespace corvane::replay {
namespace {

using namespace testing;
using recording::MutationBatch;

// A reference node holds the parent id (none for the root or a detached node), the content, the
// ordered child ids and the kind. Its extension name is its own when its content names one, and
// otherwise the name inherited from its parent.
struct RefNode {
  std::optional<std::int64_t> parent;
  std::string tag;
  std::string text;
  std::vector<recording::Attribute> attributes;
  std::vector<std::int64_t> children;
  std::string extension;  // empty: none
  NodeKind kind = NodeKind::other;
};

// Applies snapshots and batches in the most direct way over a std::map keyed by id, as the
// expected result for DomMirror.
class RefMirror {
 public:
  std::map<std::int64_t, RefNode> nodes;

  RefNode* find(std::int64_t id) {
    auto it = nodes.find(id);
    return it == nodes.end() ? nullptr : &it->second;
  }

  void reset(SerializedNode root) {
    nodes.clear();
    insert(std::move(root), std::nullopt);
  }

  // Walks the serialized tree with an explicit stack, so deep trees need no recursion. The label
  // passed down starts from the existing parent's label and is replaced wherever extension_of_node
  // finds a node's own name. A repeated id inside one tree overwrites the earlier record through
  // nodes[id].
  void insert(SerializedNode tree, std::optional<std::int64_t> parent) {
    std::string inherited;
    if (parent) {
      if (RefNode* found = find(*parent)) inherited = found->extension;
    }
    struct Work {
      const SerializedNode* node;
      std::optional<std::int64_t> parent;
      std::string extension;
    };
    std::vector<Work> stack{{&tree, parent, inherited}};
    while (!stack.empty()) {
      Work work = stack.back();
      stack.pop_back();
      const SerializedNode& serialized = *work.node;
      RefNode record;
      record.parent = work.parent;
      record.tag = serialized.tag_name;
      record.text = serialized.text_content;
      record.attributes = serialized.attributes;
      for (const SerializedNode& child : serialized.child_nodes) {
        record.children.push_back(child.id);
      }
      if (auto own = extension_of_node(serialized)) work.extension = std::string(*own);
      record.extension = work.extension;
      record.kind = node_kind_of(serialized.type);
      nodes[serialized.id] = std::move(record);
      for (const SerializedNode& child : serialized.child_nodes) {
        stack.push_back(Work{&child, serialized.id, work.extension});
      }
    }
  }

  // Removes every occurrence of the id from its parent's children. The node and its subtree stay
  // in the map. A parent id that no longer exists only clears the link.
  void detach(std::int64_t id) {
    RefNode* node = find(id);
    if (node == nullptr || !node->parent) return;
    const std::int64_t parent_id = *node->parent;
    node->parent.reset();
    if (RefNode* parent = find(parent_id)) std::erase(parent->children, id);
  }

  // Recomputes labels for a node and its subtree, starting from the parent's label. `visited`
  // stops cycles that moves can create. A link or style with no name of its own takes the first
  // extension URL found in its children's text.
  void relabel(std::int64_t id) {
    std::string inherited;
    if (RefNode* node = find(id); node != nullptr && node->parent) {
      if (RefNode* parent = find(*node->parent)) inherited = parent->extension;
    }
    std::vector<std::pair<std::int64_t, std::string>> stack{{id, inherited}};
    std::set<std::int64_t> visited;
    while (!stack.empty()) {
      auto [current, inherited_here] = stack.back();
      stack.pop_back();
      RefNode* node = find(current);
      if (node == nullptr || !visited.insert(current).second) continue;
      std::optional<std::string_view> own =
          extension_of_element(node->tag, node->text, node->attributes);
      if (!own && (node->tag == "link" || node->tag == "style")) {
        for (std::int64_t child_id : node->children) {
          RefNode* child = find(child_id);
          if (child == nullptr) continue;
          if ((own = extension_of_url(child->text))) break;
        }
      }
      node->extension = own ? std::string(*own) : inherited_here;
      for (std::int64_t child : node->children) stack.emplace_back(child, node->extension);
    }
  }

  // Detaches first, so a moved node leaves no stale entry under its old parent. If next_id is not
  // among the children, std::find returns end and the id is appended. An id that already exists
  // keeps its subtree and is only re-parented and relabelled. A new id is inserted whole.
  void add(recording::Add add, std::optional<std::int64_t> parent) {
    const std::int64_t id = add.node.id;
    detach(id);
    if (parent) {
      if (RefNode* parent_node = find(*parent)) {
        auto at = parent_node->children.end();
        if (add.next_id && !parent_node->children.empty()) {
          at = std::find(parent_node->children.begin(), parent_node->children.end(), *add.next_id);
        }
        parent_node->children.insert(at, id);
      }
    }
    if (RefNode* existing = find(id)) {
      existing->parent = parent;
      relabel(id);
      return;
    }
    insert(std::move(add.node), parent);
  }

  // Steps run in a fixed order: removals, then adds (retried until their parents and next siblings
  // exist), then text changes, then attribute changes, then the relabels that these changes
  // queued.
  void apply(MutationBatch batch) {
    const auto replaced = [&](std::int64_t id) {
      return std::find(batch.updated_ids.begin(), batch.updated_ids.end(), id) !=
             batch.updated_ids.end();
    };
    // Before any removal, each id the batch adds (first occurrence, not listed in updated_ids) is
    // detached. A remove naming it is then skipped, so the node is moved rather than deleted.
    if (!batch.removes.empty()) {
      std::set<std::int64_t> added;
      for (const recording::Add& a : batch.adds) {
        if (added.insert(a.node.id).second && !replaced(a.node.id)) detach(a.node.id);
      }
      for (const recording::Remove& r : batch.removes) {
        if (added.count(r.id) != 0 && !replaced(r.id)) continue;
        detach(r.id);
        // The whole subtree first, then the erasure.
        std::vector<std::int64_t> gone;
        std::vector<std::int64_t> stack{r.id};
        std::set<std::int64_t> visited;
        while (!stack.empty()) {
          const std::int64_t current = stack.back();
          stack.pop_back();
          RefNode* node = find(current);
          // `visited` keeps a cycle or a child id listed twice from being walked again.
          if (node == nullptr || !visited.insert(current).second) continue;
          gone.push_back(current);
          stack.insert(stack.end(), node->children.begin(), node->children.end());
        }
        for (std::int64_t id : gone) nodes.erase(id);
      }
    }
    // Each round places the adds whose parent and next sibling now exist and defers the rest, so
    // an add may come before the node it depends on.
    std::vector<recording::Add*> pending;
    for (recording::Add& a : batch.adds) pending.push_back(&a);
    while (!pending.empty()) {
      std::vector<recording::Add*> deferred;
      for (recording::Add* a : pending) {
        if (find(a->parent_id) != nullptr && (!a->next_id || find(*a->next_id) != nullptr)) {
          add(std::move(*a), a->parent_id);
        } else {
          deferred.push_back(a);
        }
      }
      // When a round places nothing, the rest are placed anyway: under their parent if it exists,
      // else with no parent.
      if (deferred.size() == pending.size()) {
        for (recording::Add* a : deferred) {
          const bool has_parent = find(a->parent_id) != nullptr;
          add(std::move(*a), has_parent ? std::optional<std::int64_t>(a->parent_id) : std::nullopt);
        }
        break;
      }
      pending = std::move(deferred);
    }
    // A text change on a style node or on a style's child queues a relabel, since style text can
    // name an extension.
    std::vector<std::int64_t> relabels;
    for (recording::TextChange& change : batch.texts) {
      RefNode* node = find(change.id);
      if (node == nullptr) continue;
      node->text = change.value;
      RefNode* parent = node->parent ? find(*node->parent) : nullptr;
      if (node->tag == "style" || (parent != nullptr && parent->tag == "style")) {
        relabels.push_back(change.id);
      }
    }
    for (recording::AttributeChange& change : batch.attributes) {
      RefNode* node = find(change.id);
      if (node == nullptr) continue;
      // Only these attributes can change a node's own label. Other attributes change content only.
      static const std::set<std::string> relabelling = {"id",     "class",    "src",        "href",
                                                        "rr_src", "_cssText", "textContent"};
      for (const recording::Attribute& a : change.attributes) {
        if (relabelling.count(a.name) != 0) {
          relabels.push_back(change.id);
          break;
        }
      }
      for (recording::Attribute& a : change.attributes) {
        auto found = std::find_if(node->attributes.begin(), node->attributes.end(),
                                  [&](const recording::Attribute& b) { return b.name == a.name; });
        // A null value removes the attribute, a known name gets its new value in place, and a new
        // name is appended at the end.
        if (a.value.is_null()) {
          if (found != node->attributes.end()) node->attributes.erase(found);
        } else if (found != node->attributes.end()) {
          found->value = a.value;
        } else {
          node->attributes.push_back(a);
        }
      }
    }
    // Relabels run after all content changes. For a style's child the relabel starts at the style,
    // whose label comes from its children's text.
    for (std::int64_t id : relabels) {
      RefNode* node = find(id);
      RefNode* parent = node != nullptr && node->parent ? find(*node->parent) : nullptr;
      relabel(parent != nullptr && parent->tag == "style" ? *node->parent : id);
    }
  }
};

// Random content over ids 1..max_id, so that adds, removes and moves meet
// the same nodes again and again.
class SessionMaker {
 public:
  // The same seed always gives the same session, so a failing seed can be run again alone.
  explicit SessionMaker(std::uint32_t seed) : random_(seed) {}

  std::int64_t id() { return 1 + static_cast<std::int64_t>(random_() % max_id); }
  bool chance(unsigned percent) { return random_() % 100 < percent; }

  recording::Attribute attribute() {
    static const char* const names[] = {"class", "id", "title", "href", "data-x", "style"};
    static const char* const values[] = {"card",
                                         "x dji-sru y",
                                         "chrome-extension://abcdefghijklmnopabcdefghijklmnop/a",
                                         "moz-extension://z",
                                         "plain",
                                         ""};
    const std::string name = names[random_() % std::size(names)];
    // About 15% of attributes are null. New nodes skip them, and attribute changes treat them as
    // removals.
    if (chance(15)) return null_attr(name);
    return attr(name, values[random_() % std::size(values)]);
  }

  // About 30% of nodes are text. Elements get up to two distinct attributes and, above depth 0, up
  // to three children. Ids may repeat inside one tree.
  SerializedNode node(int depth) {
    static const char* const tags[] = {"div", "span", "style", "link", "grammarly-card", "p"};
    const std::int64_t node_id = id();
    if (chance(30)) {
      static const char* const texts[] = {"a", "@import url(moz-extension://q/a.css)", "  b "};
      return text_node(node_id, texts[random_() % std::size(texts)]);
    }
    std::vector<recording::Attribute> attributes;
    for (unsigned n = random_() % 3; n > 0; --n) {
      recording::Attribute a = attribute();
      if (a.value.is_null()) continue;
      bool seen = false;
      for (const recording::Attribute& b : attributes) seen = seen || b.name == a.name;
      if (!seen) attributes.push_back(std::move(a));
    }
    std::vector<SerializedNode> children;
    if (depth > 0) {
      for (unsigned n = random_() % 4; n > 0; --n) children.push_back(node(depth - 1));
    }
    return element(node_id, tags[random_() % std::size(tags)], std::move(attributes),
                   std::move(children));
  }

  // The root is a document with id 1 and four subtrees of depth 3. Since ids come from the same
  // 1..40, id 1 can recur inside its own snapshot.
  SerializedNode snapshot() {
    std::vector<SerializedNode> children;
    for (int n = 0; n < 4; ++n) children.push_back(node(3));
    return document(1, std::move(children));
  }

  // A batch has up to three removes and up to four adds, 40% of them with a next sibling and 70%
  // of them a single node. It may replace one id, and has up to two text changes and up to two
  // attribute changes.
  MutationBatch batch() {
    MutationBatch batch;
    for (unsigned n = random_() % 4; n > 0; --n) batch.removes.push_back(remove(id(), id()));
    for (unsigned n = random_() % 5; n > 0; --n) {
      std::optional<std::int64_t> next;
      if (chance(40)) next = id();
      batch.adds.push_back(add(id(), node(chance(70) ? 0 : 2), next));
    }
    if (chance(20)) batch.updated_ids.push_back(id());
    for (unsigned n = random_() % 3; n > 0; --n) {
      static const char* const texts[] = {
          "x", "chrome-extension://aaaabbbbccccddddaaaabbbbccccdddd", "y"};
      batch.texts.push_back({id(), texts[random_() % std::size(texts)]});
    }
    for (unsigned n = random_() % 3; n > 0; --n) {
      recording::AttributeChange change{id(), {}};
      for (unsigned k = 1 + random_() % 2; k > 0; --k) change.attributes.push_back(attribute());
      batch.attributes.push_back(std::move(change));
    }
    return batch;
  }

 private:
  static constexpr std::uint32_t max_id = 40;
  std::mt19937 random_;
};

// Every node's links, kind and labels; its tag, text and attributes only
// where `read_content(id)`, so that a flat install's content can be left
// unread across batches and into the next snapshot.
template <class ReadContent>
void expect_same(const DomMirror& mirror, const RefMirror& reference, ReadContent read_content) {
  // Sizes are compared first, so once every reference id is found, both sides hold the same set of
  // ids.
  ASSERT_EQ(mirror.size(), reference.nodes.size());
  for (const auto& [id, want] : reference.nodes) {
    SCOPED_TRACE("node " + std::to_string(id));
    const MirrorNode* got = mirror.find(id);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->id, id);
    EXPECT_EQ(got->parent, want.parent);
    // The style flag is checked even where content is left unread.
    EXPECT_EQ(got->is_style(), want.tag == "style");
    if (read_content(id)) {
      EXPECT_EQ(got->tag(), want.tag);
      EXPECT_EQ(got->text(), want.text);
      EXPECT_EQ(got->attributes(), want.attributes);
    }
    EXPECT_EQ(std::vector<std::int64_t>(got->children.begin(), got->children.end()), want.children);
    // A missing label is compared as an empty string, the reference's way of saying none.
    EXPECT_EQ(std::string(mirror.extension_of(*got).value_or("")), want.extension);
    EXPECT_EQ(got->kind, want.kind);
  }
}

void expect_same(const DomMirror& mirror, const RefMirror& reference) {
  expect_same(mirror, reference, [](std::int64_t) { return true; });
}

// Both snapshot installs are checked: the tree form's, and the flat form's,
// which leaves each node's content in the kept tree until it is read and
// marks what it found to name no extension for the batches that follow.
// The flat mirror's content is read a few nodes at a time, so that batches
// move, relabel and change nodes whose content is still in the tree, and a
// snapshot replaces one whose nodes were partly never read; some sessions
// put a tree-form snapshot between flat ones, or move the mirror.
TEST(DomMirrorReference, RandomSessionsMatchThePlainMirror) {
  // 300 seeds, each with three snapshots of 25 batches, and both mirrors compared after every
  // step.
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    SessionMaker maker(seed);
    DomMirror mirror;
    DomMirror flat;
    RefMirror reference;
    int checks = 0;
    // A different fifth of the ids each time, and none at all on every
    // fourth check.
    const auto some_ids = [&](std::int64_t id) {
      // The sum picks one id residue out of five, shifting with each check, and every fourth check
      // reads nothing.
      return checks % 4 != 3 && (id + checks + static_cast<std::int64_t>(seed)) % 5 == 0;
    };
    for (int snapshot = 0; snapshot < 3; ++snapshot) {
      SerializedNode root = maker.snapshot();
      reference.reset(root);
      // On every fourth seed the second snapshot goes through reset_mirror_from_snapshot, as the
      // main mirror does. All other installs of this mirror use the NodeTree form.
      if (snapshot == 1 && seed % 4 == 0) {
        // A copy, because `root` is moved into the main mirror below.
        reset_mirror_from_snapshot(flat, SerializedNode(root));
      } else {
        reset_mirror_from_tree(flat, recording::NodeTree::from_node(root));
      }
      // Every fifth seed moves the mirror out and back after each install.
      if (seed % 5 == 0) {
        DomMirror moved(std::move(flat));
        flat = std::move(moved);
      }
      reset_mirror_from_snapshot(mirror, std::move(root));
      expect_same(mirror, reference);
      expect_same(flat, reference, some_ids);
      ++checks;
      // Stops at the first failure, so the log shows one divergence rather than a cascade.
      if (::testing::Test::HasFailure()) return;
      for (int step = 0; step < 25; ++step) {
        SCOPED_TRACE("batch " + std::to_string(step));
        MutationBatch batch = maker.batch();
        reference.apply(batch);
        // Each side gets its own copy of the batch, and the main mirror takes the original last.
        apply_mutations(flat, MutationBatch(batch));
        apply_mutations(mirror, std::move(batch));
        expect_same(mirror, reference);
        expect_same(flat, reference, some_ids);
        ++checks;
        if (::testing::Test::HasFailure()) return;
      }
    }
    // A final check reads every node's content, including content that was never read during the
    // session.
    expect_same(flat, reference);
  }
}

}  // namespace
}  // namespace corvane::replay
