/*
 * Replaces the global operator new and delete with versions that allocate through malloc or
 * aligned_alloc. While counting is on, they add or subtract each block's usable size on shared
 * atomic counters. A HeapMeter resets the counters and turns counting on at construction, and
 * turns it off at destruction; its getters read the atomics. A block allocated before a meter
 * started is still subtracted when freed, so live can drop below zero.
 */
#include "heap_meter.h"

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Off unless a meter is alive: the counters are shared by every thread.
std::atomic<bool> counting{false};
std::atomic<std::int64_t> live{0};
std::atomic<std::int64_t> peak{0};
std::atomic<std::int64_t> largest{0};

// Lifts value to candidate unless it already holds as much; on failure compare_exchange_weak
// reloads seen, so the loop also ends once another thread has stored something at least as large.
void raise_to(std::atomic<std::int64_t>& value, std::int64_t candidate) {
  std::int64_t seen = value.load(std::memory_order_relaxed);
  while (candidate > seen && !value.compare_exchange_weak(seen, candidate)) {
  }
}

void* allocate_or_null(std::size_t size, std::size_t alignment) noexcept {
  // A zero-byte request still gets its own non-null block.
  if (size == 0) size = 1;
  // aligned_alloc takes a size that is a multiple of the alignment: 10 bytes at alignment 64
  // become (10 + 63) / 64 * 64 = 64.
  void* p = alignment > alignof(std::max_align_t)
                ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                : std::malloc(size);
  if (p != nullptr && counting.load(std::memory_order_relaxed)) {
    const auto held = static_cast<std::int64_t>(malloc_usable_size(p));
    // fetch_add returns the total before the add, so adding held again gives the live total
    // including this block.
    raise_to(peak, live.fetch_add(held) + held);
    raise_to(largest, static_cast<std::int64_t>(size));
  }
  return p;
}

void* allocate(std::size_t size, std::size_t alignment = 0) {
  void* p = allocate_or_null(size, alignment);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void release(void* p) noexcept {
  if (p == nullptr) return;
  if (counting.load(std::memory_order_relaxed)) {
    live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
  }
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate_or_null(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate_or_null(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocate(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }

namespace corvane::test {

HeapMeter::HeapMeter() {
  live.store(0);
  peak.store(0);
  largest.store(0);
  counting.store(true);
}

HeapMeter::~HeapMeter() { counting.store(false); }

std::uint64_t HeapMeter::peak_bytes() const { return static_cast<std::uint64_t>(peak.load()); }

std::int64_t HeapMeter::live_bytes() const { return live.load(); }

void HeapMeter::restart_peak() { peak.store(live.load()); }

std::uint64_t HeapMeter::largest_block() const {
  return static_cast<std::uint64_t>(largest.load());
}

}  // namespace corvane::test
