/*
 * Turns a node the user acted on into the text, vocabulary feature and target class of its row,
 * reading the page mirror. A walk finds the node's element and its element ancestors and picks the
 * nearest interactive one as the anchor. It then describes the anchor and everything above it, and
 * those descriptions feed both the row's label and the feature search. A table cell around the
 * anchor adds its column and row to the label and can replace a generic feature with the one the
 * column header names. The tab overloads only gather the mirror, matcher and rules from the tab
 * and the compile parameters.
 */
#include "core/trace/compiler/targets.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/replay/replay.h"
#include "core/support/support.h"
#include "core/text/js_text.h"
#include "core/trace/compiler/page_changes.h"

namespace corvane::trace::compiler {

namespace {

using replay::DomMirror;
using replay::MirrorNode;

// Nodes the walk up from the gesture's node looks at, in all.
constexpr std::size_t max_chain_walk = 10000;

// The element the gesture's node stands for (the node itself, or the
// nearest element above a text node) and its element ancestors, that element
// first; empty when there is no such element within the walk's budget.
std::vector<const MirrorNode*> element_chain(const DomMirror& mirror, const MirrorNode& node) {
  std::vector<const MirrorNode*> chain;
  // The starting node counts against max_chain_walk, and so does each parent reached, element or
  // not; once the budget is spent the walk stops as if it had reached the root.
  std::size_t looked = 1;  // the node itself
  const auto up = [&](const MirrorNode* current) -> const MirrorNode* {
    if (looked >= max_chain_walk) return nullptr;
    const MirrorNode* parent = replay::parent_node(mirror, current->id);
    if (parent != nullptr) ++looked;
    return parent;
  };
  const MirrorNode* current = &node;
  while (current != nullptr && !current->is_element()) current = up(current);
  if (current == nullptr) return chain;
  chain.push_back(current);
  // Non-element ancestors are passed over but still use up the budget; the chain stops at
  // vocab::max_element_chain elements.
  while (chain.size() < vocab::max_element_chain && (current = up(current)) != nullptr) {
    if (current->is_element()) chain.push_back(current);
  }
  return chain;
}

// "tag[qualifier] \"label\"": the label is the first of text, aria-label,
// title, placeholder and test id that is not empty, else the href's path;
// the qualifier is the test id, else the role.
std::string target_text(const vocab::ElementDescription& element) {
  std::string label = element.text;
  for (const std::optional<std::string>* field :
       {&element.aria, &element.title, &element.placeholder, &element.testid}) {
    // A candidate is taken only while the label is still empty, so the first present field wins; a
    // field that is present but empty leaves the label empty and the next one is tried. Example:
    // empty text, no aria and title "Save" give the label "Save" even when a placeholder is set.
    if (label.empty() && *field) label = **field;
  }
  if (label.empty() && element.href) label = support::normalize_url(*element.href);

  std::string target = element.tag;
  // A test id serves as the qualifier and, when nothing earlier filled the label, as the label
  // too: a button with only test id "ok" reads button[ok] "ok".
  if (element.testid) {
    target += "[" + *element.testid + "]";
  } else if (element.role) {
    target += "[role=" + *element.role + "]";
  }
  if (!label.empty()) target += " \"" + label + "\"";
  return target;
}

// True when the feature id starts with any configured prefix or ends with any configured suffix.
bool is_generic_cell_feature(std::string_view feature, const vocab::GenericFeatures& generic) {
  for (const std::string& prefix : generic.prefixes) {
    if (feature.starts_with(prefix)) return true;
  }
  for (const std::string& suffix : generic.suffixes) {
    if (feature.ends_with(suffix)) return true;
  }
  return false;
}

std::optional<std::string> feature_id(Result<const vocab::Feature*> feature,
                                      SearchFailure* failure) {
  // An undecided search is recorded in `failure` when one is given; either way no feature results.
  if (!feature.ok()) {
    if (failure != nullptr) failure->record(std::move(feature).error());
    return std::nullopt;
  }
  // A decided search that found no feature gives no feature and records nothing.
  if (feature.value() == nullptr) return std::nullopt;
  return feature.value()->id;
}

}  // namespace

std::optional<DescribedTarget> describe_target(const DomMirror& mirror,
                                               const vocab::Matcher& matcher,
                                               const vocab::GridRules& grid_rules,
                                               std::optional<std::string_view> surface,
                                               std::int64_t node, bool mobile,
                                               SearchFailure* failure) {
  if (mirror.empty()) return std::nullopt;
  const MirrorNode* hit = mirror.find(node);
  if (hit == nullptr || hit->in_extension()) return std::nullopt;
  const std::vector<const MirrorNode*> chain = element_chain(mirror, *hit);
  if (chain.empty()) return std::nullopt;

  // When no element in the chain is interactive, the node's own element at index 0 is the anchor,
  // and the target becomes inert or focus.
  std::size_t depth = 0;
  bool interactive = false;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (replay::is_interactive_element(chain[i]->element_view())) {
      depth = i;
      interactive = true;
      break;
    }
  }
  const MirrorNode& anchor = *chain[depth];

  // Descriptions start at the anchor, so the feature search sees the anchor and its ancestors but
  // not the elements between the node's element and the anchor.
  std::vector<vocab::ElementDescription> descriptions;
  descriptions.reserve(chain.size() - depth);
  for (std::size_t i = depth; i < chain.size(); ++i) {
    descriptions.push_back(replay::describe_element(mirror, *chain[i], mobile));
  }

  DescribedTarget described;
  described.feature = feature_id(vocab::match_feature(matcher, surface, descriptions), failure);
  // The label comes from the anchor's description alone.
  described.target = target_text(descriptions.front());

  if (const std::optional<std::int64_t> cell = replay::find_cell_ancestor(mirror, anchor.id)) {
    const auto [column, row] = replay::cell_labels(mirror, grid_rules, *cell);
    const std::string cell_text = "cell[" + column + "] \"" + row + "\"";
    // When the anchor is the cell itself, the cell's collapsed and truncated visible text replaces
    // the label; otherwise the cell is appended, as in button "Edit" in cell[column] "row".
    if (*cell == anchor.id) {
      described.target =
          cell_text + ": \"" +
          text::truncate_with_ellipsis(
              text::collapse_whitespace(replay::node_visible_text(mirror, anchor.id)),
              replay::element_text_limit) +
          "\"";
    } else {
      described.target += " in " + cell_text;
    }
    // A generic feature (a whole grid, any cell) says less than the column:
    // the column's header names the feature when the vocabulary knows it.
    if (!described.feature ||
        is_generic_cell_feature(*described.feature, grid_rules.generic_cell_features)) {
      // A one-element description of a th whose text is the column label stands in for the header;
      // its match replaces the earlier feature, even when it finds none.
      vocab::ElementDescription header;
      header.tag = "th";
      header.text = column;
      described.feature =
          feature_id(vocab::match_feature(matcher, surface,
                                          std::span<const vocab::ElementDescription>(&header, 1)),
                     failure);
    }
  }

  // Form fields are focus targets whether or not they passed the interactive check.
  if (anchor.tag() == "input" || anchor.tag() == "select" || anchor.tag() == "textarea") {
    described.target_class = TargetClass::focus;
  } else {
    described.target_class = interactive ? TargetClass::interactive : TargetClass::inert;
  }
  // The anchor's description is moved out last, after the label has been read from it; depth is
  // the anchor's distance above the node's element.
  described.element = ActionTarget{std::move(descriptions.front()), depth};
  return described;
}

std::optional<DescribedTarget> describe_target(const TabState& tab,
                                               const CompileParameters& parameters,
                                               const GridRulesHandle& grid_rules, std::int64_t node,
                                               bool mobile) {
  // An empty rules handle falls back to default-constructed rules, kept static so the reference
  // passed on stays valid.
  static const vocab::GridRules no_rules;
  std::optional<std::string_view> surface;
  if (tab.surface()) surface = *tab.surface();
  return describe_target(mirror_of(tab), *parameters.matcher, grid_rules ? *grid_rules : no_rules,
                         surface, node, mobile, parameters.search_failure);
}

std::optional<std::int64_t> hit_test_touch(const TabState& tab, double x, double y) {
  // Without a current screen root there is nothing to hit-test.
  if (!tab.root) return std::nullopt;
  return replay::hit_test_screen(mirror_of(tab), *tab.root, x, y);
}

}  // namespace corvane::trace::compiler
