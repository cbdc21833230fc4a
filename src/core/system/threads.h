// Threads start here and nowhere else, and synchronise only here. The program
// is single-threaded in what it computes: helper threads only do work ahead
// of the main thread or beside it, and every caller uses their results in
// the order it would have made them itself, so no output depends on them.
//
// Two shapes: `run_parts` splits one piece of work into parts that run at
// once and returns when all are done; an `OrderedPipeline` takes jobs in
// order, runs them on helper threads, and hands their outputs back in the
// same order. Both still get the work done when no thread can be had, on
// the calling thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/result.h"

namespace corvane::system {

// The cores this process may run on (fewer than the machine has when it is
// pinned to some); at least 1.
std::size_t usable_cores();

// One thread running one piece of work beside the caller. Joined by join()
// or on destruction; not movable, since the running work refers to it.
class Helper {
 public:
  Helper() = default;
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;
  ~Helper() { wait(); }

  // Starts `work()` on a thread of its own. False when no thread can be had
  // (the work is then not run) or when one is running already.
  template <class Work>
  bool start(Work&& work) {
    if (thread_.joinable()) return false;
    failure_ = nullptr;
    try {
      thread_ = std::thread([this, work = std::forward<Work>(work)]() mutable {
        try {
          work();
        } catch (...) {
          failure_ = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  // Whether work was started and not yet joined.
  bool running() const { return thread_.joinable(); }

  // Waits for the work to end; throws again what it threw.
  void join() {
    wait();
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }

 private:
  void wait() {
    if (thread_.joinable()) thread_.join();
  }

  std::thread thread_;
  std::exception_ptr failure_;
};

// Runs `part(k)` for every k below `parts` and returns once all have run:
// part 0 on the calling thread, the others on threads of their own, or on the
// calling thread when no thread can be had. An exception a part throws is
// thrown again here (the lowest part's). When a part returns a Status, so
// does run_parts: the lowest failing part's error, or success.
template <class Part>
auto run_parts(std::size_t parts, Part&& part) {
  using Returned = std::invoke_result_t<Part&, std::size_t>;
  static_assert(std::is_void_v<Returned> || std::is_same_v<Returned, Status>,
                "a part returns nothing or a Status");
  std::vector<std::exception_ptr> failures(parts);
  std::vector<std::optional<Error>> errors;
  if constexpr (!std::is_void_v<Returned>) errors.resize(parts);
  const auto guarded = [&](std::size_t k) {
    try {
      if constexpr (std::is_void_v<Returned>) {
        part(k);
      } else {
        Status status = part(k);
        if (!status.ok()) errors[k] = std::move(status.error());
      }
    } catch (...) {
      failures[k] = std::current_exception();
    }
  };
  {
    const std::size_t others = parts > 0 ? parts - 1 : 0;
    const auto helpers = std::make_unique<Helper[]>(others);
    std::vector<std::size_t> left;
    for (std::size_t k = 1; k < parts; ++k) {
      if (!helpers[k - 1].start([&guarded, k] { guarded(k); })) left.push_back(k);
    }
    if (parts > 0) guarded(0);
    for (std::size_t k : left) guarded(k);
  }  // the helpers join here
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  if constexpr (!std::is_void_v<Returned>) {
    for (std::optional<Error>& error : errors) {
      if (error) return Status(std::move(*error));
    }
    return ok_status();
  }
}

// Jobs submitted in order, run on up to `threads` helper threads (any job on
// any helper), their outputs taken back by the caller in submission order.
//
// At most `window` jobs are submitted and not yet taken: each has a slot of
// its own whose Output is used again by the job submitted `window` jobs
// later, so the memory of outputs stays bounded and is reused. A job no
// helper has started when the caller takes it runs on the calling thread;
// with no helper at all, every job does.
//
// The first failure in submission order wins: a job that fails (returns an
// Error or throws) stops the jobs submitted after it from starting, while
// those before it still run, so the caller takes every output before the
// failure and then the failure itself, as if it had run the jobs in turn.
//
// Each thread, the caller's included, runs the work that `make_work` makes
// for it, once, so that work can hold scratch memory of its own.
template <class Job, class Output>
class OrderedPipeline {
 public:
  using Work = std::function<Status(const Job&, Output&)>;

  OrderedPipeline(std::size_t threads, std::size_t window, std::function<Work()> make_work)
      : window_(window > 0 ? window : 1), slots_(window_), make_work_(std::move(make_work)) {
    helpers_ = std::make_unique<Helper[]>(threads);
    for (std::size_t k = 0; k < threads; ++k) {
      if (!helpers_[k].start([this] { serve(); })) break;  // fewer helpers then
    }
  }

  OrderedPipeline(const OrderedPipeline&) = delete;
  OrderedPipeline& operator=(const OrderedPipeline&) = delete;

  // Jobs not yet started are dropped; the running ones end first.
  ~OrderedPipeline() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    helpers_.reset();
  }

  // Whether `window` jobs are submitted and not yet taken: take() one first.
  bool full() const { return submitted_ - taken_ == window_; }
  // Whether every job submitted has been taken.
  bool empty() const { return submitted_ == taken_; }

  // Hands `job` on. Not when full(). The output last taken from the slot it
  // goes to is no longer the caller's.
  void submit(Job job) {
    Slot& slot = slots_[submitted_ % window_];
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slot.job = std::move(job);
      slot.state = SlotState::queued;
      slot.error.reset();
      slot.thrown = nullptr;
      ++submitted_;
    }
    changed_.notify_all();
  }

  // The output of the oldest job not yet taken, once it has run; it stays the
  // caller's until a job is submitted to its slot (`window` submissions
  // later). The first failure instead when that job or one before it failed;
  // rethrows what the job threw. Not when empty().
  Result<Output*> take() {
    const std::size_t n = taken_++;
    Slot& slot = slots_[n % window_];
    std::unique_lock<std::mutex> lock(mutex_);
    if (first_failed_ && *first_failed_ < n) return *first_failure_;
    if (next_ == n) {
      // No helper has started it: it runs here.
      ++next_;
      slot.state = SlotState::running;
      lock.unlock();
      if (!caller_work_) caller_work_ = make_work_();
      run(caller_work_, n, slot);
      lock.lock();
    } else {
      // A job after a failure may never start: the failure is the answer.
      changed_.wait(lock, [&] {
        return slot.state == SlotState::done || (first_failed_ && *first_failed_ < n);
      });
      if (slot.state != SlotState::done) return *first_failure_;
    }
    if (slot.thrown) std::rethrow_exception(slot.thrown);
    if (first_failed_ && *first_failed_ < n) return *first_failure_;
    if (slot.error) return *slot.error;
    return &slot.output;
  }

 private:
  enum class SlotState { empty, queued, running, done };

  struct Slot {
    Job job{};
    Output output{};
    SlotState state = SlotState::empty;
    std::optional<Error> error;
    std::exception_ptr thrown;
  };

  // Runs job `n` outside the lock and marks it done under it.
  void run(Work& work, std::size_t n, Slot& slot) {
    std::optional<Error> error;
    std::exception_ptr thrown;
    try {
      Status status = work(slot.job, slot.output);
      if (!status.ok()) error = std::move(status.error());
    } catch (...) {
      thrown = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if ((error || thrown) && (!first_failed_ || n < *first_failed_)) {
        first_failed_ = n;
        first_failure_ = error ? *error : Error::plain("a job threw");
      }
      slot.error = std::move(error);
      slot.thrown = thrown;
      slot.state = SlotState::done;
    }
    changed_.notify_all();
  }

  // A helper's loop: the next job in order, until stopped.
  void serve() {
    Work work = make_work_();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] {
        return stopping_ || (next_ < submitted_ && (!first_failed_ || next_ < *first_failed_));
      });
      if (stopping_) return;
      const std::size_t n = next_++;
      Slot& slot = slots_[n % window_];
      slot.state = SlotState::running;
      lock.unlock();
      run(work, n, slot);
      lock.lock();
    }
  }

  const std::size_t window_;
  std::vector<Slot> slots_;
  std::function<Work()> make_work_;
  Work caller_work_;
  // Counted by the caller alone; helpers read submitted_ under the lock.
  std::size_t submitted_ = 0;
  std::size_t taken_ = 0;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0;  // the next job to start
  std::optional<std::size_t> first_failed_;
  std::optional<Error> first_failure_;
  bool stopping_ = false;
  std::unique_ptr<Helper[]> helpers_;  // last: joined before the rest goes
};

}  // namespace corvane::system
