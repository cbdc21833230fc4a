// Element tests that mobile wireframe screens need: whether an element is
// hidden, whether it has an accessible label, and the first labelled
// wireframe element of a subtree (a screen the user could read).
#pragma once

#include <cstdint>
#include <optional>

#include "core/replay/dom_mirror.h"

namespace corvane::replay {

// Mobile chrome, screenshots, hidden and aria-hidden="true" elements,
// non-rendered tags, and a style declaring display: none or
// visibility: hidden (ASCII case ignored, nothing after the value).
bool is_hidden_element(const MirrorNode& element);

// A non-blank text child, aria-label, title, placeholder or alt, or the value
// of a select or an input that is not a password field.
bool has_accessible_label(const DomMirror& mirror, const MirrorNode& element);

// The first element with a "data-corvane-mobile-x" attribute and an
// accessible label, searching depth first (last child first) and passing
// over extension nodes and hidden elements with their subtrees.
std::optional<std::int64_t> find_labelled_mobile_element(const DomMirror& mirror,
                                                         std::int64_t root);

// The wireframe box a touch at (x, y) lands on, on the screen under `root`.
// Boxes are elements whose four data-corvane-mobile-* attributes (x, y,
// width, height) read as finite numbers, with a positive size, containing
// the point (left and top edges in, right and bottom out). Extension nodes
// and hidden elements are passed over with their subtrees. An interactive
// box beats a plain one; otherwise the deeper one wins, and the later one in
// document order at equal depth. The box is returned only when it is
// interactive, has an accessible label, or the screen shows no screenshot.
std::optional<std::int64_t> hit_test_screen(const DomMirror& mirror, std::int64_t root, double x,
                                            double y);

}  // namespace corvane::replay
