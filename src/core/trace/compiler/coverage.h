// Counting what the compiler saw: capped label maps, and the census of the
// parts of a page it cannot look into (frames, embeds, canvases, shadow
// roots, mobile screenshots) and of browser-extension nodes.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/recording/node.h"
#include "core/replay/dom_mirror.h"
#include "core/trace/model.h"

namespace corvane::trace::compiler {

// The most distinct labels a capped map holds besides "other".
inline constexpr std::size_t max_coverage_labels = 50;

// Adds 1 under `label`; a new label finding the map already at 50 labels or
// more counts under "other" instead.
void count_capped(CountMap& map, std::string_view label);

// Counts the opaque mounts and extension nodes of a serialized subtree into
// `coverage`. `parent_in_extension` says the root's parent belongs to an
// extension, in which case nothing is counted. True when the subtree holds a
// converted mobile wireframe element or a mobile screenshot.
// The census of one node, for walks that visit every node of a tree
// themselves: `own_extension` is the extension the node names, and
// `inside_extension` says its parent belongs to one (then nothing counts).
// True when the node is a converted mobile wireframe element or a mobile
// screenshot.
bool census_node(Coverage& coverage, const replay::IncomingNode& node,
                 std::optional<std::string_view> own_extension, bool inside_extension);
bool census_node(Coverage& coverage, const recording::SerializedNode& node,
                 std::optional<std::string_view> own_extension, bool inside_extension);

bool census_opaque_mounts(Coverage& coverage, const recording::SerializedNode& root,
                          bool parent_in_extension);

}  // namespace corvane::trace::compiler
