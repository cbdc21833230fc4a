// Questions about a subtree of the mirror that a reaction window asks while
// it watches the page: is a node hidden from a sighted user, does a subtree
// hold an overlay (menu, dialog, toast, tooltip), what text does it show,
// and is an element only there for screen readers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/recording/node.h"
#include "core/replay/dom_mirror.h"
#include "core/support/support.h"

namespace corvane::replay {

struct OverlayHit {
  std::string role;   // trimmed, one of the overlay roles
  std::string title;  // its aria-label, else its text snippet
  std::int64_t node = 0;
  bool screen_reader_only = false;
};

struct OverlayInfo {
  std::optional<OverlayHit> overlay;
  // Some element the search met is interactive or carries a state attribute.
  bool interactive = false;
};

struct VisibleText {
  std::string text;                 // node_visible_text of the subtree
  std::vector<std::string> pieces;  // one per visible text node, white space removed
};

// "sr-only" between ASCII word boundaries; built once, then shared.
const support::Regex& sr_only_pattern();
// A clip rectangle whose first coordinate starts with 0; built once.
const support::Regex& clip_rect_pattern();

// True when the node or one of its ancestors (10000 nodes at most) is an
// extension's, is a non-rendered element, or is screen-reader-only.
bool is_visually_hidden(const DomMirror& mirror, std::int64_t id);

// The first overlay of a subtree, later siblings searched first, within 400
// taken ids; nothing from a node that is not an element.
OverlayInfo find_overlay_within(const DomMirror& mirror, std::int64_t id);

// The visible text of a subtree and its white-space-free pieces.
VisibleText collect_visible_text(const DomMirror& mirror, std::int64_t id);

// A class matching sr-only, else a style with a zero clip rectangle.
bool is_screen_reader_only(const MirrorNode& node);

// Whether `pattern`, one of the program's own patterns above, matches
// anywhere in the value (a non-string value as JavaScript's String() writes
// it).
bool attribute_value_matches(const support::Regex& pattern, const recording::AttributeValue& value);

}  // namespace corvane::replay
