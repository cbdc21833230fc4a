/*
 * Counts what the compiler could not look into or interpret, under labels that are capped so that
 * a recording cannot grow the coverage maps without bound. The node census works on either a
 * serialized tree node or an incoming mutation node, both going through one shared routine. The
 * subtree walk applies that routine to every node while skipping everything beneath a
 * browser-extension node. Each census also reports whether a mobile wireframe or mobile screenshot
 * marker was seen.
 */
#include "core/trace/compiler/coverage.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/replay/replay.h"

namespace corvane::trace::compiler {

// A label already present always counts under its own name, even once the cap is reached. When the
// map holds 50 labels, a new label "foo" counts under "other" instead, and "other" itself can be
// added as the 51st key.
void count_capped(CountMap& map, std::string_view label) {
  if (auto found = map.find(label); found != map.end()) {
    found->second += 1;
    return;
  }
  if (map.size() >= max_coverage_labels) label = "other";
  // try_emplace starting at 0 covers both the first and later hits on "other" with one increment.
  auto [entry, inserted] = map.try_emplace(std::string(label), 0);
  (void)inserted;
  entry->second += 1;
}

// Adapts a serialized node to the incoming-node shape so that both node sources share one census.
bool census_node(Coverage& coverage, const recording::SerializedNode& node,
                 std::optional<std::string_view> own_extension, bool inside_extension) {
  const replay::IncomingNode incoming{node.id, node.tag_name, node.attributes, node.is_shadow_host};
  return census_node(coverage, incoming, own_extension, inside_extension);
}

bool census_node(Coverage& coverage, const replay::IncomingNode& node,
                 std::optional<std::string_view> own_extension, bool inside_extension) {
  // An extension node adds to its extension's count only at the top of its subtree, so nested
  // extension nodes do not count again. It reports no mounts and is never mobile.
  if (own_extension) {
    if (!inside_extension) count_capped(coverage.extensions, *own_extension);
    return false;
  }
  if (inside_extension) return false;
  bool mobile = false;
  // Views compare lengths first; a std::string against a literal compares
  // bytes even when the lengths differ.
  node.for_each_attribute_name([&](std::string_view name) {
    if (name == "data-corvane-mobile-x") mobile = true;
    // A screenshot node is both counted as an opaque mount and reported as mobile.
    if (name == "data-posthog-screenshot") {
      coverage.opaque_mounts["mobile_screenshot"] += 1;
      mobile = true;
    }
  });
  const std::string_view tag = node.tag;
  if (tag == "iframe" || tag == "frame") {
    coverage.opaque_mounts["iframe"] += 1;
  } else if (tag == "embed" || tag == "object") {
    coverage.opaque_mounts["embed"] += 1;
  } else if (tag == "canvas") {
    coverage.opaque_mounts["canvas"] += 1;
  }
  // The shadow-host count is independent of the tag, so a canvas that is also a shadow host adds
  // to two counters.
  if (node.is_shadow_host) coverage.opaque_mounts["shadow_root"] += 1;
  return mobile;
}

// Uses an explicit stack instead of recursion, so deep trees cannot exhaust the call stack.
// Visiting order does not matter because only counts and a flag come out.
bool census_opaque_mounts(Coverage& coverage, const recording::SerializedNode& root,
                          bool parent_in_extension) {
  bool mobile = false;
  // (node, inside an extension's subtree); only the root can start inside.
  std::vector<std::pair<const recording::SerializedNode*, bool>> pending{
      {&root, parent_in_extension}};
  while (!pending.empty()) {
    auto [node, inside_extension] = pending.back();
    pending.pop_back();
    const std::optional<std::string_view> extension = replay::extension_of_node(*node);
    if (census_node(coverage, *node, extension, inside_extension)) mobile = true;
    // An extension's subtree and anything inside one count nothing.
    if (extension || inside_extension) continue;
    for (const recording::SerializedNode& child : node->child_nodes) {
      // A node reaching this point is neither an extension nor inside one, so its children start
      // outside any extension.
      pending.emplace_back(&child, false);
    }
  }
  return mobile;
}

}  // namespace corvane::trace::compiler
