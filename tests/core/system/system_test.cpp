#include "core/system/system.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace corvane::system {
namespace {

TEST(RunParts, RunsEveryPartOnceWithResultsInPartOrder) {
  for (std::size_t parts : {0u, 1u, 2u, 7u, 16u}) {
    SCOPED_TRACE("parts " + std::to_string(parts));
    std::vector<std::size_t> results(parts, 0);
    std::vector<std::atomic<int>> runs(parts);
    std::thread::id first_part_thread;
    run_parts(parts, [&](std::size_t k) {
      runs[k].fetch_add(1);
      results[k] = k * k + 1;
      if (k == 0) first_part_thread = std::this_thread::get_id();
    });
    for (std::size_t k = 0; k < parts; ++k) {
      EXPECT_EQ(runs[k].load(), 1) << "part " << k;
      EXPECT_EQ(results[k], k * k + 1) << "part " << k;
    }
    // Part 0 is the caller's own share of the work.
    if (parts > 0) {
      EXPECT_EQ(first_part_thread, std::this_thread::get_id());
    }
  }
}

TEST(RunParts, ThrowsTheLowestFailingPartsExceptionAfterAllParts) {
  struct Case {
    std::string name;
    std::size_t parts;
    std::vector<std::size_t> throwing;
    std::string want;  // what() of the exception thrown again
  };
  const Case cases[] = {
      {"only part", 1, {0}, "part 0"},
      {"the caller's part", 4, {0}, "part 0"},
      {"a helper's part", 4, {3}, "part 3"},
      {"several", 8, {6, 2, 5}, "part 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<std::size_t> finished{0};
    try {
      run_parts(c.parts, [&](std::size_t k) {
        for (std::size_t t : c.throwing) {
          if (t == k) throw std::runtime_error("part " + std::to_string(k));
        }
        finished.fetch_add(1);
      });
      ADD_FAILURE() << "nothing thrown";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), c.want);
    }
    // Every part that did not throw ran to its end before the throw.
    EXPECT_EQ(finished.load(), c.parts - c.throwing.size());
  }
}

TEST(RunParts, ReturnsTheLowestFailingPartsError) {
  struct Case {
    std::string name;
    std::size_t parts;
    std::vector<std::size_t> failing;
    std::string want;  // "" for success
  };
  const Case cases[] = {
      {"no parts", 0, {}, ""},
      {"one part succeeding", 1, {}, ""},
      {"one part failing", 1, {0}, "reading part 0: short read"},
      {"all succeeding", 6, {}, ""},
      {"two failing", 6, {4, 1}, "reading part 1: short read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<std::size_t> ran{0};
    Status status = run_parts(c.parts, [&](std::size_t k) -> Status {
      ran.fetch_add(1);
      for (std::size_t f : c.failing) {
        if (f == k) {
          return Error(IoError{5}, "short read").with_context("reading part " + std::to_string(k));
        }
      }
      return ok_status();
    });
    EXPECT_EQ(ran.load(), c.parts);
    if (c.want.empty()) {
      EXPECT_TRUE(status.ok());
      continue;
    }
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().chain_text(), c.want);
    const IoError* io = status.error().find<IoError>();
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->code, 5);
  }
}

TEST(Helper, RunsBesideTheCallerAndRethrowsOnJoin) {
  Helper helper;
  EXPECT_FALSE(helper.running());
  std::atomic<bool> release{false};
  int result = 0;
  ASSERT_TRUE(helper.start([&] {
    while (!release.load()) std::this_thread::yield();
    result = 42;
  }));
  EXPECT_TRUE(helper.running());
  // One piece of work at a time.
  EXPECT_FALSE(helper.start([] {}));
  release.store(true);
  helper.join();
  EXPECT_FALSE(helper.running());
  EXPECT_EQ(result, 42);

  ASSERT_TRUE(helper.start([] { throw std::runtime_error("hash failed"); }));
  try {
    helper.join();
    ADD_FAILURE() << "nothing thrown";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "hash failed");
  }
  // The failure is reported once; the helper can be used again.
  helper.join();
  ASSERT_TRUE(helper.start([&] { result = 7; }));
  helper.join();
  EXPECT_EQ(result, 7);
}

TEST(Pool, RunsTheLoopOnEveryStartedThreadAndRethrowsTheFirstFailure) {
  Pool none;
  EXPECT_EQ(none.start(0, [] {}), 0u);
  none.join();

  Pool pool;
  std::atomic<int> loops{0};
  std::atomic<bool> stopping{false};
  const std::size_t started = pool.start(4, [&] {
    loops.fetch_add(1);
    while (!stopping.load()) std::this_thread::yield();
  });
  EXPECT_EQ(started, 4u);
  EXPECT_EQ(pool.size(), 4u);
  stopping.store(true);
  pool.join();
  EXPECT_EQ(loops.load(), 4);
  EXPECT_EQ(pool.size(), 0u);

  std::atomic<int> calls{0};
  pool.start(3, [&] {
    if (calls.fetch_add(1) == 1) throw std::runtime_error("render failed");
  });
  try {
    pool.join();
    ADD_FAILURE() << "nothing thrown";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "render failed");
  }
  EXPECT_EQ(calls.load(), 3);
}

TEST(UsableCores, IsAtLeastOne) { EXPECT_GE(usable_cores(), 1u); }

TEST(GrownCapacity, DoublesUpToTheLimitWithoutPassingIt) {
  struct Case {
    std::size_t length;
    std::uint64_t limit;
    std::size_t minimum;
    std::size_t want;
  };
  const Case cases[] = {
      {0, 1000, 64, 64},      // empty: the minimum
      {100, 1000, 64, 200},   // doubled
      {250, 1000, 64, 500},   // doubled: the next doubling reaches the limit exactly
      {300, 1000, 64, 1000},  // the next doubling would pass the limit: straight to it
      {600, 1000, 64, 1000},  // doubling passes the limit
      {10, 16, 64, 16},       // the minimum passes the limit
      // a length whose double does not fit in 64 bits
      {(std::size_t{1} << 63) + 1, ~std::uint64_t{0}, 64, ~std::size_t{0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + " of " + std::to_string(c.limit));
    EXPECT_EQ(grown_capacity(c.length, c.limit, c.minimum), c.want);
  }
}

TEST(ReserveBig, KeepsTheContentAndReservesExactlyWhenGrowing) {
  for (std::size_t capacity : {std::size_t{100}, std::size_t{8} << 20}) {
    SCOPED_TRACE(capacity);
    std::string buffer = "recorded bytes";
    reserve_big(buffer, capacity);
    EXPECT_EQ(buffer, "recorded bytes");
    EXPECT_GE(buffer.capacity(), capacity);
    EXPECT_LT(buffer.capacity(), capacity + 64);
    const std::size_t reserved = buffer.capacity();
    reserve_big(buffer, 10);  // never shrinks
    EXPECT_EQ(buffer.capacity(), reserved);
  }
}

TEST(HugeMapping, IsAlignedWritableAndMovesItsOwnership) {
  constexpr std::size_t size = std::size_t{4} << 20;
  HugeMapping mapping(size);
  ASSERT_TRUE(mapping);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(mapping.data()) % (std::size_t{2} << 20), 0u);
  mapping.data()[0] = 'a';
  mapping.data()[size - 1] = 'z';
  HugeMapping moved(std::move(mapping));
  EXPECT_FALSE(mapping);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved.data()[0], 'a');
  EXPECT_EQ(moved.data()[size - 1], 'z');
  moved = HugeMapping();
  EXPECT_FALSE(moved);
}

}  // namespace
}  // namespace corvane::system
