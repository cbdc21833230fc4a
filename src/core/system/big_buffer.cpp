#include "core/system/memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

namespace corvane::system {

namespace {

constexpr std::size_t huge_page = std::size_t{2} << 20;
// Smaller buffers are not worth a system call.
constexpr std::size_t big = std::size_t{4} << 20;

}  // namespace

void advise_huge_pages(char* data, std::size_t size) {
  if (size < big) return;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + huge_page - 1) & ~std::uintptr_t{huge_page - 1};
  const std::uintptr_t last = (start + size) & ~std::uintptr_t{huge_page - 1};
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void reserve_big(std::string& buffer, std::size_t capacity) {
  if (capacity <= buffer.capacity()) return;
  // std::string::reserve may round a request up to twice the old capacity;
  // a fresh string gets exactly what is asked, so a bounded buffer never
  // holds more than its bound.
  std::string grown;
  grown.reserve(capacity);
  advise_huge_pages(grown.data(), grown.capacity());
  grown.append(buffer);
  buffer.swap(grown);
}

std::size_t grown_capacity(std::size_t length, std::uint64_t limit, std::size_t minimum) {
  // Past half the limit a doubling would pass it (or overflow 64 bits): straight to the limit.
  if (std::uint64_t{length} > limit / 2) return static_cast<std::size_t>(limit);
  const std::uint64_t doubled = std::max<std::uint64_t>(std::uint64_t{length} * 2, minimum);
  if (doubled >= limit || doubled > limit - doubled) return static_cast<std::size_t>(limit);
  return static_cast<std::size_t>(doubled);
}

}  // namespace corvane::system
