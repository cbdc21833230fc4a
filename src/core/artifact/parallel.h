// Work split into parts that run at the same time on threads of their own.
#pragma once

#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace corvane::artifact {

// The cores this process may run on (fewer than the machine has when it is
// pinned to some); at least 1.
std::size_t usable_cores();

// Runs `part(k)` for every k below `parts` and returns once all have run:
// part 0 on the calling thread, the others on threads of their own, or on the
// calling thread when no thread can be had. An exception a part throws is
// thrown again here (the lowest part's first).
template <class Part>
void run_parts(std::size_t parts, Part&& part) {
  std::vector<std::exception_ptr> failures(parts);
  const auto guarded = [&](std::size_t k) {
    try {
      part(k);
    } catch (...) {
      failures[k] = std::current_exception();
    }
  };
  {
    struct Joiner {
      std::vector<std::thread> threads;
      ~Joiner() {
        for (std::thread& thread : threads) thread.join();
      }
    } workers;
    std::vector<std::size_t> left;
    for (std::size_t k = 1; k < parts; ++k) {
      try {
        workers.threads.emplace_back(guarded, k);
      } catch (const std::system_error&) {
        left.push_back(k);
      }
    }
    if (parts > 0) guarded(0);
    for (std::size_t k : left) guarded(k);
  }
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace corvane::artifact
