// Big buffers: filling fresh memory page by page is the slowest step of
// loading a large recording, one fault per 4 KiB page costing far more than
// copying or parsing the bytes, so big buffers ask for huge pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace corvane::system {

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

}  // namespace corvane::system
