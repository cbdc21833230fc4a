// What the areas above take from the operating system beyond files: threads
// and big buffers.
//
// Measured gain of the threads (release decode and loader benches, 4 cores
// against 1): decode_plain 293-317 to 139-147 ms, decode_compressed_fields
// 859-1139 to 317-335 ms, load_plain 141-145 to 80-83 ms.
//
// Threads start here and nowhere else, in three shapes: `run_parts` splits
// one piece of work into parts that run at once and returns when all are
// done; a `Helper` is one thread that follows the caller (hashing what a read
// brings in, writing what a writer hands on) until it is joined; a `Pool` is
// a few threads running one loop that takes jobs from the caller's queue.
// Every shape still gets the work done when no thread can be had (on the
// calling thread, or by telling the caller so), and nothing the threads do
// may change an outcome: callers keep results per part or per job and use
// them in order.
//
// Big buffers ask for huge pages: filling fresh memory page by page is the
// slowest step of loading a large recording, one fault per 4 KiB page
// costing far more than copying or parsing the bytes.
//
// The executable's allocator options: core/system/allocator.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/result.h"

namespace corvane::system {

// ---------------------------------------------------------------------------
// Threads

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

// Up to some number of threads each running the same loop, for work the
// caller hands out through a queue of its own. Joined by join() or on
// destruction; the loop must end once the caller says so.
class Pool {
 public:
  Pool() = default;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool() = default;  // the helpers join

  // Starts `loop()` on up to `count` new threads; returns how many started
  // (fewer when no more threads can be had).
  template <class Loop>
  std::size_t start(std::size_t count, const Loop& loop) {
    helpers_.reserve(helpers_.size() + count);
    std::size_t started = 0;
    for (; started < count; ++started) {
      helpers_.push_back(std::make_unique<Helper>());
      if (!helpers_.back()->start(loop)) {
        helpers_.pop_back();
        break;
      }
    }
    return started;
  }

  std::size_t size() const { return helpers_.size(); }

  // Waits for every loop to end; throws again what the first one threw.
  void join() {
    std::exception_ptr first;
    for (std::unique_ptr<Helper>& helper : helpers_) {
      try {
        helper->join();
      } catch (...) {
        if (!first) first = std::current_exception();
      }
    }
    helpers_.clear();
    if (first) std::rethrow_exception(first);
  }

 private:
  std::vector<std::unique_ptr<Helper>> helpers_;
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

// ---------------------------------------------------------------------------
// Big buffers

// Reserves `capacity` bytes in `buffer` (keeping its content), exactly when
// it grows, and, when the buffer is big, advises the kernel to back it with
// huge pages. The advice is only a hint; nothing fails when it is not taken.
void reserve_big(std::string& buffer, std::size_t capacity);

// The capacity a buffer holding `length` bytes grows to on its way to at most
// `limit` bytes: double (at least `minimum`), or straight to `limit` once the
// doubling after this one would pass it. So the largest buffer is `limit`
// bytes, and when a full buffer is copied into a larger one, the two hold at
// most `limit` bytes of content between them: a bounded read peaks near its
// limit rather than near twice it.
std::size_t grown_capacity(std::size_t length, std::uint64_t limit, std::size_t minimum);

// The same advice for memory already reserved: the whole 2 MiB pages inside
// [data, data + size).
void advise_huge_pages(char* data, std::size_t size);

// Fresh memory of `size` bytes that starts on a 2 MiB boundary, advised to be
// backed by huge pages, for buffers a program fills over and over (a ring of
// chunks). Unmapped on destruction; empty when the memory cannot be had.
class HugeMapping {
 public:
  HugeMapping() = default;
  explicit HugeMapping(std::size_t size);
  HugeMapping(HugeMapping&& other) noexcept;
  HugeMapping& operator=(HugeMapping&& other) noexcept;
  ~HugeMapping();

  char* data() const { return data_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  void* mapping_ = nullptr;
  std::size_t mapping_size_ = 0;
  char* data_ = nullptr;
};

}  // namespace corvane::system
