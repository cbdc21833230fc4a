// Big text buffers backed by huge pages where the kernel allows it.
//
// Filling fresh memory page by page is the slowest step of loading a large
// recording: one fault per 4 KiB page costs far more than copying or parsing
// the bytes. Backing the buffer with 2 MiB pages takes most faults away.
#pragma once

#include <cstddef>
#include <string>

namespace corvane::artifact {

// Reserves at least `capacity` bytes in `buffer` (keeping its content) and,
// when the buffer is big, advises the kernel to back it with huge pages. The
// advice is only a hint; nothing fails when it is not taken.
void reserve_big(std::string& buffer, std::size_t capacity);

// The same advice for memory already reserved: the whole 2 MiB pages inside
// [data, data + size).
void advise_huge_pages(char* data, std::size_t size);

}  // namespace corvane::artifact
