// One page element as the trace compiler describes it: what feature matching
// reads (a chain of these, the acted-on element first) and what an action's
// target carries.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::vocab {

// An element's data attributes in attribute order: the key is the attribute
// name without "data-", the value the attribute value as recorded.
using ElementData = std::vector<std::pair<std::string, std::string>>;

// Optional fields are present only when the attribute holds a string that is
// not blank; they then hold the value with JavaScript whitespace trimmed.
struct ElementDescription {
  std::string tag;                         // tag name
  std::string text;                        // visible text, collapsed, at most 60 UTF-16 units
  std::optional<std::string> aria;         // aria-label
  std::optional<std::string> testid;       // data-testid, else data-attr
  std::optional<std::string> role;         // role
  std::optional<std::string> href;         // href
  std::optional<std::string> classes;      // the whole class attribute
  std::optional<std::string> placeholder;  // placeholder
  std::optional<std::string> title;        // title, else alt
  ElementData data;                        // data-* attributes but data-corvane-mobile-*

  friend bool operator==(const ElementDescription&, const ElementDescription&) = default;
};

// The most elements a chain holds: the acted-on element and seven ancestors.
constexpr std::size_t max_element_chain = 8;

}  // namespace corvane::vocab
