/*
 * Rounds a buffer's address range inward to whole 2 MiB pages and asks the kernel, through
 * madvise, to back them with huge pages; reserve_big does this over the full capacity after
 * growing a string.
 */
#include "core/artifact/big_buffer.h"

#include <sys/mman.h>

#include <cstdint>

namespace corvane::artifact {

namespace {

constexpr std::size_t huge_page = std::size_t{2} << 20;
// Smaller buffers are not worth a system call.
constexpr std::size_t big = std::size_t{4} << 20;

}  // namespace

void advise_huge_pages(char* data, std::size_t size) {
  if (size < big) return;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  // Start is rounded up and end rounded down: start 0x1F0000 with size 5 MiB gives first 0x200000
  // and last 0x600000, so two huge pages are advised.
  const std::uintptr_t first = (start + huge_page - 1) & ~std::uintptr_t{huge_page - 1};
  const std::uintptr_t last = (start + size) & ~std::uintptr_t{huge_page - 1};
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void reserve_big(std::string& buffer, std::size_t capacity) {
  if (capacity <= buffer.capacity()) return;
  buffer.reserve(capacity);
  advise_huge_pages(buffer.data(), buffer.capacity());
}

}  // namespace corvane::artifact
