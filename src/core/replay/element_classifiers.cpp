/*
 * Classifies mirrored elements by exact comparison against fixed name lists and by linear scans of
 * the element's attributes. Attribute lookups stop at the first attribute of a name, so a later
 * duplicate is never consulted. is_interactive_element tries tag, role, onclick, tabindex and
 * contenteditable in that order and returns true on the first hit.
 */
#include "core/replay/element_classifiers.h"

#include <algorithm>
#include <array>

#include "core/text/js_text.h"

namespace corvane::replay {

namespace {

template <std::size_t N>
bool is_one_of(std::string_view value, const std::array<std::string_view, N>& names) {
  // A linear scan, so the cost grows with the list's length.
  return std::find(names.begin(), names.end(), value) != names.end();
}

// The returned pointer points into the element's attribute span and stays valid only as long as
// the recorded attributes do.
const recording::Attribute* first_attribute(const ElementView& element, std::string_view name) {
  for (const recording::Attribute& attribute : element.attributes) {
    if (attribute.name == name) return &attribute;
  }
  return nullptr;
}

// The first attribute of that name when its value is a string.
const std::string* first_string_attribute(const ElementView& element, std::string_view name) {
  const recording::Attribute* attribute = first_attribute(element, name);
  // An attribute that exists with a non-string value yields nullptr, and the search does not go on
  // to a later string attribute of the same name.
  if (attribute == nullptr || !attribute->value.is_text()) return nullptr;
  return &attribute->value.as_text();
}

constexpr std::array<std::string_view, 7> non_rendered_tags = {
    "head", "link", "meta", "style", "script", "noscript", "template"};

constexpr std::array<std::string_view, 9> interactive_tags = {
    "a", "th", "input", "label", "button", "select", "option", "summary", "textarea"};

constexpr std::array<std::string_view, 14> interactive_roles = {
    "tab",      "link",         "radio",         "button",          "option",
    "switch",   "menuitem",     "checkbox",      "combobox",        "gridcell",
    "treeitem", "columnheader", "menuitemradio", "menuitemcheckbox"};

}  // namespace

bool is_non_rendered_tag(std::string_view tag) { return is_one_of(tag, non_rendered_tags); }

bool is_interactive_element(const ElementView& element) {
  if (is_one_of(element.tag, interactive_tags)) return true;
  if (const std::string* role = first_string_attribute(element, "role")) {
    // Trimming lets " button " match, but no splitting is done, so a list such as "button link"
    // fails.
    if (is_one_of(text::trim_js_whitespace(*role), interactive_roles)) return true;
  }
  // Any value counts here, string or not.
  if (first_attribute(element, "onclick") != nullptr) return true;
  if (const std::string* tabindex = first_string_attribute(element, "tabindex")) {
    // NaN compares false, so a tabindex that does not read as a number fails.
    if (text::js_number_from_string(*tabindex) >= 0) return true;
  }
  if (const std::string* editable = first_string_attribute(element, "contenteditable")) {
    // Exact bytes: "TRUE", "" and "plaintext-only" do not count.
    if (*editable == "true") return true;
  }
  return false;
}

}  // namespace corvane::replay
