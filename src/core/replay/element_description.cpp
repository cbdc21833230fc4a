/*
 * Builds the description of a mirror node. Its text comes from node_text_snippet, or on mobile
 * from text_snippet filtered by is_hidden_element, with html and body skipped. It then reads
 * trimmed, non-blank attribute values, some with a fallback name, and finishes with a map of
 * data-* attributes. Each attribute value is an owned copy, so the description does not depend on
 * the mirror once built.
 */
#include "core/replay/element_description.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/replay/mobile_elements.h"
#include "core/replay/visited_ids.h"
#include "core/text/js_text.h"

namespace corvane::replay {

namespace {

constexpr std::string_view script_placeholder = "SCRIPT_PLACEHOLDER";
constexpr std::string_view data_prefix = "data-";
// Starts with data- as well, so it has to be rejected explicitly in data_attributes.
constexpr std::string_view mobile_data_prefix = "data-corvane-mobile-";

// The trimmed value of the first attribute named `name` when it is a string
// that is not blank.
std::optional<std::string> non_blank_attribute(const MirrorNode& element, std::string_view name) {
  const std::string* value = element.string_attribute(name);
  if (value == nullptr) return std::nullopt;
  const std::string_view trimmed = text::trim_js_whitespace(*value);
  // A whitespace-only value such as "  " is treated the same as an absent one.
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> first_non_blank(const MirrorNode& element, std::string_view name,
                                           std::string_view fallback) {
  std::optional<std::string> value = non_blank_attribute(element, name);
  // The fallback is read only when the first name is missing or blank: with data-testid="  " and
  // data-attr="x" the result is "x".
  if (!value) value = non_blank_attribute(element, fallback);
  return value;
}

vocab::ElementData data_attributes(const MirrorNode& element) {
  vocab::ElementData data;
  for (const recording::Attribute& attribute : element.attributes()) {
    // Only string values whose names start with data- but not with the mobile prefix are kept.
    // data-testid is therefore kept here too, as "testid".
    if (!attribute.value.is_text() || !attribute.name.starts_with(data_prefix) ||
        attribute.name.starts_with(mobile_data_prefix)) {
      continue;
    }
    // Strips the prefix, so "data-track-id" becomes the key "track-id".
    std::string key = attribute.name.substr(data_prefix.size());
    auto same = std::find_if(data.begin(), data.end(),
                             [&](const auto& entry) { return entry.first == key; });
    // On a repeated key, the later value replaces the earlier one but the entry keeps its first
    // position. The linear find makes this quadratic in the number of data attributes.
    if (same != data.end()) {
      same->second = attribute.value.as_text();
    } else {
      data.emplace_back(std::move(key), attribute.value.as_text());
    }
  }
  return data;
}

}  // namespace

std::string mobile_text_snippet(const DomMirror& mirror, std::int64_t id, std::size_t max_length) {
  // Uses the same text walk as other snippets, with hidden elements as the filter.
  return text_snippet(mirror, id, max_length, is_hidden_element);
}

vocab::ElementDescription describe_element(const DomMirror& mirror, const MirrorNode& element,
                                           bool mobile) {
  vocab::ElementDescription description;
  description.tag = element.tag().empty() ? std::string("?") : element.tag();
  // html and body get no text, which leaves description.text at its default.
  if (element.tag() != "html" && element.tag() != "body") {
    description.text = mobile ? mobile_text_snippet(mirror, element.id, element_text_limit)
                              : node_text_snippet(mirror, element.id, element_text_limit);
  }
  description.aria = non_blank_attribute(element, "aria-label");
  description.testid = first_non_blank(element, "data-testid", "data-attr");
  description.role = non_blank_attribute(element, "role");
  description.href = non_blank_attribute(element, "href");
  description.classes = non_blank_attribute(element, "class");
  description.placeholder = non_blank_attribute(element, "placeholder");
  description.title = first_non_blank(element, "title", "alt");
  description.data = data_attributes(element);
  return description;
}

}  // namespace corvane::replay
