#include "core/trace/compiler/added_times.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace corvane::trace::compiler {
namespace {

constexpr std::int64_t min_id = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t max_id = std::numeric_limits<std::int64_t>::max();

std::vector<std::pair<std::int64_t, double>> far_then_near() {
  std::vector<std::pair<std::int64_t, double>> sets = {{9000, 1}};
  for (std::int64_t id = 1; id <= 700; ++id) sets.emplace_back(id, 0);
  sets.emplace_back(9000, 3);
  return sets;
}

// Each case sets times in order, then reads ids back: a time, or none.
TEST(AddedTimes, SetsAndFindsIdsOfEveryRange) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::int64_t, double>> sets;
    std::vector<std::pair<std::int64_t, std::optional<double>>> reads;
  };
  const std::vector<Case> cases = {
      {"empty", {}, {{0, std::nullopt}, {-1, std::nullopt}, {max_id, std::nullopt}}},
      {"segment edges",
       {{0, 1}, {63, 2}, {64, 3}, {127, 4}, {128, 5}, {4095, 6}, {4096, 7}},
       {{0, 1},
        {63, 2},
        {64, 3},
        {127, 4},
        {128, 5},
        {4095, 6},
        {4096, 7},
        {1, std::nullopt},
        {65, std::nullopt},
        {4097, std::nullopt}}},
      {"later time wins", {{7, 1}, {7, 2}, {-7, 1}, {-7, 3}}, {{7, 2}, {-7, 3}}},
      {"negative and extreme ids",
       {{-1, 1}, {min_id, 2}, {max_id, 3}, {1'000'000'000'000, 4}},
       {{-1, 1}, {min_id, 2}, {max_id, 3}, {1'000'000'000'000, 4}, {-2, std::nullopt}}},
      // 9000 is past the dense range while the table holds one entry; once
      // it holds enough, setting 9000 again lands in the range, and the
      // newer time is the one read.
      {"an id set far, then near", far_then_near(), {{9000, 3}, {700, 0}, {701, std::nullopt}}},
      {"zero is a time", {{3, 0}}, {{3, 0}, {4, std::nullopt}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AddedTimes times;
    for (const auto& [id, at] : c.sets) times[id] = at;
    for (const auto& [id, want] : c.reads) {
      SCOPED_TRACE(id);
      const double* found = times.find(id);
      if (!want) {
        EXPECT_EQ(found, nullptr);
      } else {
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(*found, *want);
      }
    }
  }
}

TEST(AddedTimes, NewEntriesStartAtZero) {
  AddedTimes times;
  EXPECT_EQ(times[5], 0);
  EXPECT_EQ(times[-5], 0);
  EXPECT_EQ(times.size(), 2u);
}

// A session's ids, numbered upward through many segments, and ids spread so
// far apart that none is dense: every one reads back its own time.
TEST(AddedTimes, ManyIdsDenseAndScattered) {
  AddedTimes times;
  constexpr std::int64_t count = 200'000;
  for (std::int64_t id = 1; id <= count; ++id) times[id] = static_cast<double>(id) / 2;
  for (std::int64_t id = 1; id <= count; ++id) {
    const double* found = times.find(id);
    ASSERT_NE(found, nullptr) << id;
    ASSERT_EQ(*found, static_cast<double>(id) / 2) << id;
  }
  EXPECT_EQ(times.find(0), nullptr);
  EXPECT_EQ(times.find(count + 1), nullptr);
  EXPECT_EQ(times.size(), static_cast<std::size_t>(count));

  AddedTimes scattered;
  for (std::int64_t i = 1; i <= 1000; ++i) scattered[i << 40] = static_cast<double>(i);
  for (std::int64_t i = 1; i <= 1000; ++i) {
    const double* found = scattered.find(i << 40);
    ASSERT_NE(found, nullptr) << i;
    ASSERT_EQ(*found, static_cast<double>(i));
  }
  EXPECT_EQ(scattered.size(), 1000u);
}

}  // namespace
}  // namespace corvane::trace::compiler
