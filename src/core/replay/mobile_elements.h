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

}  // namespace corvane::replay
