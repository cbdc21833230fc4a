#include "core/recording/mobile/wireframe.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <utility>

namespace corvane::recording::mobile {
namespace {

// A chain of `levels` wireframes, each the only child of the one before,
// with ids 1 (the root) to `levels`.
Wireframe chain(std::size_t levels) {
  Wireframe tree;
  tree.id = static_cast<std::int64_t>(levels);
  for (std::size_t id = levels - 1; id >= 1; --id) {
    Wireframe parent;
    parent.id = static_cast<std::int64_t>(id);
    parent.child_wireframes.push_back(std::move(tree));
    tree = std::move(parent);
  }
  return tree;
}

Wireframe& deepest(Wireframe& tree) {
  Wireframe* at = &tree;
  while (!at->child_wireframes.empty()) at = &at->child_wireframes[0];
  return *at;
}

// Ten thousand levels would overflow the stack if any of these recursed.
TEST(Wireframe, TenThousandLevelsCopyCompareAndFree) {
  Wireframe tree = chain(10'000);
  Wireframe copy = tree;
  EXPECT_EQ(copy, tree);
  EXPECT_EQ(deepest(copy).id, 10'000);

  deepest(copy).label = "changed";  // a difference at the bottom counts
  EXPECT_NE(copy, tree);

  copy = tree;  // copy assignment over a deep tree
  EXPECT_EQ(copy, tree);
  copy = Wireframe();  // move assignment frees the deep tree
  EXPECT_NE(copy, tree);
  EXPECT_TRUE(copy.child_wireframes.empty());
}

}  // namespace
}  // namespace corvane::recording::mobile
