// How an element of the page mirror is described to feature matching and in
// an action's target: its tag, a short visible text and the attributes people
// and tests name it by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/replay/dom_mirror.h"
#include "core/vocab/element_description.h"

namespace corvane::replay {

// The most characters of text an element description carries.
constexpr std::size_t element_text_limit = 60;

// The description of an element: tag ("?" when empty), text (none for html
// and body), the trimmed non-blank aria-label, data-testid (else data-attr),
// role, href, class, placeholder and title (else alt), and its data-*
// attributes except the mobile wireframe's own. With `mobile`, the text skips
// hidden elements, as a wireframe screen shows them.
vocab::ElementDescription describe_element(const DomMirror& mirror, const MirrorNode& element,
                                           bool mobile);

// The visible text of a wireframe element: text nodes in document order,
// skipping extension nodes and hidden elements with their subtrees, joined by
// spaces and cut to `max_length` characters with an ellipsis. The walk stops
// once it has enough text.
std::string mobile_text_snippet(const DomMirror& mirror, std::int64_t id, std::size_t max_length);

}  // namespace corvane::replay
