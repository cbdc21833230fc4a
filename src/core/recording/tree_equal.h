// Equality of two trees of records whose depth comes from the input, without
// recursion.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace corvane::recording {

// Whether `a` and `b` are equal trees: `equal_fields` holds for each pair of
// nodes at the same place (it must compare the numbers of children), whose
// children are the lists `children` names.
template <class Node, class EqualFields>
bool equal_trees(const Node& a, const Node& b, std::vector<Node> Node::*children,
                 EqualFields equal_fields) {
  if (!equal_fields(a, b)) return false;
  std::vector<std::pair<const Node*, const Node*>> pending;
  pending.emplace_back(&a, &b);
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    const std::vector<Node>& xs = x->*children;
    const std::vector<Node>& ys = y->*children;
    for (std::size_t i = 0; i < xs.size(); ++i) {
      if (!equal_fields(xs[i], ys[i])) return false;
      if (!(xs[i].*children).empty()) pending.emplace_back(&xs[i], &ys[i]);
    }
  }
  return true;
}

}  // namespace corvane::recording
