// The program's heap. The executable and the benchmarks that time what it
// does link mimalloc in place of the C library's malloc (not under the
// sanitizers, which bring their own); tests and fuzz harnesses keep glibc's.
// Chosen by measurement: a compilation of a 100 MB recording is faster on it
// than on glibc's malloc, with the same peak heap (compile bench).
#pragma once

namespace corvane::system {

// Sets the allocator's options for a run of the program. Call it first in
// main. Does nothing when the program runs on the C library's malloc.
void configure_allocator();

}  // namespace corvane::system
