// Heap accounting for tests and benchmarks that bound memory. Linking
// heap_meter.cpp into a program routes its operator new and delete through
// counters, which a HeapMeter reads: the bytes held, the most bytes held at
// once and the largest block while it lives. Blocks are counted at their
// usable size. Allocations made by malloc directly are not seen. Counting is
// off while no meter lives, so timed runs pay nothing for it.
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
  // The bytes allocated since construction and still held, less the frees
  // of older blocks (so it can be negative).
  std::int64_t live_bytes() const;
  // The peak starts again from what is held now: a program that measures
  // one step after another reads each step's own peak.
  void restart_peak();
  // The largest block allocated since construction.
  std::uint64_t largest_block() const;
};

}  // namespace corvane::test
