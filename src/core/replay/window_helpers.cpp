#include "core/replay/window_helpers.h"

#include <array>
#include <string>
#include <string_view>

#include "core/text/js_number.h"
#include "core/text/js_text.h"

namespace corvane::replay {

namespace {

constexpr std::size_t max_hidden_steps = 10000;
constexpr std::size_t max_overlay_ids = 400;
constexpr std::size_t overlay_title_length = 120;

constexpr std::array<std::string_view, 7> overlay_roles = {
    "menu", "alert", "dialog", "status", "listbox", "tooltip", "alertdialog"};

constexpr std::array<std::string_view, 8> state_attributes = {
    "open",         "hidden",       "disabled",      "data-state",
    "aria-checked", "aria-pressed", "aria-expanded", "aria-selected"};

template <std::size_t N>
bool is_one_of(std::string_view value, const std::array<std::string_view, N>& names) {
  for (std::string_view name : names) {
    if (value == name) return true;
  }
  return false;
}

bool has_state_attribute(const MirrorNode& node) {
  for (const recording::Attribute& attribute : node.attributes()) {
    if (is_one_of(attribute.name, state_attributes)) return true;
  }
  return false;
}

}  // namespace

const support::Regex& sr_only_pattern() {
  // An ASCII word boundary on each side, spelled out: the engine's \b is
  // Unicode-aware, and "sr-only" starts and ends with word characters.
  static const support::Regex pattern =
      support::Regex::compile_fixed("(?<![A-Za-z0-9_])sr-only(?![A-Za-z0-9_])");
  return pattern;
}

const support::Regex& clip_rect_pattern() {
  static const support::Regex pattern = support::Regex::compile_fixed(
      "clip:[\\t\\n\\x{0B}\\x{0C}\\r \\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}"
      "\\x{202f}\\x{205f}\\x{3000}\\x{feff}]*rect\\(0");
  return pattern;
}

bool attribute_value_matches(const support::Regex& pattern,
                             const recording::AttributeValue& value) {
  if (value.is_text()) return pattern.is_match_fixed(value.as_text());
  return pattern.is_match_fixed(text::js_string_of_value(value.as_other()));
}

bool is_screen_reader_only(const MirrorNode& node) {
  // Each pattern matches only a text holding its literal ("sr-only",
  // "clip:"), which most classes and styles lack: those are passed without
  // running the pattern (guarded by the compile bench).
  const auto may_match = [](const recording::AttributeValue& value, std::string_view literal) {
    return !value.is_text() || value.as_text().find(literal) != std::string::npos;
  };
  if (const recording::AttributeValue* classes = node.attribute("class")) {
    if (may_match(*classes, "sr-only") && attribute_value_matches(sr_only_pattern(), *classes)) {
      return true;
    }
  }
  if (const recording::AttributeValue* style = node.attribute("style")) {
    return may_match(*style, "clip:") && attribute_value_matches(clip_rect_pattern(), *style);
  }
  return false;
}

bool is_visually_hidden(const DomMirror& mirror, std::int64_t id) {
  const MirrorNode* node = mirror.find(id);
  for (std::size_t examined = 0; node != nullptr && examined < max_hidden_steps; ++examined) {
    if (node->in_extension() || is_non_rendered_tag(node->tag())) return true;
    if (is_screen_reader_only(*node)) return true;
    if (!node->parent) return false;
    node = mirror.find(*node->parent);
  }
  return false;
}

OverlayInfo find_overlay_within(const DomMirror& mirror, std::int64_t id) {
  OverlayInfo info;
  if (mirror.empty()) return info;
  std::vector<std::int64_t> stack{id};
  VisitedIds visited;
  std::size_t taken = 0;
  while (!stack.empty() && taken < max_overlay_ids) {
    const std::int64_t current = stack.back();
    stack.pop_back();
    ++taken;
    const MirrorNode* node = mirror.find(current);
    if (node == nullptr || !visited.insert(current)) continue;
    if (!node->is_element() || node->in_extension() || is_non_rendered_tag(node->tag())) continue;
    if (const std::string* role = node->string_attribute("role")) {
      const std::string_view trimmed = text::trim_js_whitespace(*role);
      if (is_one_of(trimmed, overlay_roles)) {
        OverlayHit hit;
        hit.role = std::string(trimmed);
        const std::string* label = node->string_attribute("aria-label");
        const std::string_view label_text =
            label != nullptr ? text::trim_js_whitespace(*label) : std::string_view();
        hit.title = !label_text.empty() ? std::string(label_text)
                                        : node_text_snippet(mirror, node->id, overlay_title_length);
        hit.node = node->id;
        hit.screen_reader_only = is_screen_reader_only(*node);
        info.overlay = std::move(hit);
        info.interactive = true;
        return info;
      }
    }
    if (!info.interactive) {
      info.interactive = is_interactive_element(node->element_view()) || has_state_attribute(*node);
    }
    stack.insert(stack.end(), node->children.begin(), node->children.end());
  }
  return info;
}

VisibleText collect_visible_text(const DomMirror& mirror, std::int64_t id) {
  // One walk gives both. A text collapses to nothing exactly when it is all
  // white space, and its piece is its collapsed form without the spaces that
  // join the words, since no word holds a space (guarded by the compile
  // bench, whose removed subtrees' text this walk reads).
  VisibleText out;
  VisibleTextWalk walk(mirror, id);
  while (const MirrorNode* node = next_visible_descendant(walk)) {
    // Compared before collapsing, as node_visible_text does.
    if (node->text() == "SCRIPT_PLACEHOLDER") continue;
    std::string piece = text::collapse_whitespace(node->text());
    if (piece.empty()) continue;
    if (!out.text.empty()) out.text += ' ';
    out.text += piece;
    std::erase(piece, ' ');
    out.pieces.push_back(std::move(piece));
  }
  return out;
}

}  // namespace corvane::replay
