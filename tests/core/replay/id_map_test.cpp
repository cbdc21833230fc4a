#include "core/replay/id_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvane::replay {
namespace {

constexpr std::int64_t min_id = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t max_id = std::numeric_limits<std::int64_t>::max();

std::vector<std::pair<std::int64_t, int>> sorted_entries(const IdMap<int>& map) {
  std::vector<std::pair<std::int64_t, int>> out;
  map.for_each([&](std::int64_t key, int value) { out.emplace_back(key, value); });
  std::sort(out.begin(), out.end());
  return out;
}

// Random inserts, overwrites and erasures compared step by step with the
// standard map: small ids (the dense part), a wider range that starts in the
// hash table and moves into the dense part as it grows, negative and extreme
// ids (always hashed), so probe runs collide and wrap.
TEST(IdMap, AgreesWithTheStandardMapUnderChurn) {
  std::mt19937_64 random(7);
  IdMap<int> map;
  std::unordered_map<std::int64_t, int> expected;
  const std::vector<std::int64_t> extremes = {min_id, max_id, -1, 0};
  for (int step = 0; step < 200000; ++step) {
    const std::uint64_t roll = random() % 100;
    const std::uint64_t kind = random() % 16;
    const std::int64_t key = kind == 0  ? extremes[random() % extremes.size()]
                             : kind < 5 ? static_cast<std::int64_t>(random() % 200000)
                                        : static_cast<std::int64_t>(random() % 3000) - 500;
    if (step % 40000 == 39999) {
      map.clear();
      expected.clear();
    } else if (roll < 55) {
      map[key] = step;
      expected[key] = step;
    } else if (roll < 90) {
      EXPECT_EQ(map.erase(key), expected.erase(key) == 1);
    } else {
      const int* found = map.find(key);
      const auto it = expected.find(key);
      ASSERT_EQ(found != nullptr, it != expected.end()) << "key " << key << " step " << step;
      if (found != nullptr) {
        EXPECT_EQ(*found, it->second);
      }
    }
    ASSERT_EQ(map.size(), expected.size());
  }
  std::vector<std::pair<std::int64_t, int>> want(expected.begin(), expected.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(sorted_entries(map), want);
}

TEST(IdMap, EmptyMarkerKeyAndClear) {
  IdMap<int> map;
  EXPECT_EQ(map.find(min_id), nullptr);
  EXPECT_FALSE(map.erase(min_id));
  auto [value, inserted] = map.try_emplace(min_id);
  EXPECT_TRUE(inserted);
  *value = 4;
  EXPECT_FALSE(map.try_emplace(min_id).second);
  map[3] = 5;
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(sorted_entries(map), (std::vector<std::pair<std::int64_t, int>>{{min_id, 4}, {3, 5}}));
  map.clear();
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(map.find(3), nullptr);
  EXPECT_EQ(map.find(min_id), nullptr);
  map[3] = 1;  // usable again after clear
  EXPECT_EQ(*map.find(3), 1);
}

// A key inserted after a clear starts from a fresh value, in the dense part
// and in the hash table alike, whatever the key held before.
TEST(IdMap, KeysInsertedAfterClearStartFresh) {
  IdMap<int> map;
  const std::vector<std::int64_t> keys = {0, 3, 63, 64, 5000, 1'000'000'000, -7, max_id};
  for (std::int64_t key : keys) map[key] = 9;
  map.clear();
  for (std::int64_t key : keys) {
    SCOPED_TRACE(key);
    auto [value, inserted] = map.try_emplace(key);
    EXPECT_TRUE(inserted);
    EXPECT_EQ(*value, 0);
  }
  EXPECT_EQ(map.size(), keys.size());
}

// A session numbering a million nodes grows the dense array past the size
// whose storage is advised onto huge pages; every value survives each
// growth.
TEST(IdMap, LargeDenseArrayKeepsEveryValue) {
  constexpr std::int64_t count = 1'000'000;
  IdMap<double> map;
  for (std::int64_t id = 0; id < count; ++id) map[id] = static_cast<double>(id) / 2;
  ASSERT_EQ(map.size(), static_cast<std::size_t>(count));
  for (std::int64_t id = 0; id < count; id += 999) {
    ASSERT_NE(map.find(id), nullptr) << id;
    EXPECT_EQ(*map.find(id), static_cast<double>(id) / 2) << id;
  }
  EXPECT_EQ(map.find(count), nullptr);
}

}  // namespace
}  // namespace corvane::replay
