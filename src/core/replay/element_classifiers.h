// Two tests over a mirrored element that the whole trace compiler shares:
// whether a tag never renders anything, and whether an element is something
// a user can operate. Tags and attribute names are compared byte for byte,
// with no case folding, as the recording gives them.
#pragma once

#include <span>
#include <string_view>

#include "core/recording/node.h"

namespace corvane::replay {

// What the classifiers read of an element: its tag and its attributes in
// recorded order.
struct ElementView {
  std::string_view tag;
  std::span<const recording::Attribute> attributes;
};

// True for head, link, meta, style, script, noscript and template, whose
// subtrees never show anything.
bool is_non_rendered_tag(std::string_view tag);

// True for an element a user can operate: an interactive tag (a, th, input,
// label, button, select, option, summary, textarea), an interactive role
// (trimmed), an onclick attribute, a tabindex that reads as a number >= 0, or
// contenteditable exactly "true". Only the first attribute of each name
// counts, and only string values count where a value is tested.
bool is_interactive_element(const ElementView& element);

}  // namespace corvane::replay
