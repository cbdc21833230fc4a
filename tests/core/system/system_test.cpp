#include "core/system/system.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

// Jobs that each square their number, taken back in order, with every
// count of helpers (none: all on the caller) and windows small and large. No
// job starts more than `window` jobs ahead of the caller, and each thread
// makes its work once.
TEST(OrderedPipeline, TakesOutputsInSubmissionOrderWithinTheWindow) {
  struct Case {
    std::size_t threads;
    std::size_t window;
  };
  const Case cases[] = {{0, 1}, {0, 4}, {1, 1}, {1, 3}, {3, 2}, {3, 16}, {8, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads, window " + std::to_string(c.window));
    constexpr std::size_t jobs = 200;
    std::atomic<std::size_t> taken{0};
    std::atomic<std::size_t> too_far{0};
    std::atomic<std::size_t> works_made{0};
    OrderedPipeline<std::size_t, std::uint64_t> pipeline(c.threads, c.window, [&] {
      works_made.fetch_add(1);
      return [&](const std::size_t& job, std::uint64_t& out) {
        if (job >= taken.load() + c.window) too_far.fetch_add(1);
        out = std::uint64_t{job} * job;
        return ok_status();
      };
    });
    std::size_t submitted = 0;
    for (std::size_t n = 0; n < jobs; ++n) {
      while (submitted < jobs && !pipeline.full()) pipeline.submit(submitted++);
      Result<std::uint64_t*> out = pipeline.take();
      ASSERT_TRUE(out.ok());
      EXPECT_EQ(*out.value(), std::uint64_t{n} * n);
      taken.store(n + 1);
    }
    EXPECT_TRUE(pipeline.empty());
    EXPECT_EQ(too_far.load(), 0u);
    EXPECT_LE(works_made.load(), c.threads + 1);
  }
}

// The first failure in submission order is what the caller meets, after the
// outputs of every job before it, whichever job fails first in time; a job
// that throws has its exception thrown again to the caller.
TEST(OrderedPipeline, FirstFailureInOrderWinsAndStopsTheRest) {
  for (std::size_t threads : {std::size_t{0}, std::size_t{1}, std::size_t{4}}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    std::atomic<std::size_t> ran_after{0};
    OrderedPipeline<int, int> pipeline(threads, 8, [&] {
      return [&](const int& job, int& out) -> Status {
        if (job == 9) throw std::runtime_error("job 9 threw");
        if (job == 5 || job == 7) return Error::plain("job " + std::to_string(job) + " failed");
        if (job > 7) ran_after.fetch_add(1);
        out = job + 100;
        return ok_status();
      };
    });
    int next = 0;
    for (int n = 0; n < 5; ++n) {
      while (!pipeline.full()) pipeline.submit(next++);
      Result<int*> out = pipeline.take();
      ASSERT_TRUE(out.ok());
      EXPECT_EQ(*out.value(), n + 100);
    }
    Result<int*> failed = pipeline.take();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().chain_text(), "job 5 failed");
    // Later jobs give the same failure, whatever they did themselves.
    for (int n = 0; n < 4; ++n) {
      Result<int*> later = pipeline.take();
      ASSERT_FALSE(later.ok());
      EXPECT_EQ(later.error().chain_text(), "job 5 failed");
    }
    // Jobs submitted after the failure was known never start.
    const std::size_t before = ran_after.load();
    for (int n = 0; n < 4; ++n) pipeline.submit(next++);
    Result<int*> after = pipeline.take();
    EXPECT_FALSE(after.ok());
    EXPECT_EQ(ran_after.load(), before);
  }

  OrderedPipeline<int, int> throwing(2, 4, [] {
    return [](const int& job, int&) -> Status {
      if (job == 2) throw std::runtime_error("job 2 threw");
      return ok_status();
    };
  });
  for (int job = 0; job < 4; ++job) throwing.submit(job);
  EXPECT_TRUE(throwing.take().ok());
  EXPECT_TRUE(throwing.take().ok());
  try {
    (void)throwing.take();
    ADD_FAILURE() << "nothing thrown";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "job 2 threw");
  }
}

// Dropping a pipeline with jobs submitted and not taken waits for the
// running ones and drops the others.
TEST(OrderedPipeline, DroppedWithJobsInFlight) {
  std::atomic<int> ran{0};
  {
    OrderedPipeline<int, int> pipeline(2, 6, [&] {
      return [&](const int&, int&) {
        ran.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return ok_status();
      };
    });
    for (int job = 0; job < 6; ++job) pipeline.submit(job);
  }
  EXPECT_LE(ran.load(), 6);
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

}  // namespace
}  // namespace corvane::system
