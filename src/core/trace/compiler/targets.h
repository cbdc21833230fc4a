// What a gesture was aimed at: the row's target text, the description of the
// element acted on, its vocabulary feature and the kind of target, read from
// the tab's page mirror; and the box a mobile touch lands on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/replay/dom_mirror.h"
#include "core/trace/compiler/tab.h"
#include "core/trace/model.h"
#include "core/vocab/matcher.h"

namespace corvane::trace::compiler {

// The row material of a described target.
struct DescribedTarget {
  std::string target;  // the row's target label
  ActionTarget element;
  std::optional<std::string> feature;
  TargetClass target_class = TargetClass::inert;
};

// The target of a gesture on `node`: the nearest interactive element among
// the node's element and its ancestors (8 elements at most) is the anchor,
// named by its text or attributes; in a table cell the cell's column and row
// join the name. Nothing for an empty mirror, a missing node, a node of a
// browser extension, or a node without an element at or above it. With
// `mobile`, element texts skip hidden wireframe elements. A feature search
// that cannot be decided leaves no feature and is recorded in `failure`.
std::optional<DescribedTarget> describe_target(const replay::DomMirror& mirror,
                                               const vocab::Matcher& matcher,
                                               const vocab::GridRules& grid_rules,
                                               std::optional<std::string_view> surface,
                                               std::int64_t node, bool mobile,
                                               SearchFailure* failure = nullptr);

// The same on the tab's mirror, with the tab's current surface.
std::optional<DescribedTarget> describe_target(const TabState& tab,
                                               const CompileParameters& parameters,
                                               const GridRulesHandle& grid_rules, std::int64_t node,
                                               bool mobile);

// The box a mobile touch at (x, y) hits on the tab's current screen, when it
// is usable as the touch's target (interactive, labelled, or on a screen
// without screenshots); nothing when the tab has no screen.
std::optional<std::int64_t> hit_test_touch(const TabState& tab, double x, double y);

}  // namespace corvane::trace::compiler
