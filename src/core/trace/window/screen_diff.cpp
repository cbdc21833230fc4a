/*
 * Turns a mobile screen that follows the one in the mirror into a mutation batch plus a list of
 * additions, so an open window can observe the change like any other batch. index_screen maps each
 * new node to its record and parent id. diff_mobile_screen then walks the old screen in the
 * mirror: it removes each node whose id, parent, tag or kind no longer match, and records text and
 * tracked-attribute changes on the rest. It then walks the new screen and adds each node with no
 * matching old node. Both walks skip chrome and screenshot nodes together with their subtrees.
 */
#include "core/trace/window/screen_diff.h"

#include <array>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/replay/mobile_elements.h"
#include "core/text/text.h"

namespace corvane::trace::window {

namespace {

// State attributes whose change on a surviving wireframe shows.
constexpr std::array<std::string_view, 9> tracked_attributes = {
    "open",         "class",        "hidden",        "disabled",     "data-state",
    "aria-checked", "aria-pressed", "aria-expanded", "aria-selected"};

bool is_tracked(std::string_view name) {
  for (std::string_view tracked : tracked_attributes) {
    if (name == tracked) return true;
  }
  return false;
}

// Mobile chrome (status bars, keyboards) and screenshots are not the app's
// own screen: both sides leave them out with their subtrees.
bool is_left_out(const recording::SerializedNode& node) {
  // The two overloads apply the same marker test, so the old-side walk and the new-side walk agree
  // on which nodes are skipped.
  return node.find_attribute("data-corvane-mobile-chrome") != nullptr ||
         node.find_attribute("data-posthog-screenshot") != nullptr;
}

bool is_left_out(const replay::MirrorNode& node) {
  return node.attribute("data-corvane-mobile-chrome") != nullptr ||
         node.attribute("data-posthog-screenshot") != nullptr;
}

struct NewNode {
  const recording::SerializedNode* node = nullptr;
  // Empty only for the screen root, whose match in the mirror must also be parentless.
  std::optional<std::int64_t> parent;
};

// Every node of the new screen by id. Repeated ids resolve as the mirror
// will hold them once the screen is installed: the record inserted last.
std::unordered_map<std::int64_t, NewNode> index_screen(const recording::SerializedNode& screen) {
  std::unordered_map<std::int64_t, NewNode> index;
  std::vector<NewNode> stack{NewNode{&screen, std::nullopt}};
  while (!stack.empty()) {
    const NewNode entry = stack.back();
    stack.pop_back();
    // Plain assignment, so a repeated id keeps whichever record was popped last.
    index[entry.node->id] = entry;
    for (const recording::SerializedNode& child : entry.node->child_nodes) {
      stack.push_back(NewNode{&child, entry.node->id});
    }
  }
  return index;
}

// The same node on both screens: same id under the same parent, same tag
// and kind.
bool same_node(const replay::MirrorNode& old_node, const recording::SerializedNode& new_node,
               std::optional<std::int64_t> new_parent) {
  // An id that moved to a new parent fails here. For example, old node 7 under 3 and new node 7
  // under 4 gives a removal of 7 from 3 and an addition of 7 under 4.
  return old_node.parent == new_parent && old_node.tag() == new_node.tag_name &&
         old_node.kind == replay::node_kind_of(new_node.type);
}

const recording::AttributeValue* first_attribute(const recording::SerializedNode& node,
                                                 std::string_view name) {
  return node.find_attribute(name);
}

// The tracked attributes that differ between the two sides, as one change.
std::optional<recording::AttributeChange> attribute_change(
    const replay::MirrorNode& old_node, const recording::SerializedNode& new_node) {
  recording::AttributeChange change;
  change.id = old_node.id;
  // Holds the names already handled. A name repeated on the old node is compared only once, and a
  // name the old side reported is not reported again from the new side.
  std::unordered_set<std::string_view> seen;
  for (const recording::Attribute& attribute : old_node.attributes()) {
    if (!is_tracked(attribute.name) || !seen.insert(attribute.name).second) continue;
    const recording::AttributeValue* now = first_attribute(new_node, attribute.name);
    // A tracked attribute that disappears is reported with a null value. For example,
    // aria-expanded="true" that is missing on the new side becomes a change to null.
    if (now == nullptr) {
      change.attributes.push_back(recording::Attribute{
          attribute.name, recording::AttributeValue::other(json::Value::null())});
    } else if (!(*now == attribute.value)) {
      change.attributes.push_back(recording::Attribute{attribute.name, *now});
    }
  }
  for (const recording::Attribute& attribute : new_node.attributes) {
    // Attributes present only on the new side are reported with their new value.
    if (!is_tracked(attribute.name) || old_node.attribute(attribute.name) != nullptr ||
        !seen.insert(attribute.name).second) {
      continue;
    }
    change.attributes.push_back(attribute);
  }
  // Returns nullopt so the caller pushes no empty change.
  if (change.attributes.empty()) return std::nullopt;
  return change;
}

// A label is a text child that is not all Unicode space, or a non-empty text value in one of five
// attributes. Values of attributes that are not text never count.
bool has_label(const recording::SerializedNode& node) {
  for (const recording::SerializedNode& child : node.child_nodes) {
    if (child.type == recording::NodeType::Text &&
        !text::trim_unicode_space(child.text_content).empty()) {
      return true;
    }
  }
  for (std::string_view name : {"aria-label", "title", "placeholder", "alt", "value"}) {
    const recording::AttributeValue* value = node.find_attribute(name);
    if (value != nullptr && value->is_text() && !value->as_text().empty()) return true;
  }
  return false;
}

}  // namespace

bool contains_labelled_mobile_element(const recording::SerializedNode& screen) {
  std::vector<const recording::SerializedNode*> stack{&screen};
  while (!stack.empty()) {
    const recording::SerializedNode* node = stack.back();
    stack.pop_back();
    if (is_left_out(*node)) continue;
    if (node->find_attribute("data-corvane-mobile-x") != nullptr && has_label(*node)) return true;
    // Children are pushed in reverse so they pop in document order.
    for (auto child = node->child_nodes.rbegin(); child != node->child_nodes.rend(); ++child) {
      stack.push_back(&*child);
    }
  }
  return false;
}

bool screen_diff_applies(const replay::DomMirror& mirror, const recording::SerializedNode& screen) {
  // Either side qualifies: a labelled wireframe element already in the mirror under the root's id,
  // or one in the incoming screen.
  if (!replay::find_labelled_mobile_element(mirror, screen.id) &&
      !contains_labelled_mobile_element(screen)) {
    return false;
  }
  const replay::MirrorNode* old_root = mirror.find(screen.id);
  return old_root != nullptr && same_node(*old_root, screen, std::nullopt);
}

ScreenDiff diff_mobile_screen(const replay::DomMirror& mirror,
                              const recording::SerializedNode& screen) {
  ScreenDiff diff;
  const std::unordered_map<std::int64_t, NewNode> index = index_screen(screen);

  // The old screen, depth first in document order: surviving nodes are
  // compared and entered, the others removed whole.
  {
    std::vector<std::int64_t> stack{screen.id};
    replay::VisitedIds visited;
    while (!stack.empty()) {
      const std::int64_t id = stack.back();
      stack.pop_back();
      const replay::MirrorNode* node = mirror.find(id);
      // The visited set stops a repeated child id from being compared twice. Skipped nodes push no
      // children, so their whole subtree is left out.
      if (node == nullptr || !visited.insert(id) || is_left_out(*node)) continue;
      auto found = index.find(id);
      if (found == index.end() || is_left_out(*found->second.node) ||
          !same_node(*node, *found->second.node, found->second.parent)) {
        // The removal covers the whole subtree, so the node's children are not visited. The root
        // has no parent and cannot be removed, but screen_diff_applies has already required it to
        // match.
        if (node->parent) diff.batch.removes.push_back(recording::Remove{*node->parent, id});
        continue;
      }
      const recording::SerializedNode& now = *found->second.node;
      if (node->text() != now.text_content) {
        diff.batch.texts.push_back(recording::TextChange{id, now.text_content});
      }
      if (std::optional<recording::AttributeChange> change = attribute_change(*node, now)) {
        diff.batch.attributes.push_back(std::move(*change));
      }
      // Reversed for the same reason as above, so that surviving nodes are compared in document
      // order.
      stack.insert(stack.end(), node->children.rbegin(), node->children.rend());
    }
  }

  // The new screen: nodes the old one did not hold at that place are added
  // with their subtrees.
  {
    std::vector<NewNode> stack{NewNode{&screen, std::nullopt}};
    std::unordered_set<std::int64_t> visited;
    while (!stack.empty()) {
      const NewNode entry = stack.back();
      stack.pop_back();
      const recording::SerializedNode& node = *entry.node;
      // When an id repeats in the new screen, only its first occurrence in walk order is handled.
      if (!visited.insert(node.id).second || is_left_out(node)) continue;
      const replay::MirrorNode* old_node = mirror.find(node.id);
      if (old_node == nullptr || is_left_out(*old_node) ||
          !same_node(*old_node, node, entry.parent)) {
        // An addition carries its whole subtree, so the new node's children are not walked. The
        // root has no parent and is never added.
        if (entry.parent) diff.additions.push_back(AddedPair{*entry.parent, node.id});
        continue;
      }
      for (auto child = node.child_nodes.rbegin(); child != node.child_nodes.rend(); ++child) {
        stack.push_back(NewNode{&*child, node.id});
      }
    }
  }
  return diff;
}

}  // namespace corvane::trace::window
