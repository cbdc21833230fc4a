#include "core/replay/extension.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "core/text/unicode_space.h"

namespace corvane::replay {

namespace {

constexpr std::array<std::string_view, 4> extension_schemes = {
    "chrome-extension://", "moz-extension://", "safari-web-extension://", "safari-extension://"};

constexpr std::array<std::string_view, 12> extension_tag_prefixes = {
    "grammarly-",        "readwise-",    "superhuman-",  "com-1password-",
    "protonpass-root",   "browserflow-", "loom-",        "tracxn-extension",
    "dex-notifications", "dji-sru",      "sublime-root", "aitopia"};

// Markers of extension UI found in an element's id or class.
constexpr std::array<std::string_view, 6> extension_class_markers = {
    "mloajfnmjckfjbeeofcdaecbelnblden",
    "becfinhbfclcgokjlobojlnldbfillpf",
    "fnliebffpgomomjeflboommgbdnjadbh",
    "dji-sru",
    "sublime-root",
    "aitopia"};

constexpr std::size_t chrome_id_length = 32;

// The length of the shortest text of a list.
template <std::size_t N>
constexpr std::size_t shortest_of(const std::array<std::string_view, N>& texts) {
  std::size_t shortest = texts[0].size();
  for (std::string_view text : texts) shortest = std::min(shortest, text.size());
  return shortest;
}

// Per byte value, a bit per marker of a list: whether the marker's first
// letter is the byte, and whether its second letter is.
struct LetterBits {
  std::array<std::uint16_t, 256> first{};
  std::array<std::uint16_t, 256> second{};
};

template <std::size_t N>
constexpr LetterBits letter_bits(const std::array<std::string_view, N>& markers) {
  static_assert(N <= 16, "a bit per marker");
  LetterBits bits;
  for (std::size_t i = 0; i < N; ++i) {
    const auto bit = static_cast<std::uint16_t>(1u << i);
    bits.first[static_cast<unsigned char>(markers[i][0])] |= bit;
    bits.second[static_cast<unsigned char>(markers[i][1])] |= bit;
  }
  return bits;
}

constexpr LetterBits class_marker_letters = letter_bits(extension_class_markers);

constexpr std::size_t shortest_class_marker = shortest_of(extension_class_markers);
static_assert(shortest_class_marker >= 2, "the screen reads a marker's first two letters");

// The bits of the markers shorter than a Chrome extension id.
constexpr unsigned short_class_markers = [] {
  unsigned bits = 0;
  for (std::size_t i = 0; i < extension_class_markers.size(); ++i) {
    if (extension_class_markers[i].size() < chrome_id_length) bits |= 1u << i;
  }
  return bits;
}();

// Whether some class marker's first two letters occur in `value` where the
// marker would still fit: one pass without branches, two table loads per
// byte, where a search per marker passes over the text six times. Most ids
// and classes hold none, and only those that do are searched marker by
// marker; a value shorter than every marker is passed at once. Four
// positions are tested a step, so the loop's count and branch are paid once
// for the four. This screen and the two-letter tag screen below are always
// inline: out of line, called from the two forms' tests, they cost the
// installs more (both guarded by the compile bench's installs).
[[gnu::always_inline]] inline bool may_hold_class_marker(std::string_view value) {
  if (value.size() < shortest_class_marker) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(value.data());
  const auto& first = class_marker_letters.first;
  const auto& second = class_marker_letters.second;
  // A marker may start at positions [0, starts): each reads its byte and the
  // next, all within the value.
  const std::size_t starts = value.size() - shortest_class_marker + 1;
  unsigned hits = 0;
  std::size_t i = 0;
  for (; i + 4 <= starts; i += 4) {
    hits |=
        (first[bytes[i]] & second[bytes[i + 1]]) | (first[bytes[i + 1]] & second[bytes[i + 2]]) |
        (first[bytes[i + 2]] & second[bytes[i + 3]]) | (first[bytes[i + 3]] & second[bytes[i + 4]]);
  }
  for (; i < starts; ++i) hits |= first[bytes[i]] & second[bytes[i + 1]];
  if (value.size() < chrome_id_length) hits &= short_class_markers;
  return hits != 0;
}

// The shortest tag prefix, and per byte value which prefixes start with it
// and which have it second: most tags are shorter, or start with two letters
// no prefix does, and are then passed without a comparison.
constexpr std::size_t shortest_tag_prefix = shortest_of(extension_tag_prefixes);
static_assert(shortest_tag_prefix >= 2, "the screen reads a prefix's first two letters");

constexpr LetterBits tag_prefix_letters = letter_bits(extension_tag_prefixes);

[[gnu::always_inline]] inline std::optional<std::string_view> extension_tag_prefix(
    std::string_view tag) {
  if (tag.size() < shortest_tag_prefix) return std::nullopt;
  unsigned candidates = tag_prefix_letters.first[static_cast<unsigned char>(tag[0])] &
                        tag_prefix_letters.second[static_cast<unsigned char>(tag[1])];
  // The first matching prefix in list order, as a search of the list finds.
  while (candidates != 0) {
    const std::string_view prefix = extension_tag_prefixes[std::countr_zero(candidates)];
    if (tag.starts_with(prefix)) return prefix;
    candidates &= candidates - 1;
  }
  return std::nullopt;
}

// Which attributes can name an extension, told apart by the name's length
// before any bytes are compared: most names are none of them.
enum class ExtensionAttribute : std::uint8_t { none, id_or_class, url, css_text };

ExtensionAttribute extension_attribute_of(std::string_view name) {
  switch (name.size()) {
    case 2:
      return name == "id" ? ExtensionAttribute::id_or_class : ExtensionAttribute::none;
    case 3:
      return name == "src" ? ExtensionAttribute::url : ExtensionAttribute::none;
    case 4:
      return name == "href" ? ExtensionAttribute::url : ExtensionAttribute::none;
    case 5:
      return name == "class" ? ExtensionAttribute::id_or_class : ExtensionAttribute::none;
    case 6:
      return name == "rr_src" ? ExtensionAttribute::url : ExtensionAttribute::none;
    case 8:
      return name == "_cssText" ? ExtensionAttribute::css_text : ExtensionAttribute::none;
    case 11:
      return name == "textContent" ? ExtensionAttribute::css_text : ExtensionAttribute::none;
    default:
      return ExtensionAttribute::none;
  }
}

}  // namespace

bool is_link_or_style(std::string_view tag) {
  return tag.size() == 4 ? tag == "link" : tag.size() == 5 && tag == "style";
}

std::optional<std::string_view> extension_of_url(std::string_view text) {
  for (std::string_view scheme : extension_schemes) {
    const std::size_t at = text.find(scheme);
    if (at == std::string_view::npos) continue;
    if (scheme == extension_schemes[0]) {
      const std::string_view rest = text.substr(at + scheme.size());
      std::size_t letters = 0;
      bool all_a_to_p = true;
      while (letters < rest.size() && rest[letters] >= 'a' && rest[letters] <= 'z') {
        if (rest[letters] > 'p') all_a_to_p = false;
        ++letters;
      }
      if (letters == chrome_id_length && all_a_to_p) return rest.substr(0, chrome_id_length);
    }
    return scheme.substr(0, scheme.size() - 3);
  }
  return std::nullopt;
}

std::optional<std::string_view> is_extension_url(std::string_view url) {
  std::string_view rest = url;
  while (std::size_t n = text::unicode_space_prefix(rest)) rest.remove_prefix(n);
  for (std::string_view scheme : extension_schemes) {
    if (rest.starts_with(scheme)) return extension_of_url(url);
  }
  return std::nullopt;
}

namespace {

// extension_of_element over attributes of either form: `name` and `text`
// give an attribute's name and its string value (nullopt when the value is
// not a string).
template <class Attributes, class Name, class Text>
std::optional<std::string_view> element_extension(std::string_view tag, std::string_view text,
                                                  const Attributes& attributes, Name name,
                                                  Text string_value) {
  // Every node is tested: the prefix test passes most tags at a glance, and
  // text nodes have no tag at all.
  if (auto found = extension_tag_prefix(tag)) return found;
  const bool link_or_style = is_link_or_style(tag);
  for (const auto& attribute : attributes) {
    const ExtensionAttribute kind = extension_attribute_of(name(attribute));
    if (kind == ExtensionAttribute::none) continue;
    const std::optional<std::string_view> value = string_value(attribute);
    if (!value) continue;
    if (kind == ExtensionAttribute::id_or_class) {
      if (!may_hold_class_marker(*value)) continue;
      for (std::string_view marker : extension_class_markers) {
        if (value->find(marker) != std::string_view::npos) return marker;
      }
    } else if (kind == ExtensionAttribute::url) {
      if (auto found = is_extension_url(*value)) return found;
    } else if (link_or_style) {
      if (auto found = extension_of_url(*value)) return found;
    }
  }
  if (link_or_style) return extension_of_url(text);
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> extension_of_element(
    std::string_view tag, std::string_view text, std::span<const recording::Attribute> attributes) {
  return element_extension(
      tag, text, attributes,
      [](const recording::Attribute& attribute) { return std::string_view(attribute.name); },
      [](const recording::Attribute& attribute) -> std::optional<std::string_view> {
        if (!attribute.value.is_text()) return std::nullopt;
        return std::string_view(attribute.value.as_text());
      });
}

std::optional<std::string_view> extension_of_element(const recording::NodeTree& tree,
                                                     const recording::NodeTree::Node& node) {
  using Attribute = recording::NodeTree::Attribute;
  return element_extension(
      tree.text(node.tag_name), tree.text(node.text_content), tree.attributes(node),
      [&](const Attribute& attribute) { return tree.text(attribute.name); },
      [&](const Attribute& attribute) -> std::optional<std::string_view> {
        if (attribute.other != recording::NodeTree::none) return std::nullopt;
        return tree.text(attribute.text);
      });
}

std::optional<std::string_view> extension_of_node(const recording::SerializedNode& node) {
  if (auto found = extension_of_element(node.tag_name, node.text_content, node.attributes)) {
    return found;
  }
  if (!is_link_or_style(node.tag_name)) return std::nullopt;
  for (const recording::SerializedNode& child : node.child_nodes) {
    if (auto found = extension_of_url(child.text_content)) return found;
  }
  return std::nullopt;
}

}  // namespace corvane::replay
