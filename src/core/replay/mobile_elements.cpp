/*
 * Reads the mobile wireframe in the page mirror, where elements carry x, y, width and height
 * attributes. is_hidden_element and has_accessible_label serve two walks over a subtree.
 * find_labelled_mobile_element returns the first visible element with an x coordinate and a label
 * that its stack pops. hit_test_screen picks the element whose box holds a point, preferring
 * interactive elements, then deeper ones, then later siblings. Both walks skip hidden and
 * extension nodes together with their subtrees and keep a visited set so no id is expanded twice.
 */
#include "core/replay/mobile_elements.h"

#include <array>
#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text/js_text.h"

namespace corvane::replay {

namespace {

// Only ASCII letters fold, so other bytes must match exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A style text with a declaration "display: none" or "visibility: hidden".
bool style_hides(std::string_view style) {
  while (true) {
    // Declarations are split on every ';', and values are compared whole, so "display: none
    // !important" does not count as hiding.
    const std::size_t end = style.find(';');
    const std::string_view declaration = style.substr(0, end);
    if (const std::size_t colon = declaration.find(':'); colon != std::string_view::npos) {
      const std::string_view property = text::trim_js_whitespace(declaration.substr(0, colon));
      const std::string_view value = text::trim_js_whitespace(declaration.substr(colon + 1));
      if ((equals_ignoring_ascii_case(property, "display") &&
           equals_ignoring_ascii_case(value, "none")) ||
          (equals_ignoring_ascii_case(property, "visibility") &&
           equals_ignoring_ascii_case(value, "hidden"))) {
        return true;
      }
    }
    // The last declaration needs no trailing ';'.
    if (end == std::string_view::npos) return false;
    style.remove_prefix(end + 1);
  }
}

// A wireframe coordinate: a string that, trimmed, is a decimal number
// (optional sign, digits with an optional point, optional exponent) with a
// finite value. Hexadecimal, "Infinity" and blank texts are not coordinates.
std::optional<double> wireframe_number(const MirrorNode& element, std::string_view name) {
  const std::string* value = element.string_attribute(name);
  if (value == nullptr) return std::nullopt;
  const std::string_view trimmed = text::trim_js_whitespace(*value);
  if (trimmed.empty()) return std::nullopt;
  // The filter rejects "Infinity", "NaN" and hexadecimal before parsing. Texts that pass it but
  // are malformed, such as "1e" or "+-", parse to NaN and fail the finiteness test, as does
  // "1e999".
  for (char c : trimmed) {
    const bool allowed =
        (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E';
    if (!allowed) return std::nullopt;
  }
  // On these characters JavaScript's number grammar and the decimal float
  // grammar agree.
  const double number = text::js_number_from_string(trimmed);
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

bool non_blank_string(const std::string* value) {
  return value != nullptr && !text::trim_js_whitespace(*value).empty();
}

}  // namespace

bool is_hidden_element(const MirrorNode& element) {
  // For these three attributes presence alone hides, whatever the value. aria-hidden hides only
  // for the trimmed value "true".
  if (element.attribute("data-corvane-mobile-chrome") != nullptr) return true;
  if (element.attribute("data-posthog-screenshot") != nullptr) return true;
  if (element.attribute("hidden") != nullptr) return true;
  if (const std::string* aria_hidden = element.string_attribute("aria-hidden")) {
    if (text::trim_js_whitespace(*aria_hidden) == "true") return true;
  }
  if (is_non_rendered_tag(element.tag())) return true;
  // The style test comes last, so it decides only when no earlier rule hid the element. A
  // non-string style is ignored.
  if (const std::string* style = element.string_attribute("style")) return style_hides(*style);
  return false;
}

bool has_accessible_label(const DomMirror& mirror, const MirrorNode& element) {
  // Only direct, non-blank text children count; text inside nested elements does not label the
  // element.
  for (std::int64_t child_id : element.children) {
    const MirrorNode* child = mirror.find(child_id);
    if (child != nullptr && child->kind == NodeKind::text &&
        !text::trim_js_whitespace(child->text()).empty()) {
      return true;
    }
  }
  for (std::string_view name : {"aria-label", "title", "placeholder", "alt"}) {
    if (non_blank_string(element.string_attribute(name))) return true;
  }
  // The value attribute labels only select and input elements, and a password input returns false
  // at once even when its value is set.
  if ((element.tag() == "select" || element.tag() == "input") && !element.attributes().empty()) {
    if (const std::string* type = element.string_attribute("type")) {
      if (text::trim_js_whitespace(*type) == "password") return false;
    }
    if (non_blank_string(element.string_attribute("value"))) return true;
  }
  return false;
}

std::optional<std::int64_t> find_labelled_mobile_element(const DomMirror& mirror,
                                                         std::int64_t root) {
  if (mirror.empty()) return std::nullopt;
  std::vector<std::int64_t> stack{root};
  VisitedIds visited;
  while (!stack.empty()) {
    const std::int64_t id = stack.back();
    stack.pop_back();
    const MirrorNode* node = mirror.find(id);
    if (node == nullptr || !visited.insert(id)) continue;
    if (node->in_extension() || is_hidden_element(*node)) continue;
    if (node->is_element() && node->attribute("data-corvane-mobile-x") != nullptr &&
        has_accessible_label(mirror, *node)) {
      return id;
    }
    // Children are pushed in order, so the last child is popped first and later siblings are
    // searched before earlier ones.
    stack.insert(stack.end(), node->children.begin(), node->children.end());
  }
  return std::nullopt;
}

std::optional<std::int64_t> hit_test_screen(const DomMirror& mirror, std::int64_t root, double x,
                                            double y) {
  struct Best {
    std::int64_t id = 0;
    std::size_t depth = 0;
    bool interactive = false;
    bool labelled = false;
  };
  std::optional<Best> best;
  bool screenshot_seen = false;
  // Each entry carries its depth below root, which ranks overlapping hits.
  std::vector<std::pair<std::int64_t, std::size_t>> stack{{root, 0}};
  VisitedIds visited;
  while (!stack.empty()) {
    const auto [id, depth] = stack.back();
    stack.pop_back();
    const MirrorNode* node = mirror.find(id);
    if (node == nullptr || !visited.insert(id)) continue;
    // A screenshot is hidden from the walk but still tells that the screen
    // shows pixels the wireframe does not describe.
    if (node->attribute("data-posthog-screenshot") != nullptr) screenshot_seen = true;
    if (node->in_extension() || is_hidden_element(*node)) continue;
    // Children are pushed in reverse so siblings pop in document order.
    for (auto child = node->children.rbegin(); child != node->children.rend(); ++child) {
      stack.emplace_back(*child, depth + 1);
    }
    // Non-elements take no part in the hit test.
    if (!node->is_element()) continue;
    const auto left = wireframe_number(*node, "data-corvane-mobile-x");
    const auto top = wireframe_number(*node, "data-corvane-mobile-y");
    const auto width = wireframe_number(*node, "data-corvane-mobile-width");
    const auto height = wireframe_number(*node, "data-corvane-mobile-height");
    if (!left || !top || !width || !height) continue;
    // Boxes are half-open and need a positive size: x=10 with width 5 covers 10 up to, but not
    // including, 15.
    const bool hit = *width > 0 && *height > 0 && x >= *left && y >= *top && *left + *width > x &&
                     *top + *height > y;
    if (!hit) continue;
    const bool interactive = is_interactive_element(node->element_view());
    // An interactive best beats any non-interactive hit, and an interactive hit replaces a
    // non-interactive best at any depth. Otherwise a deeper or equally deep hit replaces the best,
    // so a later sibling at the same depth wins.
    if (best) {
      if (best->interactive && !interactive) continue;
      if (best->interactive == interactive && depth < best->depth) continue;
    }
    best = Best{id, depth, interactive, has_accessible_label(mirror, *node)};
  }
  // A best that is neither interactive nor labelled is returned only when no screenshot was met
  // anywhere in the walk, even after the hit.
  if (best && (best->interactive || best->labelled || !screenshot_seen)) return best->id;
  return std::nullopt;
}

}  // namespace corvane::replay
