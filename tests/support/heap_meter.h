// Heap accounting for tests that bound memory. Linking heap_meter.cpp into a
// test program routes its operator new and delete through counters, which a
// HeapMeter reads: the most bytes allocated at once and the largest block
// while it lives. Allocations made by malloc directly are not seen.
#pragma once

#include <cstdint>

namespace corvane::test {

// Counts from construction to destruction; one meter at a time.
class HeapMeter {
 public:
  HeapMeter();
  ~HeapMeter();
  HeapMeter(const HeapMeter&) = delete;
  HeapMeter& operator=(const HeapMeter&) = delete;

  // The most bytes allocated since construction and held at once (frees of
  // older blocks do not lower it below zero).
  std::uint64_t peak_bytes() const;
  // The largest block allocated since construction.
  std::uint64_t largest_block() const;
};

}  // namespace corvane::test
