#include "core/replay/child_ids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace corvane::replay {
namespace {

std::vector<std::int64_t> as_vector(const ChildIds& ids) {
  return std::vector<std::int64_t>(ids.begin(), ids.end());
}

// Random edits against a plain vector, over lists that cross between the
// ids kept in the record and the heap both ways (a cleared list keeps its
// heap storage; moves and copies hand over either kind). Few distinct ids,
// so that removals meet repeated ids.
TEST(ChildIds, MatchesAVectorUnderRandomEdits) {
  std::mt19937 random(11);
  for (int session = 0; session < 300; ++session) {
    SCOPED_TRACE("session " + std::to_string(session));
    ChildIds ids;
    std::vector<std::int64_t> want;
    for (int step = 0; step < 60; ++step) {
      const std::int64_t id = static_cast<std::int64_t>(random() % 6);
      switch (random() % 9) {
        case 0:
        case 1:
        case 2:
          ids.push_back(id);
          want.push_back(id);
          break;
        case 3:
        case 4: {
          const std::size_t at = want.empty() ? 0 : random() % (want.size() + 1);
          const auto placed = ids.insert(ids.begin() + at, id);
          ASSERT_EQ(placed, ids.begin() + at);
          want.insert(want.begin() + static_cast<std::ptrdiff_t>(at), id);
          break;
        }
        case 5:
          ids.erase_all(id);
          std::erase(want, id);
          break;
        case 6:
          if (random() % 4 == 0) {
            ids.clear();
            want.clear();
          }
          break;
        case 7: {
          ChildIds moved(std::move(ids));
          ASSERT_TRUE(ids.empty());
          ids = std::move(moved);
          break;
        }
        case 8: {
          const ChildIds copy(ids);
          ids.push_back(id);
          ids = copy;
          ASSERT_EQ(as_vector(copy), want);
          break;
        }
      }
      ASSERT_EQ(as_vector(ids), want) << "after step " << step;
      ASSERT_EQ(ids.size(), want.size());
      ASSERT_GE(ids.capacity(), ids.size());
      ASSERT_TRUE(std::equal(ids.rbegin(), ids.rend(), want.rbegin(), want.rend()));
    }
  }
}

}  // namespace
}  // namespace corvane::replay
