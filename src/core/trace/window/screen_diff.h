// One mobile screen following another while a window watches: the change
// reaches the window as a mutation batch of removals, text and attribute
// changes, and a list of additions.
#pragma once

#include <vector>

#include "core/recording/mutation.h"
#include "core/recording/node.h"
#include "core/replay/dom_mirror.h"
#include "core/trace/window/scan.h"

namespace corvane::trace::window {

struct ScreenDiff {
  recording::MutationBatch batch;    // removals, texts, attributes; no additions
  std::vector<AddedPair> additions;  // in walk order of the new screen
};

// Whether the new screen is diffed against the mirror rather than installed
// blind: a labelled wireframe element shows on one side, and the mirror holds
// the new root as a parentless node of the same tag and kind.
bool screen_diff_applies(const replay::DomMirror& mirror, const recording::SerializedNode& screen);

// The changes from the mirror's screen under the new root's id to `screen`.
// Mobile chrome and screenshot nodes are left out with their subtrees.
ScreenDiff diff_mobile_screen(const replay::DomMirror& mirror,
                              const recording::SerializedNode& screen);

// A labelled wireframe element in a serialized screen (chrome and
// screenshots passed over with their subtrees).
bool contains_labelled_mobile_element(const recording::SerializedNode& screen);

}  // namespace corvane::trace::window
